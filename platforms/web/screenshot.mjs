// Saves a PNG of the page as headless Chromium shows it once the program runs:
//   node screenshot.mjs URL FILE.png          the canvas alone, as soon as it holds the first frame
//   node screenshot.mjs --page URL FILE.png   the whole page, once it shows a second's count of
//                                             trace lines (scripts/screenshot: docs/web.png)
// Prints "picture: FILE.png" and the trace lines the page had written by then.

import { launchBrowser, openPage } from "./browser.mjs";

const args = process.argv.slice(2);
const wholePage = args[0] === "--page";
const [url, file] = wholePage ? args.slice(1) : args;
if (!url || !file || args.length > (wholePage ? 3 : 2)) {
  console.error("usage: node screenshot.mjs [--page] URL FILE.png");
  process.exit(2);
}

const browser = await launchBrowser("chromium");
try {
  const page = await openPage(browser, url);
  if (wholePage) {
    // The page counts the lines of each second once the second is over.
    await page.waitForFunction(() => document.getElementById("trace-rate").textContent !== "0");
    await page.screenshot({ path: file, fullPage: true });
  } else {
    await (await page.$("canvas")).screenshot({ path: file });
  }
  console.log(`picture: ${file}`);
  const count = await page.$eval("#trace-count", (output) => output.textContent);
  console.log(`trace lines written meanwhile: ${count}`);
} finally {
  await browser.close();
}
