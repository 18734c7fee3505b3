// The page's server as scripts/web starts it: start_server (platforms/web/check.sh), Python's
// stock server on 127.0.0.1 over a folder of its own that holds copies of the page's files
// alone, asked over HTTP for what a browser, a mistyped address or a hostile neighbour might
// ask; then how it ends with the script that started it, however that script ends.
//
// scripts/web --check runs this file with node --test; it needs no build, and python3.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, truncateSync,
         writeFileSync } from "node:fs";
import { once } from "node:events";
import { connect } from "node:net";
import { request } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

const checkout = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const pageFiles = ["quorvane.html", "quorvane.js", "quorvane.wasm"];

// The script scripts/web runs, cut to the server: start_server FOLDER, which prints where it
// serves, then waits for the server until the script is ended (or, given "fail", fails at once,
// as a failed check would).
const serverScript = `source "$0/scripts/common.sh" && source "$0/platforms/web/check.sh" &&
  at_exit stop_server && start_server "$1" &&
  echo "serving $server_pid $server_folder $page_address" && if [ "$2" = fail ]; then exit 1; fi &&
  wait_for_server`;

// Starts the script for `folder` with `temporary` as its TMPDIR, in a process group of its own.
// Resolves once it serves, to { pid, folder, url, port, script } (pid and folder: the server's),
// or rejects with what it said if it ended first.
function startServer(folder, temporary, ending = "wait") {
  const script = spawn("bash", ["-c", serverScript, checkout, folder, ending],
                       { stdio: ["ignore", "pipe", "pipe"], detached: true,
                         env: { ...process.env, TMPDIR: temporary } });
  let said = "";
  script.stderr.on("data", (chunk) => { said += chunk; });
  script.said = () => said;
  script.ended = once(script, "close");
  return new Promise((resolve, reject) => {
    let printed = "";
    script.stdout.on("data", (chunk) => {
      printed += chunk;
      const line = /^serving (\d+) (\S+) (http:\/\/([\d.]+):(\d+)\/quorvane\.html)$/m.exec(printed);
      if (line) {
        resolve({ pid: Number(line[1]), folder: line[2], url: line[3], host: line[4],
                  port: Number(line[5]), script });
      }
    });
    script.once("exit", (code, signal) => {
      reject(Object.assign(new Error(`the script ended (${signal ?? code}) before serving: `
                                     + said), { code, said }));
    });
  });
}

async function stopServer(server) {
  if (server && server.script.exitCode === null && server.script.signalCode === null) {
    process.kill(-server.script.pid, "SIGTERM");
  }
  await server?.script.ended;
}

// One request for target (sent as it stands, escapes and all); resolves to
// { status, type, body }.
function ask(server, target, method = "GET", host = "127.0.0.1") {
  return new Promise((resolve, reject) => {
    const sent = request({ host, port: server.port, path: target, method }, (response) => {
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

// The server is alive and still serves `page`.
async function assertStillServing(server, page) {
  const answer = await ask(server, "/quorvane.html").catch((error) => {
    assert.fail(`the server no longer answers (${error.code ?? error.message}); the script `
                + `said: ${server.script.said()}`);
  });
  assert.equal(answer.status, 200);
  assert.equal(answer.body, page);
}

// Whether the process `pid` has ended: gone, or a zombie that nobody has reaped yet.
function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "").startsWith("Z");
  } catch {
    return true;
  }
}

async function assertEndsSoon(pid, what) {
  for (let waited = 0; !ended(pid) && waited < 10000; waited += 50) {
    await sleep(50);
  }
  assert.ok(ended(pid), `the server (PID ${pid}) still runs 10 s after ${what}`);
}

// A build folder as emcc and CMake leave it, with `page` as its page, plus what must never be
// served: a symlink to a folder outside.
function makeBuildFolder(folder, page, outside) {
  mkdirSync(folder);
  writeFileSync(path.join(folder, "quorvane.html"), page);
  writeFileSync(path.join(folder, "quorvane.js"), "// the program's JavaScript");
  writeFileSync(path.join(folder, "CMakeCache.txt"), "CMAKE_HOME_DIRECTORY:INTERNAL=/home");
  writeFileSync(path.join(folder, "Makefile"), "all:");
  // Big enough that no socket buffer takes it whole; sparse, so it costs no disk.
  writeFileSync(path.join(folder, "quorvane.wasm"), "");
  truncateSync(path.join(folder, "quorvane.wasm"), 64 * 1024 * 1024);
  symlinkSync(outside, path.join(folder, "outside"));
}

describe("the page's server", { timeout: 60000 }, () => {
  const page = "<!doctype html><title>Quorvane</title>";
  let work;
  let temporary;
  let server;

  // The secret lies outside the build folder, and beside the server's own folder too, where a
  // path with ".." would lead from it.
  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), "quorvane-serve-"));
    temporary = path.join(work, "tmp");
    const outside = path.join(work, "outside");
    mkdirSync(temporary);
    mkdirSync(outside);
    writeFileSync(path.join(outside, "secret"), "secret");
    writeFileSync(path.join(temporary, "secret"), "secret");
    makeBuildFolder(path.join(work, "build"), page, outside);
    server = await startServer(path.join(work, "build"), temporary);
  });

  after(async () => {
    await stopServer(server);
    rmSync(work, { recursive: true, force: true });
  });

  it("serves the page's files, each with a type the browser takes", async () => {
    for (const [target, type] of [["/quorvane.html", /^text\/html\b/],
                                  ["/quorvane.js", /javascript/],
                                  ["/quorvane%2Ejs", /javascript/]]) {
      const answer = await ask(server, target);
      assert.equal(answer.status, 200, target);
      assert.match(answer.type, type, target);
    }
    // compileStreaming refuses a .wasm of any other type.
    const head = await ask(server, "/quorvane.wasm", "HEAD");
    assert.deepEqual([head.status, head.type, head.body], [200, "application/wasm", ""]);
  });

  it("listens on 127.0.0.1 alone, at a port the system picked", async () => {
    assert.equal(server.host, "127.0.0.1");
    assert.notEqual(server.port, 8000, "the server's own default port, taken whether free or not");
    // Another address of the loopback reaches every socket bound to all addresses.
    const refused = await new Promise((resolve) => {
      const socket = connect({ host: "127.0.0.2", port: server.port });
      socket.on("connect", () => { socket.destroy(); resolve(null); });
      socket.on("error", (error) => resolve(error.code));
    });
    assert.equal(refused, "ECONNREFUSED");
  });

  // What it must not serve: the rest of the build folder, anything reached through a symlink
  // there or through "..", and requests that are malformed or not for reading.
  const refusals = [
    ["GET", "/CMakeCache.txt"],
    ["GET", "/Makefile"],
    ["GET", "/outside/secret"],
    ["GET", "/../outside/secret"],
    ["GET", "/../secret"],
    ["GET", "/%2e%2e/secret"],
    ["GET", "/..%2fsecret"],
    ["GET", "/%2e%2e/outside/secret"],
    ["GET", "/%E0%A4%A"],
    ["GET", "/quorvane%zz.html"],
    ["GET", "/%"],
    ["POST", "/quorvane.html"],
  ];
  for (const [method, target] of refusals) {
    it(`refuses ${method} ${target}, and goes on serving`, async () => {
      const answer = await ask(server, target, method);
      assert.ok(answer.status >= 400, `${target}: status ${answer.status}`);
      assert.doesNotMatch(answer.body, /secret|CMAKE/);
      await assertStillServing(server, page);
    });
  }

  it("lists the page's files alone for its folder", async () => {
    const answer = await ask(server, "/");
    for (const file of pageFiles) {
      assert.ok(answer.body.includes(file), `the listing lacks ${file}`);
    }
    assert.doesNotMatch(answer.body, /secret|CMake|Makefile|outside/);
  });

  it("serves each of two runs at once at a port of its own", async () => {
    const otherPage = "<!doctype html><title>another checkout's</title>";
    makeBuildFolder(path.join(work, "other-build"), otherPage, path.join(work, "outside"));
    const other = await startServer(path.join(work, "other-build"), temporary);
    try {
      assert.notEqual(other.port, server.port);
      await assertStillServing(other, otherPage);
      await assertStillServing(server, page);
    } finally {
      await stopServer(other);
    }
  });

  // A page file that is not a plain file, by what is put in its place in a build folder.
  const oddFiles = [
    ["a symlink to a file outside", (file) => symlinkSync(path.join(work, "outside", "secret"),
                                                          file)],
    ["a FIFO", (file) => execFileSync("mkfifo", [file])],
    ["a folder", (file) => mkdirSync(file)],
  ];
  for (const [what, make] of oddFiles) {
    it(`refuses a page file that is ${what}, serving nothing and leaving nothing`, async () => {
      const folder = mkdtempSync(path.join(work, "odd-"));
      const odd = mkdtempSync(path.join(work, "odd-tmp-"));
      writeFileSync(path.join(folder, "quorvane.html"), page);
      writeFileSync(path.join(folder, "quorvane.wasm"), "");
      make(path.join(folder, "quorvane.js"));
      const failure = await startServer(folder, odd).then(
        (started) => stopServer(started).then(() => assert.fail("it served")),
        (error) => error);
      assert.equal(failure.code, 1, failure.message);
      assert.match(failure.said, new RegExp(`not serving the page: ${folder}/quorvane\\.js is `
                                            + "not a plain file"));
      assert.deepEqual(readdirSync(odd), []);
    });
  }

  // How the script that started the server ends, and what is sent to it: to its process group,
  // as Ctrl-C or a closed terminal do, or to it alone. Every way, the server ends; where the
  // script may clean up (all but SIGKILL) it removes the server's folder too.
  const endings = [
    ["Ctrl-C", "SIGINT", true],
    ["SIGTERM to the script alone", "SIGTERM", false],
    ["SIGHUP to the script alone", "SIGHUP", false],
    ["SIGKILL to the script alone", "SIGKILL", false],
    ["a failed check", null, false],
  ];
  for (const [what, signal, toGroup] of endings) {
    it(`stops when the script ends by ${what}`, async () => {
      const own = mkdtempSync(path.join(work, "ending-"));
      const ending = await startServer(path.join(work, "build"), own, signal ? "wait" : "fail");
      if (signal) {
        await assertStillServing(ending, page);
        process.kill(toGroup ? -ending.script.pid : ending.script.pid, signal);
      }
      await ending.script.ended;
      await assertEndsSoon(ending.pid, what);
      await assert.rejects(ask(ending, "/quorvane.html"), { code: "ECONNREFUSED" });
      if (signal !== "SIGKILL") {
        assert.deepEqual(readdirSync(own), [], "the server's folder is left");
      }
    });
  }
});
