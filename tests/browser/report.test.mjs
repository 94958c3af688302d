// The HTML report of the bundled example pair in headless Chromium: the index page's counts
// against the log, the category filter, a changed pair's page, a block's partner highlighted.
// Environment: QM_REPORT (the report folder), QM_LOG (the log of the same comparison),
// QM_ARTIFACTS (where the screenshots go), QM_CHROMIUM (the browser; default /usr/bin/chromium).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const report = process.env.QM_REPORT;
const log = fs.readFileSync(process.env.QM_LOG, 'latin1');
const artifacts = process.env.QM_ARTIFACTS || '.';
const indexUrl = pathToFileURL(path.join(report, 'index.html')).href;
let browser;

/// The count of a section of the log ("changed functions: 3").
function logCount(section) {
  const m = log.match(new RegExp('^' + section.replace(/[+]/g, '\\+') + ': (\\d+)$', 'm'));
  assert.ok(m, 'the log has the line ' + section);
  return Number(m[1]);
}

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.QM_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--allow-file-access-from-files'],
  });
});
after(async () => { await browser?.close(); });

async function newPage(options = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, ...options });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  return { page, errors };
}

test('the index counts agree with the log, and the changed filter leads to a pair whose blocks find their partners', async () => {
  const { page, errors } = await newPage();
  await page.goto(indexUrl);
  const count = async (k) => Number(await page.textContent('#count-' + k));
  assert.equal(await count(0), logCount('identical functions'));
  assert.equal((await count(1)) + (await count(2)), logCount('matched functions'));
  assert.equal(await count(3), logCount('changed functions'));
  assert.equal(await count(4), logCount('unmatched functions1'));
  assert.equal(await count(5), logCount('unmatched functions2'));
  let total = 0;
  for (let k = 0; k < 6; k++) total += await count(k);
  assert.equal(await page.textContent('#shown'), total + ' rows');
  await page.screenshot({ path: path.join(artifacts, 'index.png') });

  // Filtered by "changed": only changed rows, as many as the log has.
  await page.selectOption('#category-filter', { label: 'changed' });
  const changed = logCount('changed functions');
  assert.equal(await page.textContent('#shown'), changed + ' of ' + total + ' rows');
  const categories = await page.$$eval('.vrow .category', (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(categories, Array(changed).fill('changed'));
  // Sorted by the first version's name, descending after a second click.
  await page.click('.vhead [data-column="2"]');
  await page.click('.vhead [data-column="2"]');
  const names = await page.$$eval('.vrow .name:nth-child(3)', (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(names, [...names].sort().reverse());
  await page.screenshot({ path: path.join(artifacts, 'index-changed.png') });

  // A changed pair's page, reached from its row: both graphs. The first with paired blocks
  // (the block matcher may pair none of a changed function's blocks) shows the highlighting.
  const pages = await page.$$eval('a.vrow', (links) => links.map((a) => a.href));
  assert.equal(pages.length, changed);
  await Promise.all([page.waitForNavigation(), page.click('a.vrow >> nth=0')]);
  assert.match(page.url(), /\/pairs\/[0-9a-f]+-[0-9a-f]+\.html$/);
  assert.equal(await page.locator('svg.graph').count(), 2);
  for (const url of pages) {
    await page.goto(url);
    if ((await page.locator('.side-a .node[data-partner]').count()) > 0) break;
  }
  const block = page.locator('.side-a .node[data-partner]').first();
  const partnerId = await block.getAttribute('data-partner');
  assert.match(partnerId, /^b\d+$/);
  await block.click();
  const partner = page.locator('#' + partnerId);
  assert.match(await partner.getAttribute('class'), /\bpartner\b/);
  assert.match(await block.getAttribute('class'), /\bselected\b/);
  // The partner is in view inside its pane.
  const inView = await page.evaluate((id) => {
    const el = document.getElementById(id), pane = el.closest('.pane');
    const r = el.getBoundingClientRect(), p = pane.getBoundingClientRect();
    return r.right > p.left && r.left < p.right && r.bottom > p.top && r.top < p.bottom;
  }, partnerId);
  assert.ok(inView, 'the partner block is scrolled into view');
  await page.screenshot({ path: path.join(artifacts, 'pair.png') });
  assert.deepEqual(errors, []);
});

test('without scripts the index has every row as a table and the pair pages have their graphs', async () => {
  const { page } = await newPage({ javaScriptEnabled: false });
  await page.goto(indexUrl);
  let total = 0;
  for (let k = 0; k < 6; k++) total += Number(await page.textContent('#count-' + k));
  assert.equal(await page.locator('table.rows tbody tr').count(), total);
  assert.equal(await page.isVisible('#app'), false);
  const link = page.locator('table.rows a').first();
  await Promise.all([page.waitForNavigation(), link.click()]);
  assert.equal(await page.locator('svg.graph').count(), 2);
  assert.ok((await page.locator('svg.graph .node').count()) > 1);
});
