// How fast the index page of a report opens and filters in headless Chromium, for the
// benchmark of the HTML report (bench/bench_report.cpp writes the reports; docs/developers.md).
// usage: node tests/browser/index-timing.mjs REPORT_DIR [NAME_PART]
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [report, needle = 'sub_1'] = process.argv.slice(2);
if (!report) {
  console.error('usage: node index-timing.mjs REPORT_DIR [NAME_PART]');
  process.exit(2);
}
const browser = await chromium.launch({ executablePath: process.env.QM_CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
const ms = (t) => (performance.now() - t).toFixed(0) + ' ms';

let t = performance.now();
await page.goto(pathToFileURL(path.join(report, 'index.html')).href);
await page.waitForSelector('.vrow');
const total = await page.textContent('#shown');
console.log(`opened (${total}): ${ms(t)}`);

// Each step waits until the page has answered: the row count shown changes.
async function step(label, action) {
  const before = await page.textContent('#shown');
  const t0 = performance.now();
  await action();
  await page.waitForFunction((b) => document.getElementById('shown').textContent !== b, before);
  console.log(`${label} (${await page.textContent('#shown')}): ${ms(t0)}`);
}
await step(`name filter "${needle}"`, () => page.fill('#name-filter', needle));
await step('category unmatched 2', () => page.selectOption('#category-filter', '5'));
await step('all rows again', async () => { await page.fill('#name-filter', ''); await page.selectOption('#category-filter', ''); });
t = performance.now();
await page.click('.vhead [data-column="2"]');
await page.waitForSelector('.vhead .sorted-up');
console.log(`sorted by name: ${ms(t)}`);
t = performance.now();
await page.evaluate(() => { const b = document.querySelector('.vbody'); b.scrollTop = b.scrollHeight / 2; });
await page.waitForTimeout(50);
console.log(`rows in the page after scrolling to the middle: ${await page.locator('.vrow').count()} (${ms(t)} with a 50 ms wait)`);
await page.screenshot({ path: path.join(report, 'index-timing.png') });
await browser.close();
