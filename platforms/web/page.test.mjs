// The page in real browsers: Chromium (headless) and Firefox (on an X server, where it has
// WebGL through Mesa) load the page from its server on 127.0.0.1 and run the program; these
// tests look at its canvas, its console and its text, alike in both. Then both load it with
// WebGL unavailable, where the page must say so and run nothing; and a page is opened only
// with a wait for its first frame named (browser.mjs). The canvas and the
// program's output are judged by the desktop's checks, quorvane-check-frame and
// quorvane-check-trace, which hold the program's window size and trace line.
//
//   QUORVANE_WEB_PAGE     the served page's address, http://127.0.0.1:PORT/quorvane.html
//   DISPLAY               the X server Firefox draws on
//   QUORVANE_TOOLS        the folder holding those checks (default: build/release)
//   QUORVANE_WEB_BUILD    the folder holding quorvane.html, opened from disk (default: build/web)
//   QUORVANE_WEB_PICTURES where the pictures and traces go (default: build/web/test-pictures)
//   QUORVANE_FIRST_FRAME_SECONDS  how long the program may take to its first trace line
//
// scripts/web --check serves the page, sets them and runs this file with node --test under
// quorvane-with-x-server, whose private Xvfb is the DISPLAY. Each browser's version is printed
// as a diagnostic line.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath, pathToFileURL } from "node:url";
import { promisify } from "node:util";

import { browserVersion, isOutputLine, launchBrowser, openPage } from "./browser.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildFolder = process.env.QUORVANE_WEB_BUILD ?? path.join(here, "../../build/web");
const pictures = process.env.QUORVANE_WEB_PICTURES ?? path.join(buildFolder, "test-pictures");
const tools = process.env.QUORVANE_TOOLS ?? path.join(here, "../../build/release");
const pageAddress = process.env.QUORVANE_WEB_PAGE;

// How long the page must go on showing its first frame while idle turns run.
const stillShownAfterMs = 4000;
// Over how long the console's trace lines are counted.
const countingMs = 2000;
// The browser's GLUT runs idle on a 4 ms timer: about 250 turns a second, fewer on a busy
// machine. A desktop's hundreds of thousands, or a handful, would both be faults.
const idleRate = { atLeast: 100, atMost: 1000 };
// Opened from disk (file://), whether each browser loads the page's quorvane.wasm beside it and
// runs the program. Chromium refuses it (to a file:// page every other file is of another
// origin), and the page must then say that it must be served, and how.
const runsFromDisk = { chromium: false, firefox: true };
// Without WebGL, how long the page is watched once its program is loaded, for a trace line or
// an error that must not come.
const watchedWithoutWebGLMs = 1000;

const runFile = promisify(execFile);

// Runs the desktop's check `tool` with `args`; fails, saying `what` and what the check said,
// unless it passes.
async function assertPasses(tool, args, what) {
  try {
    await runFile(path.join(tools, tool), args);
  } catch (error) {
    const said = `${error.stdout ?? ""}${error.stderr ?? ""}`.trim() || error.message;
    assert.fail(`${what}: ${said}`);
  }
}

// The PNG `file` is the program's first frame, at the size the program's window opens at.
async function assertFirstFrame(file) {
  await assertPasses("quorvane-check-frame", ["--window-size", file],
                     `${file} is not the program's first frame at its window's size`);
}

// The lines of standard output `lines`, written to `file` each ended by LF as the desktop
// program writes them, are the program's trace.
async function assertTrace(lines, file) {
  writeFileSync(file, lines.map((line) => `${line}\n`).join(""));
  await assertPasses("quorvane-check-trace", [file], `the console's output lines (${file})`);
}

// Saves a picture of the whole page as it is, and adds to error's message which browser saw
// what, and where the picture is.
async function keepPicture(page, error, browserName, name) {
  error.message = `in ${browserName}: ${error.message}`;
  if (page) {
    const file = path.join(pictures, `failed-${name.replace(/\W+/g, "-")}.png`);
    await page.screenshot({ path: file, fullPage: true }).catch(() => {});
    error.message += `\n  the page as the test saw it: ${file}`;
  }
  return error;
}

// What makes the pictures' folder, once, for both browsers; and what stops every test at once
// where there is no page to load.
before(() => {
  assert.ok(pageAddress, "QUORVANE_WEB_PAGE names no served page (scripts/web --check serves "
                         + "it and sets it)");
  rmSync(pictures, { recursive: true, force: true });
  mkdirSync(pictures, { recursive: true });
});

// The same checks in each browser that has WebGL: kind is "chromium" or "firefox", and
// needsDisplay asks for the X server in DISPLAY to draw on.
function describePage(kind, needsDisplay) {
  describe(`Quorvane's page in ${kind === "chromium" ? "headless Chromium" : "Firefox on Xvfb"}`,
           { timeout: 120000 }, () => {
    let browser;
    let browserName = kind;
    let page;
    let firstFrameAt;
    // The lines of the program's standard output, and when each reached the console.
    const outputLines = [];
    const traceArrivals = [];
    const pageErrors = [];

    // Every test's body: on failure, the failure names the browser, and a picture of the whole
    // page as it was is saved.
    function check(name, body) {
      it(name, async () => {
        try {
          await body();
        } catch (error) {
          throw await keepPicture(page, error, browserName, `${kind}-${name}`);
        }
      });
    }

    before(async () => {
      const display = needsDisplay ? process.env.DISPLAY : undefined;
      assert.ok(display || !needsDisplay, `${kind} needs an X server to draw with WebGL, and `
                + "DISPLAY names none (run the tests under quorvane-with-x-server)");
      browser = await launchBrowser(kind, { display });
      browserName = await browserVersion(browser);
      console.log(`browser: ${browserName}`);
      try {
        page = await openPage(browser, pageAddress, (message, at) => {
          if (isOutputLine(message)) {
            outputLines.push(message.text());
            traceArrivals.push(at);
          }
        });
      } catch (error) {
        throw await keepPicture(error.page, error, browserName, `${kind}-start`);
      }
      firstFrameAt = performance.now();
      page.on("pageerror", (error) => pageErrors.push(error.message));
    });

    after(async () => {
      await browser?.close();
    });

    check("the canvas is the window's size, shown as drawn, and shows the first frame",
          async () => {
      // The program sizes the canvas as its window; the page shows it at that size, pixel for
      // pixel, so that the picture below is what the program drew.
      const size = await page.$eval("canvas", (canvas) => {
        const box = canvas.getBoundingClientRect();
        return { drawn: [canvas.width, canvas.height], shown: [box.width, box.height] };
      });
      assert.deepEqual(size.shown, size.drawn, "the canvas is shown at another size than drawn");

      const file = path.join(pictures, `${kind}-first-frame.png`);
      await (await page.$("canvas")).screenshot({ path: file });
      await assertFirstFrame(file);
    });

    check("trace lines reach the console at the browser's idle rate", async () => {
      const from = performance.now();
      await sleep(countingMs);
      const to = performance.now();
      const lines = traceArrivals.filter((at) => at >= from && at < to).length;
      const perSecond = lines / ((to - from) / 1000);
      assert.ok(perSecond >= idleRate.atLeast && perSecond <= idleRate.atMost,
                `${lines} trace lines in ${Math.round(to - from)} ms: ${perSecond.toFixed(0)} `
                + `a second, not between ${idleRate.atLeast} and ${idleRate.atMost}`);
      await assertTrace(outputLines, path.join(pictures, `${kind}.trace`));
    });

    check("the canvas still shows its first frame while idle turns run", async () => {
      const linesBefore = traceArrivals.length;
      await sleep(Math.max(0, firstFrameAt + stillShownAfterMs - performance.now()));
      const file = path.join(pictures, `${kind}-first-frame-later.png`);
      await (await page.$("canvas")).screenshot({ path: file });
      // Without idle turns meanwhile, an unchanged frame would prove nothing.
      assert.ok(traceArrivals.length > linesBefore, "no trace line while waiting");
      await assertFirstFrame(file);
    });

    check("the page says what it shows and keeps count of the trace", async () => {
      await page.screenshot({ path: path.join(pictures, `${kind}-page.png`), fullPage: true });
      // The page's own title, which it shows as its heading too.
      const title = await page.title();
      assert.ok(title, "the page has no title");
      assert.equal(await page.$eval("h1", (heading) => heading.textContent), title);
      const text = await page.$eval("main", (main) => main.innerText);
      for (const words of ["same C++ sources", "Emscripten", "every 4 milliseconds",
                           "keeps its first frame", "console"]) {
        assert.ok(text.includes(words), `the page does not say "${words}"`);
      }

      // The page counts each line as it writes it to the console, so its count is at least
      // the number of lines that have reached the test by now.
      const consoleLines = outputLines.length;
      const shown = await page.evaluate(() => ({
        count: Number(document.getElementById("trace-count").textContent),
        rate: Number(document.getElementById("trace-rate").textContent),
        last: document.getElementById("trace-last").textContent,
        status: document.getElementById("status").textContent,
      }));
      assert.ok(shown.count >= consoleLines && consoleLines > 0,
                `the page shows ${shown.count} trace lines; the console had ${consoleLines}`);
      assert.ok(shown.rate >= idleRate.atLeast && shown.rate <= idleRate.atMost,
                `the page shows ${shown.rate} lines in the last second`);
      // The lines are alike (the trace test judges them), so the last is the console's last.
      assert.equal(shown.last, outputLines.at(-1));
      assert.doesNotMatch(shown.status, /failed/);
      assert.deepEqual(pageErrors, []);
    });

    it(runsFromDisk[kind] ? "opened from disk, runs the program"
                          : "opened from disk, says plainly that it must be served, and how",
       async () => {
      const diskPage = await browser.newPage();
      try {
        const outputLines = [];
        diskPage.on("console", (message) => {
          if (isOutputLine(message)) {
            outputLines.push(message.text());
          }
        });
        await diskPage.goto(pathToFileURL(path.join(buildFolder, "quorvane.html")).href);
        // Started, or given up: whichever the page shows first, it keeps.
        await diskPage.waitForSelector("#status[data-program=started], #status.failed",
                                       { timeout: 20000 });
        const status = await diskPage.$eval("#status", (line) => line.textContent);
        if (runsFromDisk[kind]) {
          assert.match(status, /^Running/);
        } else {
          for (const words of ["opened from disk", "must be served", "In this page's folder",
                               "python3 -m http.server --bind 127.0.0.1",
                               "http://127.0.0.1:8000/quorvane.html"]) {
            assert.ok(status.includes(words), `the page says "${status}", not "${words}"`);
          }
          // Not the runtime's own reason, which names no cause.
          assert.doesNotMatch(status, /object|Error/);
          assert.deepEqual(outputLines, [], "the program ran");
        }
      } catch (error) {
        throw await keepPicture(diskPage, error, browserName, `${kind}-from-disk`);
      } finally {
        await diskPage.close();
      }
    });
  });
}

describePage("chromium", false);
describePage("firefox", true);

describe("Quorvane's page where the browser has no WebGL", { timeout: 120000 }, () => {
  // Headless Firefox has no WebGL here in any case; webgl.disabled makes it so wherever it
  // has, as --disable-webgl does for Chromium.
  for (const kind of ["chromium", "firefox"]) {
    it(`says so plainly in ${kind} with WebGL turned off, and runs nothing`, async () => {
      const browser = await launchBrowser(kind, { webgl: false });
      let browserName = kind;
      let page;
      try {
        browserName = await browserVersion(browser);
        page = await browser.newPage();
        const errors = [];
        const outputLines = [];
        page.on("console", (message) => {
          if (message.type() === "error") {
            errors.push(`console error: ${message.text()}`);
          } else if (isOutputLine(message)) {
            outputLines.push(message.text());
          }
        });
        page.on("pageerror", (error) => errors.push(`uncaught: ${error.message}`));
        await page.goto(pageAddress);
        // The program is loaded, and left unstarted.
        await page.waitForSelector("#status[data-program=loaded]", { timeout: 20000 });
        await sleep(watchedWithoutWebGLMs);
        await page.screenshot({ path: path.join(pictures, `${kind}-no-webgl.png`),
                                fullPage: true });

        const status = await page.$eval("#status", (line) => line.textContent);
        for (const words of ["needs WebGL", "turned off", "refuses", "another browser"]) {
          assert.ok(status.includes(words), `the page says "${status}", not "${words}"`);
        }
        assert.doesNotMatch(status, /failed|Error/);
        assert.deepEqual(errors, []);
        assert.deepEqual(outputLines, [], "the program ran");
        assert.equal(await page.$eval("#trace-count", (count) => count.textContent), "0");
        // Nothing drew on the canvas: it is as blank as a new one of its size.
        const blank = await page.$eval("canvas", (canvas) => {
          const fresh = document.createElement("canvas");
          fresh.width = canvas.width;
          fresh.height = canvas.height;
          return canvas.toDataURL() === fresh.toDataURL();
        });
        assert.ok(blank, "something was drawn on the canvas");
      } catch (error) {
        throw await keepPicture(page, error, browserName, `${kind}-no-webgl`);
      } finally {
        await browser.close();
      }
    });
  }
});

describe("opening the page where no wait for its first frame is named", () => {
  it("refuses at once, before any page is opened, saying what is missing", async () => {
    const named = process.env.QUORVANE_FIRST_FRAME_SECONDS;
    delete process.env.QUORVANE_FIRST_FRAME_SECONDS;
    try {
      // No browser is given: nothing may be opened.
      await assert.rejects(openPage(null, pageAddress),
                           /^Error: QUORVANE_FIRST_FRAME_SECONDS \(""\) names no wait for/);
    } finally {
      if (named !== undefined) {
        process.env.QUORVANE_FIRST_FRAME_SECONDS = named;
      }
    }
  });
});
