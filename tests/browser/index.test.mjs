// The index page of the HTML report in headless Chromium at the widths of a small and of a
// common window: every column is there to be seen (the table fits, or scrolls sideways with
// its header), a row opens its pair page when clicked anywhere, and the category chips and
// the sort headers work from the keyboard. Environment as for report.test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const report = process.env.QM_REPORT;
const artifacts = process.env.QM_ARTIFACTS || '.';
const indexUrl = pathToFileURL(path.join(report, 'index.html')).href;
let browser;

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.QM_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--allow-file-access-from-files'],
  });
});
after(async () => { await browser?.close(); });

async function openIndex(width) {
  const context = await browser.newContext({ viewport: { width, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(indexUrl);
  return { page, errors };
}

/// Where each header cell and each cell of the first row lies, and what of the table the box
/// shows: in page pixels.
function layout(page) {
  return page.evaluate(() => {
    const box = document.querySelector('.vbody');
    const b = box.getBoundingClientRect();
    const heads = [...document.querySelectorAll('.vhead > *')].map((h) => {
      const r = h.getBoundingClientRect();
      return { title: h.textContent, left: r.left, right: r.right, cut: h.scrollWidth > h.clientWidth };
    });
    const cells = [...document.querySelector('.vrow').children].map((c) => c.getBoundingClientRect().left);
    return { boxLeft: b.left, boxRight: b.left + box.clientWidth, scrollable: box.scrollWidth - box.clientWidth,
             pageWidth: document.documentElement.scrollWidth, heads, cells };
  });
}

for (const width of [800, 1280]) {
  test(`at ${width} px every column can be seen, in line with its header, and a row opens its page`, async () => {
    const { page, errors } = await openIndex(width);
    let l = await layout(page);
    assert.ok(l.pageWidth <= width, 'the page itself is no wider than the window: ' + l.pageWidth);
    for (const title of ['similarity', 'confidence', 'pair']) assert.ok(l.heads.some((h) => h.title === title), title);
    if (width >= 1280) {
      assert.equal(l.scrollable, 0, 'at 1,280 px the table fits');
      for (const h of l.heads) assert.equal(h.cut, false, 'the title "' + h.title + '" is whole');
    } else {
      assert.ok(l.scrollable > 0, 'at 800 px the table scrolls sideways');
    }
    await page.screenshot({ path: path.join(artifacts, `index-${width}.png`) });
    // Scrolled to its right end, the last columns are in the box, each under its header.
    await page.evaluate(() => { const b = document.querySelector('.vbody'); b.scrollLeft = b.scrollWidth; });
    l = await layout(page);
    for (const h of l.heads.slice(-3)) {
      assert.ok(h.left >= l.boxLeft - 1 && h.right <= l.boxRight + 1, h.title + ' is in view: ' + JSON.stringify(h));
    }
    l.heads.forEach((h, i) => assert.ok(Math.abs(h.left - l.cells[i]) < 1, h.title + ' stands over its cells'));
    if (width < 1280) await page.screenshot({ path: path.join(artifacts, `index-${width}-right.png`) });
    // A click on the name of a row with a page (not on a link within it) opens the page.
    await page.evaluate(() => { document.querySelector('.vbody').scrollLeft = 0; });
    const name = page.locator('a.vrow .name').first();
    await Promise.all([page.waitForNavigation(), name.click()]);
    assert.match(page.url(), /\/pairs\/[0-9a-f]+-[0-9a-f]+\.html$/);
    assert.deepEqual(errors, []);
  });
}

test('the category chips and the sort headers are reached with Tab and work with Enter and Space', async () => {
  const { page, errors } = await openIndex(1280);
  const total = Number((await page.textContent('#shown')).split(' ')[0]);
  const changed = Number(await page.textContent('#count-3'));
  assert.ok(changed > 0);
  // Tab from the start of the page until the "changed" chip has the focus.
  const focused = () => page.evaluate(() => {
    const e = document.activeElement;
    return e.getAttribute('data-category') !== null ? 'chip ' + e.getAttribute('data-category')
         : e.getAttribute('data-column') !== null ? 'column ' + e.textContent : e.tagName;
  });
  const tabTo = async (what) => {
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      if ((await focused()) === what) return;
    }
    assert.fail('Tab never reached ' + what);
  };
  await tabTo('chip 3');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#shown'), changed + ' of ' + total + ' rows');
  assert.equal(await page.getAttribute('li[data-category="3"]', 'aria-pressed'), 'true');
  await page.screenshot({ path: path.join(artifacts, 'index-keyboard-chip.png') });
  await page.keyboard.press(' ');
  assert.equal(await page.textContent('#shown'), total + ' rows');
  await page.keyboard.press('Enter');

  // On to the header of the first version's names: Enter sorts, again the other way.
  await tabTo('column first version');
  const names = () => page.$$eval('.vrow .name:nth-child(3)', (cells) => cells.map((c) => c.textContent));
  await page.keyboard.press('Enter');
  let shown = await names();
  assert.deepEqual(shown, [...shown].sort());
  assert.equal(await page.getAttribute('.vhead [data-column="2"]', 'aria-sort'), 'ascending');
  await page.keyboard.press(' ');
  shown = await names();
  assert.deepEqual(shown, [...shown].sort().reverse());
  assert.equal(await page.getAttribute('.vhead [data-column="2"]', 'aria-sort'), 'descending');
  await page.screenshot({ path: path.join(artifacts, 'index-keyboard-sort.png') });

  // Further on, a row: Enter opens its page.
  for (let i = 0; i < 40 && (await focused()) !== 'A'; i++) await page.keyboard.press('Tab');
  assert.equal(await focused(), 'A');
  await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
  assert.match(page.url(), /\/pairs\/[0-9a-f]+-[0-9a-f]+\.html$/);
  assert.deepEqual(errors, []);
});
