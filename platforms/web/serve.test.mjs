// The page's server as scripts/web runs it: `node serve.mjs FOLDER` in a process of its own,
// asked over HTTP on 127.0.0.1 for what a browser, a mistyped address or a hostile neighbour
// might ask. After each case the server must still be there and still serve the page.
//
// scripts/web --check runs this file with node --test; it needs no build.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
  chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, truncateSync,
  writeFileSync,
} from "node:fs";
import { once } from "node:events";
import { request } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

const serveScript = path.join(path.dirname(fileURLToPath(import.meta.url)), "serve.mjs");
const page = "<!doctype html><title>Quorvane</title>";

// Starts `node serve.mjs folder` as user `uid` (the caller's own by default), from `script`
// (this folder's serve.mjs by default), and resolves, once it has printed its address, to
// { url, port, child }.
function startServer(folder, uid, script = serveScript) {
  const ids = uid === undefined ? {} : { uid, gid: uid };
  const child = spawn(process.execPath, [script, folder],
                      { stdio: ["ignore", "pipe", "pipe"], ...ids });
  let said = "";
  child.stderr.on("data", (chunk) => { said += chunk; });
  return new Promise((resolve, reject) => {
    let printed = "";
    child.stdout.on("data", (chunk) => {
      printed += chunk;
      const address = /^serving .* at (http:\/\/127\.0\.0\.1:(\d+)\/)$/m.exec(printed);
      if (address) {
        child.said = () => said;
        resolve({ url: address[1], port: Number(address[2]), child });
      }
    });
    child.once("exit", (code, signal) => {
      reject(new Error(`serve.mjs ended (${signal ?? code}) before serving: ${said}`));
    });
  });
}

function stopServer(server) {
  if (server && server.child.exitCode === null && server.child.signalCode === null) {
    server.child.kill();
  }
}

// One request for target (sent as it stands, escapes and all); resolves to
// { status, type, body }.
function ask(server, target, method = "GET") {
  return new Promise((resolve, reject) => {
    const sent = request({ host: "127.0.0.1", port: server.port, path: target, method },
                         (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({
        status: response.statusCode,
        type: response.headers["content-type"],
        body: Buffer.concat(chunks).toString(),
      }));
      response.on("error", reject);
    });
    // A server that holds a request forever fails the test here, not at the suite's limit.
    sent.setTimeout(10000, () => sent.destroy(new Error(`no answer to ${method} ${target}`)));
    sent.on("error", reject);
    sent.end();
  });
}

// The server is alive and still serves the page.
async function assertStillServing(server) {
  const answer = await ask(server, "/quorvane.html").catch((error) => {
    assert.fail(`the server no longer answers (${error.code ?? error.message}); it said: `
                + server.child.said());
  });
  assert.equal(answer.status, 200);
  assert.equal(answer.body, page);
}

// Starts a download of target and drops the connection as soon as the first bytes arrive.
function abortDownload(server, target) {
  return new Promise((resolve, reject) => {
    const sent = request({ host: "127.0.0.1", port: server.port, path: target }, (response) => {
      response.once("data", () => {
        sent.destroy();
        resolve();
      });
    });
    sent.on("error", (error) => (sent.destroyed ? resolve() : reject(error)));
    sent.end();
  });
}

const openDescriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;
// How soon the server must have closed the files of dropped downloads.
const closeWithinMs = 2000;

describe("the page's server", { timeout: 60000 }, () => {
  let work;
  let folder;
  let server;

  // A build folder as emcc and CMake leave it, plus what must never be served: a symlink to a
  // folder outside, and a page file that is a symlink to a file outside.
  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), "quorvane-serve-"));
    folder = path.join(work, "build");
    const outside = path.join(work, "outside");
    mkdirSync(folder);
    mkdirSync(outside);
    writeFileSync(path.join(outside, "secret"), "secret");
    writeFileSync(path.join(folder, "quorvane.html"), page);
    writeFileSync(path.join(folder, "quorvane.js"), "// the program's JavaScript");
    writeFileSync(path.join(folder, "CMakeCache.txt"), "CMAKE_HOME_DIRECTORY:INTERNAL=/home");
    writeFileSync(path.join(folder, "Makefile"), "all:");
    // Big enough that no socket buffer takes it whole; sparse, so it costs no disk.
    writeFileSync(path.join(folder, "quorvane.wasm"), "");
    truncateSync(path.join(folder, "quorvane.wasm"), 64 * 1024 * 1024);
    symlinkSync(outside, path.join(folder, "outside"));
    server = await startServer(folder);
  });

  after(() => {
    stopServer(server);
    rmSync(work, { recursive: true, force: true });
  });

  it("serves the page's files with their types", async () => {
    for (const [target, type] of [["/quorvane.html", "text/html; charset=utf-8"],
                                  ["/quorvane.js", "text/javascript; charset=utf-8"],
                                  ["/quorvane%2Ejs", "text/javascript; charset=utf-8"]]) {
      const answer = await ask(server, target);
      assert.equal(answer.status, 200, target);
      assert.equal(answer.type, type, target);
    }
    const head = await ask(server, "/quorvane.wasm", "HEAD");
    assert.deepEqual([head.status, head.type, head.body], [200, "application/wasm", ""]);
  });

  // What it does not serve, by request, and the status it must answer with.
  const refusals = [
    // The rest of the build folder, and anything reached through a symlink.
    ["GET", "/CMakeCache.txt", 404],
    ["GET", "/Makefile", 404],
    ["GET", "/", 404],
    ["GET", "/outside/secret", 404],
    ["GET", "/../outside/secret", 404],
    ["GET", "/%2e%2e/outside/secret", 404],
    // Malformed escapes are the request's fault.
    ["GET", "/%E0%A4%A", 400],
    ["GET", "/quorvane%zz.html", 400],
    ["GET", "/%", 400],
    ["POST", "/quorvane.html", 405],
  ];
  for (const [method, target, status] of refusals) {
    it(`answers ${method} ${target} with ${status}, and goes on serving`, async () => {
      const answer = await ask(server, target, method);
      assert.equal(answer.status, status);
      assert.doesNotMatch(answer.body, /secret|CMAKE/);
      await assertStillServing(server);
    });
  }

  it("closes the file of every download the browser drops", async () => {
    await assertStillServing(server);
    const atStart = openDescriptors(server.child.pid);
    const drops = 50;
    for (let i = 0; i < drops; i += 1) {
      await abortDownload(server, "/quorvane.wasm");
    }
    // The server learns of each drop when it next writes to that connection, and closes the
    // file at once. A file left to the garbage collector stays open for seconds, and Node says
    // so on standard error when it closes it.
    let open = openDescriptors(server.child.pid);
    for (let waited = 0; open > atStart && waited < closeWithinMs; waited += 50) {
      await sleep(50);
      open = openDescriptors(server.child.pid);
    }
    assert.ok(open <= atStart, `${open - atStart} descriptors still open ${closeWithinMs} ms `
                              + `after ${drops} dropped downloads`);
    assert.doesNotMatch(server.child.said(), /garbage collection/);
    await assertStillServing(server);
  });

  // Serves a folder of its own, holding the page and what makePageFiles(folder) puts beside
  // it, to body(server); as user uid if given.
  async function withFolder(name, makePageFiles, body, uid, script) {
    const other = path.join(work, name);
    mkdirSync(other);
    writeFileSync(path.join(other, "quorvane.html"), page);
    makePageFiles(other);
    const otherServer = await startServer(other, uid, script);
    try {
      await body(otherServer);
    } finally {
      stopServer(otherServer);
    }
  }

  it("answers a page file that is a symlink or a FIFO with 404, and goes on serving", async () => {
    await withFolder("odd", (other) => {
      symlinkSync(path.join(work, "outside", "secret"), path.join(other, "quorvane.js"));
      execFileSync("mkfifo", [path.join(other, "quorvane.wasm")]);
    }, async (otherServer) => {
      for (const target of ["/quorvane.js", "/quorvane.wasm"]) {
        const answer = await ask(otherServer, target);
        assert.equal(answer.status, 404, target);
        assert.doesNotMatch(answer.body, /secret/, target);
      }
      await assertStillServing(otherServer);
    });
  });

  it("answers a page file it cannot read with 403, and goes on serving", async () => {
    // Root reads every file, so the server runs as nobody where the test runs as root: from a
    // copy in the test's own folder, since nobody may not reach the checkout.
    const asRoot = process.getuid() === 0;
    const script = path.join(work, "serve.mjs");
    if (asRoot) {
      chmodSync(work, 0o755);
      copyFileSync(serveScript, script);
    }
    await withFolder("locked", (other) => {
      writeFileSync(path.join(other, "quorvane.js"), "// unreadable");
      chmodSync(path.join(other, "quorvane.js"), 0o000);
    }, async (otherServer) => {
      const answer = await ask(otherServer, "/quorvane.js");
      assert.equal(answer.status, 403);
      await assertStillServing(otherServer);
    }, asRoot ? 65534 : undefined, asRoot ? script : serveScript);
  });

  // Last, once every case has been asked of it: whatever went wrong unseen (a file closed by
  // the garbage collector, an error caught nowhere) Node writes to standard error.
  it("has written nothing to its standard error when it is stopped", async () => {
    const ended = once(server.child, "close");
    stopServer(server);
    await ended;
    assert.equal(server.child.said(), "");
  });
});
