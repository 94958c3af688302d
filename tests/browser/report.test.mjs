// The HTML report of the bundled example pair in headless Chromium: the index page's counts
// against the log, the category filter, a changed pair's page laid out in the browser, a
// block's partner highlighted, the keys that step through the changes, the callers and
// callees leading to their pages.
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
  await page.waitForSelector('body[data-ready]');
  assert.equal(await page.getAttribute('body', 'data-ready'), 'graphs');
  assert.equal(await page.locator('svg.graph').count(), 2);
  // Every block of the data is drawn, each at its own place.
  const drawn = await page.evaluate(() => {
    const data = JSON.parse(document.getElementById('pair-data').textContent);
    const places = new Set([...document.querySelectorAll('.side-a .node')].map((n) => n.getAttribute('transform')));
    return { blocks: data.sides[0].length, nodes: document.querySelectorAll('.side-a .node').length, places: places.size,
             edges: document.querySelectorAll('.side-a path.edge').length };
  });
  assert.equal(drawn.nodes, drawn.blocks);
  assert.equal(drawn.places, drawn.blocks);
  assert.ok(drawn.blocks < 2 || drawn.edges > 0, 'the links are drawn');
  for (const url of pages) {
    await page.goto(url);
    await page.waitForSelector('body[data-ready]');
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

test('on a pair page n and p step through the changed blocks, and a caller leads to its pair page', async () => {
  const { page, errors } = await newPage();
  await page.goto(indexUrl);
  await page.selectOption('#category-filter', { label: 'changed' });
  const pages = await page.$$eval('a.vrow', (links) => links.map((a) => a.href));
  // The page with the most changed blocks.
  let best = null, most = 0;
  for (const url of pages) {
    await page.goto(url);
    await page.waitForSelector('body[data-ready]');
    const n = await page.locator('.changes li').count();
    if (n > most) { most = n; best = url; }
  }
  assert.ok(most >= 2, 'a changed pair with two changed blocks');
  await page.goto(best);
  await page.waitForSelector('body[data-ready]');
  const target = (k) => page.getAttribute(`.changes li >> nth=${k} >> a[data-block]`, 'data-block');
  const selected = () => page.$$eval('.selected', (els) => els.map((e) => e.id));
  const current = () => page.$$eval('.changes li', (items) => items.findIndex((li) => li.classList.contains('current')));
  await page.keyboard.press('n');
  assert.equal(await current(), 0);
  assert.deepEqual(await selected(), [await target(0)]);
  await page.keyboard.press('n');
  assert.equal(await current(), 1);
  assert.deepEqual(await selected(), [await target(1)]);
  const inView = await page.evaluate((id) => {
    const el = document.getElementById(id), pane = el.closest('.pane');
    const r = el.getBoundingClientRect(), p = pane.getBoundingClientRect();
    return r.right > p.left && r.left < p.right && r.bottom > p.top && r.top < p.bottom;
  }, await target(1));
  assert.ok(inView, 'the change stepped to is in view');
  await page.screenshot({ path: path.join(artifacts, 'pair-keys.png') });
  await page.keyboard.press('p');
  assert.equal(await current(), 0);
  // p at the first change stays there; n at the last too.
  await page.keyboard.press('p');
  assert.equal(await current(), 0);
  for (let k = 0; k < most + 1; k++) await page.keyboard.press('n');
  assert.equal(await current(), most - 1);

  // The callers and callees, each beside its partner; a pair with a page is a link to it.
  await page.click('#neighbourhood summary');
  assert.ok(await page.isVisible('table.neighbours'));
  await page.screenshot({ path: path.join(artifacts, 'pair-neighbours.png') });
  const link = page.locator('table.neighbours a').first();
  assert.ok((await link.count()) > 0, 'a neighbour with a page of its own');
  await Promise.all([page.waitForNavigation(), link.click()]);
  assert.match(page.url(), /\/pairs\/[0-9a-f]+-[0-9a-f]+\.html$/);
  await page.waitForSelector('body[data-ready]');
  assert.deepEqual(errors, []);
});

test('a graph of over a thousand blocks is laid out on worker threads, each block below the one it follows', async () => {
  // A changed pair's page with its data replaced by a large graph of its own: a chain of
  // blocks, each also branching a few blocks on, and every tenth linking back up (a loop).
  const { page, errors } = await newPage();
  await page.goto(indexUrl);
  await page.selectOption('#category-filter', { label: 'changed' });
  const url = await page.$eval('a.vrow', (a) => a.href);
  const source = fs.readFileSync(new URL(url), 'utf8');
  const count = 1500, blocks = [];
  for (let i = 0; i < count; i++) {
    const next = [];
    if (i + 1 < count) next.push(i + 1);
    if (i % 3 === 0 && i + 4 < count) next.push(i + 4);
    if (i % 10 === 9) next.push(i - 7);
    blocks.push([(0x1000 + i * 16).toString(16), i, 1, i, ['mov     eax, ' + i, 'jmp     loc_' + i], '', next]);
  }
  const data = JSON.stringify({ sides: [blocks, blocks] });
  const large = source.replace(/(<script type="application\/json" id="pair-data">)[\s\S]*?(<\/script>)/, (m, a, b) => a + data + b);
  const file = path.join(report, 'pairs', 'large-test.html');
  fs.writeFileSync(file, large);
  await page.goto(pathToFileURL(file).href);
  await page.waitForSelector('body[data-ready]', { timeout: 60000 });
  assert.equal(await page.getAttribute('body', 'data-ready'), 'graphs');
  assert.equal(await page.getAttribute('body', 'data-layout-where'), 'worker worker');
  const placed = await page.evaluate(() => [...document.querySelectorAll('.side-a .node')].map((n) => {
    const m = n.getAttribute('transform').match(/translate\(([-\d.]+),([-\d.]+)\)/);
    return Number(m[2]);
  }));
  assert.equal(placed.length, count);
  // Every link that is no loop leads down; the loops' links are drawn too.
  for (let i = 0; i < count; i++)
    for (const j of blocks[i][6]) if (j > i) assert.ok(placed[j] > placed[i], `block ${j} below block ${i}`);
  const edges = await page.locator('.side-a path.edge').count();
  assert.equal(edges, blocks.reduce((n, b) => n + b[6].length, 0));
  await page.screenshot({ path: path.join(artifacts, 'pair-large.png') });
  fs.unlinkSync(file);
  assert.deepEqual(errors, []);
});

test('without scripts the index has every row as a table and the pair pages say what they need', async () => {
  const { page } = await newPage({ javaScriptEnabled: false });
  await page.goto(indexUrl);
  let total = 0;
  for (let k = 0; k < 6; k++) total += Number(await page.textContent('#count-' + k));
  assert.equal(await page.locator('table.rows tbody tr').count(), total);
  assert.equal(await page.isVisible('#app'), false);
  const link = page.locator('table.rows a').first();
  await Promise.all([page.waitForNavigation(), link.click()]);
  assert.match(await page.textContent('noscript, .note'), /drawn by the page's script/);
  assert.ok((await page.locator('.changes li').count()) > 0, 'the changed blocks are listed');
});
