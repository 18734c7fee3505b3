// Saves a PNG of the page's canvas, as headless Chromium shows it once the program runs:
//   node screenshot.mjs URL FILE.png
// Prints "picture: FILE.png" and the trace lines the page had written by then.

import { launchBrowser, openPage } from "./browser.mjs";

const [url, file] = process.argv.slice(2);
if (!url || !file || process.argv.length > 4) {
  console.error("usage: node screenshot.mjs URL FILE.png");
  process.exit(2);
}

const browser = await launchBrowser("chromium");
try {
  const page = await openPage(browser, url);
  await (await page.$("canvas")).screenshot({ path: file });
  console.log(`picture: ${file}`);
  const count = await page.$eval("#trace-count", (output) => output.textContent);
  console.log(`trace lines written meanwhile: ${count}`);
} finally {
  await browser.close();
}
