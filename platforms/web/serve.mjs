// Serves the files of one folder on 127.0.0.1, on a port the system picks: what a browser needs
// to load the page, since a page opened from file:// may not fetch its .wasm.
//   node serve.mjs FOLDER     prints "serving FOLDER at http://127.0.0.1:PORT/" and serves
//                             until it is stopped.
// Imported, serve(folder) does the same and resolves to { url, close }.

import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".wasm": "application/wasm",  // compileStreaming refuses anything else
  ".png": "image/png",
};

async function answer(root, request, response) {
  const requested = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
  const file = path.join(root, requested);
  if (request.method !== "GET" && request.method !== "HEAD") {
    response.writeHead(405).end();
    return;
  }
  if (file !== root && !file.startsWith(root + path.sep)) {
    response.writeHead(403).end();
    return;
  }
  const info = await stat(file).catch(() => null);
  if (!info || !info.isFile()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, {
    "Content-Type": contentTypes[path.extname(file)] ?? "application/octet-stream",
    "Content-Length": info.size,
    "Cache-Control": "no-store",
  });
  if (request.method === "HEAD") {
    response.end();
    return;
  }
  createReadStream(file).pipe(response);
}

export function serve(folder) {
  const root = path.resolve(folder);
  const server = createServer((request, response) => {
    answer(root, request, response).catch(() => response.writeHead(500).end());
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const folder = process.argv[2];
  if (!folder || process.argv.length > 3) {
    console.error("usage: node serve.mjs FOLDER");
    process.exit(2);
  }
  const info = await stat(folder).catch(() => null);
  if (!info || !info.isDirectory()) {
    console.error(`serve.mjs: no such folder: ${folder}`);
    process.exit(2);
  }
  const { url } = await serve(folder);
  console.log(`serving ${folder} at ${url}`);
}
