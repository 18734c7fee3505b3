// The browsers that show the page, driven by Puppeteer, which never downloads a browser of its
// own here: Chromium (the one found on PATH, or in QUORVANE_CHROMIUM) over the DevTools
// protocol, and Firefox ESR (firefox-esr or firefox on PATH, or QUORVANE_FIREFOX) over
// WebDriver BiDi. Used by the screenshot tool and by the tests, so that both see the page alike.

import { accessSync, constants } from "node:fs";
import path from "node:path";
import puppeteer from "puppeteer-core";

// How long, in milliseconds, the program may take to write its first trace line: the runner's
// wait for a first frame, which scripts/common.sh reads from where the build sets it and hands
// on in QUORVANE_FIRST_FRAME_SECONDS. Where that names no whole number of seconds (the module
// run without the scripts), it is an error saying so, not a wait of no time at all.
function startTimeoutMs() {
  const said = process.env.QUORVANE_FIRST_FRAME_SECONDS ?? "";
  const seconds = Number(said);
  if (!/^[0-9]+$/.test(said) || seconds <= 0) {
    throw new Error(`QUORVANE_FIRST_FRAME_SECONDS ("${said}") names no wait for the first frame, `
                    + "in seconds (scripts/web and scripts/screenshot set it)");
  }
  return 1000 * seconds;
}

// Whether a console message is a line of the program's standard output, which the page writes
// to the console with console.log (its standard error goes there as warnings).
export function isOutputLine(message) {
  return message.type() === "log";
}

function findOnPath(names) {
  for (const name of names) {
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
  return null;
}

// One device pixel per CSS pixel, and room for the whole page.
const viewport = { width: 800, height: 1000, deviceScaleFactor: 1 };

function chromiumOptions(executablePath, { webgl }) {
  return {
    browser: "chrome",
    executablePath,
    headless: true,
    // Puppeteer's own arguments already turn off most of what reaches for Google's servers
    // (background networking, sync, first run) and draw in sRGB, as the program wrote its
    // colours, whatever a display's profile.
    args: [
      // Chromium will not start as root with its sandbox. Everyone else keeps it.
      ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
      // WebGL on the CPU: there is no GPU to draw with. Or no WebGL at all.
      ...(webgl ? ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"]
                : ["--disable-webgl"]),
      // On a closed network these only make noise and delays.
      "--disable-component-update",
      "--disable-quic",
    ],
  };
}

// Headless Firefox has no WebGL here, so Firefox draws on an X server (display, ":N"); without
// one it runs headless. webgl.disabled is the setting a user turns WebGL off with.
function firefoxOptions(executablePath, { webgl, display }) {
  const env = { ...process.env, MOZ_ENABLE_WAYLAND: "0" };
  // On a desktop session Firefox would otherwise open its window there, not on the display.
  delete env.WAYLAND_DISPLAY;
  delete env.MOZ_HEADLESS;
  delete env.DISPLAY;
  if (display) {
    env.DISPLAY = display;
  }
  return {
    browser: "firefox",
    executablePath,
    headless: !display,
    env,
    extraPrefsFirefox: webgl ? {} : { "webgl.disabled": true },
  };
}

export const browsers = {
  chromium: {
    name: "Chromium",
    setting: "QUORVANE_CHROMIUM",
    names: ["chromium", "chromium-browser"],
    hint: "Debian: apt-get install chromium",
    options: chromiumOptions,
  },
  firefox: {
    name: "Firefox",
    setting: "QUORVANE_FIREFOX",
    names: ["firefox-esr", "firefox"],
    hint: "Debian: apt-get install firefox-esr",
    options: firefoxOptions,
  },
};

// Starts browser "chromium" or "firefox"; settings: { webgl (default true), display (Firefox:
// the X server to draw on; none makes it headless) }. Resolves to Puppeteer's Browser.
export async function launchBrowser(kind, settings = {}) {
  const known = browsers[kind];
  const executablePath = process.env[known.setting] || findOnPath(known.names);
  if (!executablePath) {
    throw new Error(`no ${known.name} on PATH (${known.hint}), nor in ${known.setting}`);
  }
  return puppeteer.launch({
    ...known.options(executablePath, { webgl: true, ...settings }),
    defaultViewport: viewport,
  });
}

// The browser's name and version as it reports them, and the program that runs it:
// "Chromium 156.0.8078.159 (/usr/bin/chromium)", say.
export async function browserVersion(browser) {
  const [product, version] = (await browser.version()).split("/");
  const name = /firefox/i.test(product) ? "Firefox" : "Chromium";
  return `${name} ${version} (${browser.process()?.spawnfile ?? "its path unknown"})`;
}

// The console's lines for a failure's message: a line repeated is said once with its count,
// and past the first few only their number is.
function describeConsole(lines) {
  if (lines.length === 0) {
    return " nothing";
  }
  const runs = [];
  for (const line of lines) {
    if (runs.length > 0 && runs[runs.length - 1].line === line) {
      runs[runs.length - 1].count += 1;
    } else {
      runs.push({ line, count: 1 });
    }
  }
  const shown = 12;
  const said = runs.slice(0, shown).map(({ line, count }) => {
    return `\n    ${line}${count > 1 ? ` (${count} times)` : ""}`;
  });
  if (runs.length > shown) {
    said.push(`\n    and ${runs.length - shown} more`);
  }
  return said.join("");
}

// Opens url in a new page and resolves to it once the program has written its first line of
// standard output, a trace line, and the browser has painted twice since: GLUT draws its first
// frame in an animation frame, so by then the canvas holds it. onConsole(message, ms) sees every
// console message from the start, with the time it arrived (performance.now()). If the page
// fails first (an uncaught error, or no trace line in time), the error says what the console
// and the page's status line said, and error.page is the page, for a picture of it.
export async function openPage(browser, url, onConsole = () => {}) {
  const timeoutMs = startTimeoutMs();
  const page = await browser.newPage();
  const seen = [];
  let timer;
  const started = new Promise((resolve, reject) => {
    page.on("console", (message) => {
      onConsole(message, performance.now());
      if (isOutputLine(message)) {
        resolve();
      } else {
        seen.push(`${message.type()}: ${message.text()}`);
      }
    });
    page.on("pageerror", (error) => reject(new Error(`the page failed: ${error.message}`)));
    timer = setTimeout(() => {
      reject(new Error(`no trace line from ${url} within ${timeoutMs / 1000} s`));
    }, timeoutMs);
  });
  try {
    await Promise.all([page.goto(url), started]);
    await page.evaluate(() => new Promise((painted) => {
      requestAnimationFrame(() => requestAnimationFrame(painted));
    }));
  } catch (error) {
    const status = await page.$eval("#status", (line) => line.textContent).catch(() => "");
    error.message += `\n  its status line: "${status}"\n  its console:${describeConsole(seen)}`;
    error.page = page;
    throw error;
  } finally {
    clearTimeout(timer);
  }
  return page;
}
