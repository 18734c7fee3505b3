// Serves Quorvane's page on 127.0.0.1, on a port the system picks: a page opened from file://
// may not fetch its .wasm. Only the page's own files are served, from the folder emcc wrote
// them into; every other path is not found, so the rest of a build folder (CMakeCache.txt,
// Makefiles, pictures) and whatever a symlink in it leads to stay private.
//   node serve.mjs FOLDER     prints "serving FOLDER at http://127.0.0.1:PORT/" and serves
//                             until it is stopped.
// Imported, serve(folder) does the same and resolves to { url, close }.

import { constants } from "node:fs";
import { open, stat } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";
import { pipeline } from "node:stream";
import { fileURLToPath } from "node:url";

// The page's files, by the path a browser asks for, and their content types.
const pageFiles = new Map([
  ["/quorvane.html", "text/html; charset=utf-8"],
  ["/quorvane.js", "text/javascript; charset=utf-8"],
  ["/quorvane.wasm", "application/wasm"],  // compileStreaming refuses any other type
]);

// A symlink is not the page's own file: O_NOFOLLOW makes opening one fail. O_NONBLOCK keeps a
// FIFO from holding the open until a writer comes; it is then refused as not a regular file.
const openFlags = constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK;

function finish(response, status, headers = {}) {
  response.writeHead(status, headers).end();
}

// The status for a page file that could not be opened or looked at.
function statusOf(error) {
  switch (error.code) {
    case "ENOENT":
    case "ELOOP":  // a symlink
      return 404;
    case "EACCES":
    case "EPERM":
      return 403;
    default:
      return 500;
  }
}

// The path a request asks for, its escapes decoded; null if they are malformed.
function requestedPath(request) {
  try {
    return decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
  } catch {
    return null;
  }
}

async function answer(root, request, response) {
  if (request.method !== "GET" && request.method !== "HEAD") {
    finish(response, 405, { Allow: "GET, HEAD" });
    return;
  }
  const requested = requestedPath(request);
  if (requested === null) {
    finish(response, 400);
    return;
  }
  const type = pageFiles.get(requested);
  if (!type) {
    finish(response, 404);
    return;
  }
  // The file is opened once and then only reached through its descriptor, so what is sent is
  // what was looked at, even if the file is replaced or removed meanwhile.
  let file;
  let info;
  try {
    file = await open(path.join(root, requested), openFlags);
    info = await file.stat();
  } catch (error) {
    await file?.close();
    finish(response, statusOf(error));
    return;
  }
  if (!info.isFile()) {
    await file.close();
    finish(response, 404);
    return;
  }
  response.writeHead(200, {
    "Content-Type": type,
    "Content-Length": info.size,
    "Cache-Control": "no-store",
  });
  if (request.method === "HEAD") {
    await file.close();
    response.end();
    return;
  }
  // pipeline closes the file however the download ends: sent whole, dropped by the browser
  // (which destroys the response), or cut by a read error (which destroys the response, so the
  // browser sees a short download rather than a whole one).
  pipeline(file.createReadStream(), response, () => {});
}

export function serve(folder) {
  const root = path.resolve(folder);
  const server = createServer((request, response) => {
    answer(root, request, response).catch(() => {
      if (response.headersSent) {
        response.destroy();
      } else {
        finish(response, 500);
      }
    });
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        // Node 18 would otherwise wait for the browser's idle keep-alive connections.
        close: () => new Promise((done) => {
          server.close(done);
          server.closeAllConnections();
        }),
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
