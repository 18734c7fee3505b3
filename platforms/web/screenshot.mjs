// Saves a PNG of the page's canvas, as headless Chromium shows it once the program runs:
//   node screenshot.mjs URL FILE.png
// Prints "picture: FILE.png" and the trace lines the page had written by then.

import { launchBrowser, openPage } from "./browser.mjs";

const [url, file] = process.argv.slice(2);
if (!url || !file || process.argv.length > 4) {
  console.error("usage: node screenshot.mjs URL FILE.png");
  process.exit(2);
}

const browser = await launchBrowser();
try {
  const page = await openPage(browser, url);
  await page.locator("canvas").screenshot({ path: file });
  console.log(`picture: ${file}`);
  console.log(`trace lines written meanwhile: ${await page.locator("#trace-count").textContent()}`);
} finally {
  await browser.close();
}
