// Headless Chromium for the page: the one found on PATH (or in QUORVANE_CHROMIUM), driven by
// Playwright, which never downloads a browser of its own here. Used by the screenshot tool and
// by the tests, so that both see the page alike.

import { accessSync, constants } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

function findChromium() {
  const setting = process.env.QUORVANE_CHROMIUM;
  if (setting) {
    return setting;
  }
  for (const name of ["chromium", "chromium-browser"]) {
    for (const folder of (process.env.PATH ?? "").split(path.delimiter).filter(Boolean)) {
      const candidate = path.join(folder, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("no Chromium on PATH (Debian: apt-get install chromium), "
                  + "nor in QUORVANE_CHROMIUM");
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // Chromium will not start as root with its sandbox; false makes Playwright pass
    // --no-sandbox. Everyone else keeps the sandbox.
    chromiumSandbox: process.getuid?.() !== 0,
    args: [
      // WebGL on the CPU: there is no GPU to draw with.
      "--use-angle=swiftshader",
      "--enable-unsafe-swiftshader",
      // The page's colours as the program wrote them, not converted to a display's profile.
      "--force-color-profile=srgb",
      // Chromium reaches for Google's servers at start; on a closed network that only makes
      // noise and delays.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--no-first-run",
    ],
  });
}

export const traceLine = "calling idle function";
const startTimeoutMs = 20000;

// Opens the page at url, one device pixel per CSS pixel, and resolves once the program has
// written its first trace line and the browser has painted twice since: GLUT draws its first
// frame in an animation frame, so by then the canvas holds it. onConsole(message, ms) sees
// every console message from the start, with the time it arrived (performance.now()).
export async function openPage(browser, url, onConsole = () => {}) {
  const page = await browser.newPage({ viewport: { width: 800, height: 1000 },
                                       deviceScaleFactor: 1 });
  let timer;
  const started = new Promise((resolve, reject) => {
    page.on("console", (message) => {
      onConsole(message, performance.now());
      if (message.text() === traceLine) {
        resolve();
      }
    });
    page.on("pageerror", (error) => reject(new Error(`the page failed: ${error.message}`)));
    timer = setTimeout(() => {
      reject(new Error(`no trace line from ${url} within ${startTimeoutMs / 1000} s`));
    }, startTimeoutMs);
  });
  try {
    await Promise.all([page.goto(url), started]);
  } finally {
    clearTimeout(timer);
  }
  await page.evaluate(() => new Promise((painted) => {
    requestAnimationFrame(() => requestAnimationFrame(painted));
  }));
  return page;
}
