// qvweb's page in a real browser, against zentsim's virtual gateways, the
// service and qvweb on loopback. The tests run in order on one page: each
// builds on what the one before left (a read, an edit, a write).
import assert from 'node:assert/strict';
import { Buffer } from 'node:buffer';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { OFFICE, WORKSHOP, Stack, screenshotDir } from './harness.mjs';

const SCRIPT_LABEL = '<script>x</script>';
let stack;
let page;
const dialogs = [];

async function shot(name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`), fullPage: true });
}

async function openTab(name) {
  await page.getByRole('tab', { name: new RegExp(`^${name}`) }).click();
}

function cell(section, row, field) {
  return page.locator(`table[data-section="${section}"] tr[data-row="${row}"] td[data-field="${field}"]`);
}

async function confirmWrite(expectedResult, timeout = 30000) {
  await page.locator('#diff-confirm').click();
  const result = page.locator('#diff-result');
  await result.waitFor({ state: 'visible', timeout });
  await assert.doesNotReject(result.filter({ hasText: expectedResult }).waitFor({ timeout: 5000 }));
  return result.textContent();
}

describe('qvweb in Chromium', { timeout: 240000 }, () => {
  before(async () => {
    stack = await new Stack().start();
    const context = await stack.browser.newContext({ viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    page.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });
    page.setDefaultTimeout(15000);
    await page.goto(stack.url);
  });

  after(async () => {
    if (stack) await stack.stop();
  });

  test('search finds the simulated gateways, with the running operation and its time', async () => {
    await page.getByRole('button', { name: 'Search' }).click();
    await page.locator('#activity').filter({ hasText: /Searching for gateways… \d+\.\d s/ }).waitFor({ timeout: 5000 });
    for (const g of [OFFICE, WORKSHOP]) {
      await page.locator(`#gateways tr[data-gateway="${g.ip}:${g.port}"]`).filter({ hasText: g.name }).waitFor({ timeout: 40000 });
    }
    await page.locator('#activity').filter({ hasText: /done in \d+\.\d s/ }).waitFor();
    assert.match(await page.locator('#gateways').textContent(), /00C510000001/);
    await shot('gateways');
  });

  test('a gateway can be added by hand', async () => {
    const form = page.locator('#add-gateway');
    await form.getByLabel('Name').fill('Spare');
    await form.getByLabel('IP').fill('192.168.1.99');
    await form.getByLabel('Port').fill('3671');
    await form.getByRole('button', { name: 'Add gateway' }).click();
    await page.locator('#gateways tr[data-gateway="192.168.1.99:3671"]').filter({ hasText: 'Spare' }).waitFor();
  });

  test('reading shows the tables, the limits and the week chart', async () => {
    await page.getByRole('button', { name: `Open ${OFFICE.name}` }).click();
    await page.getByRole('button', { name: 'Read configuration' }).click();
    await page.locator('.card').filter({ hasText: '1.3.0' }).waitFor();
    assert.match(await page.locator('.limits').textContent(), /schedules 5 \/ 100/);
    assert.match(await page.locator('#gateways').textContent(), /1\.3\.0/, 'the firmware shows in the list once read');
    await shot('overview');
    await openTab('Objects');
    assert.equal(await cell('objects', 0, 'label').locator('input').inputValue(), 'Hall light');
    await openTab('Schedules');
    assert.equal(await page.locator('table[data-section="schedules"] tbody tr').count(), 5);
    await openTab('Scenes');
    assert.equal(await page.locator('table[data-section="scenes"] tbody tr').count(), 4);
    await openTab('Week chart');
    const figures = page.locator('figure.week');
    assert.ok(await figures.count() >= 3, 'one week per target');
    const hall = page.locator('figure.week[data-target="object:0"]');
    assert.match(await hall.locator('figcaption').textContent(), /Hall light/);
    // Schedule 0 acts on five weekdays, schedule 1 on all seven days.
    assert.equal(await hall.locator('g.mark[data-schedule="0"]').count(), 5);
    assert.equal(await hall.locator('g.mark[data-schedule="1"]').count(), 7);
    assert.equal(await page.locator('figure.week[data-target="scene:2"] g.mark.astro').count(), 7);
    await shot('week');
  });

  test('an invalid value is blocked with its message beside the cell', async () => {
    await openTab('Schedules');
    const time = cell('schedules', 0, 'time');
    await time.locator('input').fill('25:00');
    await time.locator('.cell-msg').filter({ hasText: 'a time of day, HH:MM' }).waitFor();
    assert.equal(await page.locator('#write').isDisabled(), true);
    const target = cell('schedules', 1, 'target');
    await target.locator('input').fill('object:42');
    await target.locator('.cell-msg').filter({ hasText: 'there is no object 42' }).waitFor();
    await shot('invalid');
    await target.locator('input').fill('object:0');
    await time.locator('input').fill('07:45');
    await page.locator('#tab-body .cell-msg').first().waitFor({ state: 'detached' });
    await page.locator('#write:not([disabled])').waitFor();
  });

  test('editing a label and a schedule shows the difference, writes it, and the read-back confirms it', async () => {
    await openTab('Objects');
    await cell('objects', 0, 'label').locator('input').fill(SCRIPT_LABEL);
    await page.locator('#write:not([disabled])').waitFor();
    await page.getByRole('button', { name: 'Write to gateway' }).click();
    const diff = page.locator('#diff-body');
    await diff.locator('li.change').first().waitFor();
    const sentences = await diff.locator('li.change').allTextContents();
    assert.deepEqual(sentences.sort(), [
      `Object 0: Label changed from Hall light to ${SCRIPT_LABEL}.`,
      'Schedule 0: Time changed from 07:00 to 07:45.',
    ]);
    await shot('diff');
    const result = await confirmWrite('exactly what was written');
    assert.match(result, /Written and read back/);
    await page.locator('#diff-close').click();
    await openTab('Schedules');
    assert.equal(await cell('schedules', 0, 'time').locator('input').inputValue(), '07:45');
  });

  test('a label holding <script> shows as text, never as markup', async () => {
    await openTab('Week chart');
    const caption = page.locator('figure.week[data-target="object:0"] figcaption');
    assert.equal(await caption.textContent(), `object:0 – ${SCRIPT_LABEL}`);
    assert.equal(await page.locator('script').count(), 1, 'only the page module itself');
    await openTab('Objects');
    assert.equal(await cell('objects', 0, 'label').locator('input').inputValue(), SCRIPT_LABEL);
    assert.deepEqual(dialogs, []);
  });

  test('a kept version is restored through the same compare-then-write', async () => {
    const rows = page.locator('#versions tbody tr');
    await rows.filter({ hasText: 'written' }).first().waitFor();
    const kinds = await page.locator('#versions tbody tr td:nth-child(3)').allTextContents();
    assert.deepEqual(kinds.slice(0, 3), ['read', 'written', 'read']);
    // The oldest version is the first read, before the edit.
    await rows.last().getByRole('button', { name: /^Restore/ }).click();
    await page.locator('#message').filter({ hasText: 'is in the editor' }).waitFor();
    await openTab('Objects');
    assert.equal(await cell('objects', 0, 'label').locator('input').inputValue(), 'Hall light');
    await page.locator('#write:not([disabled])').waitFor();
    await page.getByRole('button', { name: 'Write to gateway' }).click();
    await page.locator('#diff-body li.change').first().waitFor();
    const sentences = await page.locator('#diff-body li.change').allTextContents();
    assert.deepEqual(sentences.sort(), [
      `Object 0: Label changed from ${SCRIPT_LABEL} to Hall light.`,
      'Schedule 0: Time changed from 07:45 to 07:00.',
    ]);
    await confirmWrite('exactly what was written');
    await page.locator('#diff-close').click();
  });

  test('two versions are compared with the same difference view', async () => {
    const picks = page.locator('#versions tbody tr input[type=checkbox]');
    await picks.nth(0).check();
    await picks.nth(2).check();
    await page.getByRole('button', { name: 'Compare the two selected' }).click();
    await page.locator('#diff-dialog[open]').waitFor();
    const text = await page.locator('#diff-body').textContent();
    assert.match(text, /Label changed from <script>x<\/script> to Hall light/);
    assert.equal(await page.locator('#diff-confirm').isVisible(), false);
    await page.locator('#diff-close').click();
  });

  test('the schedules alone and the route table have the same compare-then-write flow', async () => {
    await page.getByRole('button', { name: 'Read schedules' }).click();
    await page.locator('#mode').filter({ hasText: 'Showing the schedules' }).waitFor();
    await cell('schedules', 4, 'enabled').locator('input').uncheck();
    await page.getByRole('button', { name: 'Write schedules to gateway' }).click();
    await page.locator('#diff-body li.change').filter({ hasText: 'Schedule 4: On changed from 1 to 0.' }).waitFor();
    await confirmWrite('exactly what was written');
    await page.locator('#diff-close').click();

    await page.getByRole('button', { name: 'Read route table' }).click();
    await page.locator('#mode').filter({ hasText: 'Showing the route table' }).waitFor();
    const before = await page.locator('table[data-section="route"] tbody tr').count();
    await page.getByRole('button', { name: 'Add route entry' }).click();
    const added = page.locator('table[data-section="route"] tbody tr').last();
    await added.locator('td[data-field="kind"] select').selectOption('range');
    await added.locator('td[data-field="begin"] input').fill('7/0/0');
    await added.locator('td[data-field="end"] input').fill('7/0/3');
    await page.locator('#write:not([disabled])').waitFor();
    await page.getByRole('button', { name: 'Write route table to gateway' }).click();
    await page.locator('#diff-body li.change.added').filter({ hasText: 'Route entry 7/0/0 to 7/0/3 added' }).waitFor();
    await confirmWrite('exactly what was written');
    await page.locator('#diff-close').click();
    assert.equal(await page.locator('table[data-section="route"] tbody tr').count(), before + 1);
    await shot('route');
    await page.getByRole('button', { name: 'Read configuration' }).click();
    await page.locator('#mode').filter({ hasText: 'Showing the configuration' }).waitFor();
  });

  test('an uploaded file that is not well formed is refused with its line and column', async () => {
    await page.locator('#upload').setInputFiles({
      name: 'broken.xml', mimeType: 'application/xml',
      buffer: Buffer.from('<?xml version="1.0"?>\n<gateway name="x">\n<objects>\n</gateway>\n'),
    });
    const message = page.locator('#message');
    await message.filter({ hasText: 'not well formed' }).waitFor();
    assert.match(await message.textContent(), /line 4, column \d+/);
    await shot('upload-refused');
  });

  test('a gateway that does not answer gives the plain failure, and the edit is kept as "not written"', async () => {
    await openTab('Objects');
    await cell('objects', 1, 'label').locator('input').fill('Kitchen lamp');
    await page.locator('#write:not([disabled])').waitFor();
    await stack.startSim(true);
    await page.getByRole('button', { name: 'Write to gateway' }).click();
    await page.locator('#diff-body li.change').first().waitFor();
    await page.locator('#diff-confirm').click();
    const result = page.locator('#diff-result');
    await result.filter({ hasText: 'The gateway did not answer within 20 s' }).waitFor({ timeout: 90000 });
    assert.match(await result.textContent(), /as a version marked "not written"/);
    await page.locator('#diff-close').click();
    await page.locator('#versions tbody tr.not-written').first().waitFor();
    assert.match(await page.locator('#versions tbody tr').first().textContent(), /not written.*did not answer/);
    assert.equal(await cell('objects', 1, 'label').locator('input').inputValue(), 'Kitchen lamp');
    await shot('not-written');
    await stack.startSim(false);
  });
});
