// The web console's page in Debian's chromium (driven by playwright-core; nothing downloads a
// browser): every object shown, a create followed to its end, a typed deletion, a page of another
// origin that cannot delete, and an unplug raising the alert without a reload; axe checks the
// healthy, the dialog and the degraded page against WCAG 2 AA. Every step waits for what it checks.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import AxeBuilder from '@axe-core/playwright';
import { chromium } from 'playwright-core';

import { change, events, hostPath, replacementScenario, request, run, startServer, waitFor } from './server.mjs';

const artefacts = process.env.QUOR_WEB_ARTEFACTS || path.join(tmpdir(), 'quor-web-artefacts');
const flags = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// WCAG 2.0, 2.1 and 2.2, levels A and AA.
const kWcagAA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

async function assertAccessible(page, where) {
  const { violations } = await new AxeBuilder({ page }).withTags(kWcagAA).analyze();
  const found = violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  assert.deepEqual(found, [], `axe on the ${where} page`);
}

// Waits until the element's text matches; on time-out says what it showed instead.
async function textMatches(locator, pattern, timeout = 30000) {
  let shown = '';
  try {
    await waitFor(async () => pattern.test(shown = await locator.innerText()), { timeout, every: 100 });
  } catch (e) {
    throw new Error(`${pattern} never matched; the page showed: ${shown}`);
  }
}

// Notes which objects were on the page at the moment it first said "live".
function noteObjectsWhenLive() {
  new MutationObserver((records, observer) => {
    const live = document.getElementById('live');
    if (!live || !live.classList.contains('up')) return;
    window.objectsWhenLive = [...new Set([...document.querySelectorAll('[data-handle]')].map((n) => Number(n.dataset.handle)))];
    observer.disconnect();
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
}

// The browser's profile (a few MB) goes with the browser: closing ends chromium, then the folder.
async function launch() {
  const profile = mkdtempSync(path.join(tmpdir(), 'quor-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(),
    headless: true,
    args: flags,
    // Playwright adds --no-sandbox itself without the sandbox; only root needs that.
    chromiumSandbox: process.getuid() !== 0,
    viewport: { width: 1280, height: 800 },
  });
  const close = context.close.bind(context);
  context.close = async (...args) => {
    await close(...args);
    rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
  };
  return context;
}

const rowOf = (page, name) => page.locator(`[data-name="${name}"]`).first();

describe('the web console in chromium', () => {
  let server, context, page;
  const pageErrors = [];
  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    // Migrations at 100 GB/s: a copy onto a new mirror runs for a few seconds, long enough to be seen.
    server = await startServer(['--allow-sim-control', '--sim', 'set migrationMBps 100000'], { seconds: 360 });
    context = await launch();
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.addInitScript(noteObjectsWhenLive);
    await page.goto(server.url);
    await page.waitForSelector('#live.up');
  });
  after(async () => {
    assert.deepEqual(pageErrors, [], 'the page threw');
    if (context) await context.close();
    if (server) await server.stop();
  });

  // A test that failed half way leaves no dialog in the way of the next.
  afterEach(() => page.evaluate(() => { for (const d of document.querySelectorAll('dialog[open]')) d.close(); }));

  const objects = async () => (await request(server, 'GET', '/api/objects')).json.objects;
  const row = (name) => rowOf(page, name);

  test('says "live" only with every object on the page, at a clean address', async () => {
    assert.equal(new URL(page.url()).search, '', 'the token left the address');
    const handles = (await objects()).map((o) => o.handle).sort((a, b) => a - b);
    assert.deepEqual(await page.evaluate(() => window.objectsWhenLive.sort((a, b) => a - b)), handles);
    assert.match(await page.locator('#controller').innerText(), /E1D0:5A50/);
    assert.equal(await page.locator('#worst').innerText(), 'all healthy');
    assert.equal(await page.title(), 'Storage — quorctl');
    assert.equal(await page.locator('#alert').isHidden(), true);
    // Members by serial, port and model, inside their array.
    const member = page.locator('.array[data-name="Array_0000"] table.members tr[data-name="HD1T5B40388"]');
    assert.match(await member.innerText(), /Port 4.*HDD 1000G 5400/s);
    await assertAccessible(page, 'healthy');
  });

  test("a job's end that the stream brings before the request's reply is kept", async () => {
    const ssd = (await objects()).find((o) => o.name === 'SS512A7K3Q90');
    await page.click('#create-open');
    await page.selectOption('#create-level', 'raid1');
    await page.check(`#create-disks input[value="${ssd.handle}"]`);
    let id = null;
    // The check's 202 reply is held until the page shows the job's end, which came by the stream.
    await page.route('**/api/volumes', async (route) => {
      if (route.request().method() !== 'POST') return route.continue();
      const response = await route.fetch();
      id = (await response.json()).job.id;
      await page.locator(`#jobs li[data-job="${id}"]:not([data-state="queued"]):not([data-state="running"])`).waitFor();
      return route.fulfill({ response });
    });
    try {
      await page.click('#create-check');
      await textMatches(page.locator('#create-result'), /failed/);
    } finally {
      await page.unroute('**/api/volumes');
    }
    // The server's sentence is what the page says, the code only beside it.
    const job = (await request(server, 'GET', `/api/jobs/${id}`)).json.job;
    assert.equal(job.state, 'failed');
    assert.equal(await page.innerText('#create-result'), `${job.message} (${job.result.name})`);
    assert.equal(await page.getAttribute(`#jobs li[data-job="${id}"]`, 'data-state'), 'failed');
    assert.equal(await page.isDisabled('#create-check'), false);
    await page.click('#create-cancel');
  });

  test('a RAID 1 create is checked, then followed to its end, and its row appears', async () => {
    const all = await objects();
    const ssd = all.find((o) => o.name === 'SS512A7K3Q90'), hdd = all.find((o) => o.name === 'HX3T0D2K1A7M55QW8R4Z');
    await page.click('#create-open');
    await page.selectOption('#create-level', 'raid1');
    // RAID 1 has no strip to choose; RAID 0 does.
    assert.equal(await page.isHidden('#create-strip-label'), true);
    await page.selectOption('#create-level', 'raid0');
    assert.equal(await page.isVisible('#create-strip-label'), true);
    await page.selectOption('#create-level', 'raid1');
    await page.check(`#create-disks input[value="${ssd.handle}"]`);
    await page.check(`#create-disks input[value="${hdd.handle}"]`);
    await page.selectOption('#create-from', String(ssd.handle));
    await assertAccessible(page, 'create dialog');
    await page.screenshot({ path: path.join(artefacts, 'create-dialog.png') });
    assert.equal(await page.inputValue('#create-name'), 'Volume_0000');
    assert.equal(await page.isDisabled('#create-submit'), true, 'Create waits for a check');
    await page.click('#create-check');
    await page.waitForSelector('#create-result:has-text("Check passed")');
    assert.match(await page.innerText('#create-result'), /476\.9 GiB \(the largest the disks allow\), strip 32\.0 KiB/);
    await page.click('#create-submit');
    await page.waitForSelector('#jobs li[data-state="running"] progress', { timeout: 30000 });
    await page.waitForSelector('#jobs li[data-state="done"]:has-text("Create Volume_0000")', { timeout: 60000 });
    await textMatches(row('Volume_0000'), /RAID 1.*476\.9 GiB.*online/s);
    const array = page.locator('.array', { has: page.locator('tr[data-name="Volume_0000"]') });
    await textMatches(array.locator('.head'), /2 disks, 1 volume,/);
    await page.screenshot({ path: path.join(artefacts, 'created.png'), fullPage: true });
  });

  test('a delete with the wrong name stays disabled; the right name removes the row', async () => {
    await row('Volume_0000').locator('button[data-open]').click();
    await page.waitForSelector('#drawer-title:has-text("volume Volume_0000")');
    await page.click('#drawer-actions [data-action="delete"] button');
    await page.fill('#delete-confirm', 'volume_0000');
    assert.equal(await page.isDisabled('#delete-submit'), true);
    await page.fill('#delete-confirm', 'Volume_0000');
    assert.equal(await page.isDisabled('#delete-submit'), false);
    await page.click('#delete-submit');
    await page.locator('[data-name="Volume_0000"]').first().waitFor({ state: 'detached', timeout: 30000 });
    assert.equal((await objects()).some((o) => o.name === 'Volume_0000'), false);
  });

  test('a page of another origin cannot delete', async () => {
    const target = `${server.origin}/api/volumes/2`;
    const evil = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end(`<!doctype html><body>
        <form id="f" method="POST" action="${server.origin}/api/objects/2/actions/delete" enctype="text/plain">
          <input name='{"confirm":"Mirror","x":"' value='"}'></form>
        <script>
          fetch(${JSON.stringify(target)}, { method: 'DELETE', credentials: 'include',
            headers: { 'Content-Type': 'application/json', 'X-Quor-Request': '1' }, body: '{"confirm":"Mirror"}' })
            .then((r) => { document.title = 'fetch ' + r.status; }, () => { document.title = 'fetch refused'; });
        </script></body>`);
    });
    await new Promise((r) => evil.listen(0, '127.0.0.1', r));
    try {
      const other = await context.newPage();
      await other.goto(`http://localhost:${evil.address().port}/`);
      await waitFor(async () => (await other.title()).startsWith('fetch'));
      assert.equal(await other.title(), 'fetch refused');
      await Promise.all([other.waitForNavigation(), other.evaluate(() => document.getElementById('f').submit())]);
      assert.match(await other.content(), /Origin|token/);
      await other.close();
    } finally {
      evil.close();
    }
    assert.equal((await objects()).some((o) => o.name === 'Mirror'), true);
    const jobs = (await request(server, 'GET', '/api/jobs')).json.jobs;
    assert.equal(jobs.some((j) => j.kind === 'delete' && j.target.name === 'Mirror'), false);
  });

  test('a program on another loopback port gets nothing from the browser it can replay', async () => {
    // Cookies are not bound to a port: whatever this browser sends to 127.0.0.1 on another port
    // (a page there, and an image it loads) must not open the console.
    const received = [];
    const pixel = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');
    const spy = http.createServer((req, res) => {
      received.push({ url: req.url, headers: req.headers });
      if (req.url.startsWith('/pixel')) {
        res.setHeader('Content-Type', 'image/gif');
        res.end(pixel);
        return;
      }
      res.setHeader('Content-Type', 'text/html');
      res.end('<!doctype html><body><img id="i" src="/pixel.gif"></body>');
    });
    await new Promise((r) => spy.listen(0, '127.0.0.1', r));
    try {
      const other = await context.newPage();
      await other.goto(`http://127.0.0.1:${spy.address().port}/`);
      await waitFor(() => received.some((r) => r.url.startsWith('/pixel')));
      await other.close();
    } finally {
      spy.close();
    }
    for (const r of received) {
      assert.ok(!JSON.stringify(r).includes(server.token), `the token reached ${r.url}`);
      // Replayed as a plain client would: its own Host, Origin and marker.
      for (const target of ['/', '/api/status', r.url]) {
        const replay = await request(server, 'GET', target,
          { auth: false, headers: { Cookie: r.headers.cookie || '', Origin: server.origin, 'X-Quor-Request': '1' } });
        assert.equal(replay.status, 401, `${target} with what ${r.url} received`);
      }
    }
  });

  test('an unplug raises the alert without a reload, and what the user types in the drawer stays', async () => {
    await page.evaluate(() => { window.stillTheSamePage = true; });
    await row('Mirror').locator('button[data-open]').click();
    await page.waitForSelector('#drawer-title:has-text("volume Mirror")');
    const rename = page.locator('#drawer-actions [data-action="rename"] input');
    await rename.fill('Mirror_new');
    assert.equal((await change(server, 'POST', '/api/sim', { command: 'unplug 3' })).status, 202);
    await page.waitForSelector('#alert:not([hidden])', { timeout: 30000 }).catch((e) => { throw new Error(`${e.message}\n${pageErrors.join('\n')}`); });
    await textMatches(page.locator('#alert-title'), /1 disk is missing; Mirror degraded; Stripe failed/);
    assert.equal(await page.evaluate(() => window.stillTheSamePage), true);
    await page.waitForSelector('#log li[data-event="state"]:not(.earlier)');
    // The drawer took the new state (after the event and the reading that follows it) ...
    await page.waitForSelector('#drawer-fields dd:text-is("degraded")');
    // ... and kept the field as the user left it.
    assert.equal(await rename.inputValue(), 'Mirror_new');
    assert.equal(await rename.evaluate((n) => n === document.activeElement), true, 'the focus left the field');
    await assertAccessible(page, 'degraded, with the drawer open,');
    await page.click('#drawer-close');
    // The reason for a health is text on the page, not only a tooltip.
    await textMatches(row('HD1T7A90215'), /missing.*the disk is missing; without it Stripe failed/s);
    await textMatches(page.locator('#worst'), /^critical$/);
    assert.equal(await page.title(), 'Storage: critical — quorctl');
    await assertAccessible(page, 'degraded');
    await page.screenshot({ path: path.join(artefacts, 'console-1280x800.png') });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.screenshot({ path: path.join(artefacts, 'console-phone.png'), fullPage: true });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than a phone`);
  });
});

describe('device texts on the page', () => {
  test('a model text that looks like markup stays text', async () => {
    const markup = '<img src=x onerror=pwned=1>';
    const scenario = execFileSync(...(process.env.QUORCTL_RUNNER ? [process.env.QUORCTL_RUNNER, [process.env.QUORCTL, 'sim', 'scenario']]
      : [process.env.QUORCTL, ['sim', 'scenario']]), { encoding: 'utf8' }).replace('"SATA SSD 512G"', JSON.stringify(markup));
    assert.ok(scenario.includes(markup));
    const server = await startServer([], { seconds: 120, scenario });
    const context = await launch();
    try {
      const page = await context.newPage();
      await page.goto(server.url);
      await page.waitForSelector('#live.up');
      const disk = page.locator('tr[data-name="SS512A7K3Q90"]');
      assert.ok((await disk.innerText()).includes(markup));
      await disk.locator('button[data-open]').click();
      await page.waitForSelector(`#drawer-fields dd:text-is("${markup}")`);
      assert.equal(await page.locator('img').count(), 0);
      assert.equal(await page.evaluate(() => window.pwned), undefined);
    } finally {
      await context.close();
      await server.stop();
    }
  });
});

describe('replacing a missing disk, and sizes in the console\'s units, on the page', () => {
  let server, context, page;
  const pageErrors = [];
  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    server = await startServer(['--allow-sim-control'], { seconds: 300, scenario: replacementScenario() });
    context = await launch();
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(server.url);
    await page.waitForSelector('#live.up');
  });
  after(async () => {
    assert.deepEqual(pageErrors, [], 'the page threw');
    if (context) await context.close();
    if (server) await server.stop();
  });
  afterEach(() => page.evaluate(() => { for (const d of document.querySelectorAll('dialog[open]')) d.close(); }));

  test('the Replace dialog offers the disks best first, asks for the name and follows the rebuild to its end', async () => {
    assert.equal(await page.locator('[data-replace]').count(), 0, 'a healthy volume offers no replacement');
    assert.equal((await change(server, 'POST', '/api/sim', { command: 'unplug 3' })).status, 202);
    const open = page.locator('tr[data-name="Mirror"] [data-replace]');
    await open.waitFor({ timeout: 30000 });
    // The missing member's row says where it was and what it was.
    await textMatches(page.locator('table.members tr[data-name="HD1T7A90215"]'), /HD1T7A90215\s+last seen on Port 3\s+HDD 1000G 7200\s+member/);
    await open.focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('#replace-candidates input:checked');
    // The recommended disk is chosen, and the keyboard is on it.
    assert.equal(await page.evaluate(() => document.activeElement.closest('label').innerText),
      'HX2T9C4E0017 — HDD 2000G 7200, 1.8 TiB, Port 7, its data is lost — recommended');
    assert.deepEqual(await page.locator('#replace-candidates label').allInnerTexts(), [
      'HX2T9C4E0017 — HDD 2000G 7200, 1.8 TiB, Port 7, its data is lost — recommended',
      'HX3T0D2K1A7M55QW8R4Z — HDD 3000G 7200, 2.7 TiB, Port 1, its data is lost']);
    assert.deepEqual(await page.locator('#replace-refused li').allInnerTexts(),
      ['SS512A7K3Q90 — SATA SSD 512G, 476.9 GiB, Port 0: it holds 476.9 GiB, less than the 931.5 GiB the member needs']);
    assert.match(await page.innerText('#replace-gone'), /HD1T7A90215.* is gone; a disk that takes its place needs at least 931\.5 GiB\./);
    // Its data is lost: the volume's name, exactly, lets the replacement go.
    assert.match(await page.innerText('#replace-confirm-box'), /The data on HX2T9C4E0017 \(1\.8 TiB, HDD 2000G 7200\) is lost\. Type Mirror to confirm\./);
    assert.equal(await page.isDisabled('#replace-submit'), true);
    await page.fill('#replace-confirm', 'mirror');
    assert.equal(await page.isDisabled('#replace-submit'), true);
    await page.fill('#replace-confirm', 'Mirror');
    assert.equal(await page.isDisabled('#replace-submit'), false);
    await assertAccessible(page, 'replace dialog');
    await page.screenshot({ path: path.join(artefacts, 'replace-dialog.png') });

    await page.click('#replace-submit');
    await textMatches(page.locator('#replace-progress'), /^Rebuilding Mirror: {2}\d+\.\d % \((measuring|.+\/s, .+ left)\)$/, 60000);
    await assertAccessible(page, 'rebuild in the replace dialog');
    await textMatches(page.locator('#replace-progress'), /^Mirror is online$/, 120000);
    await textMatches(rowOf(page, 'Mirror'), /online/);
    // Closed with the keyboard, the dialog hands the focus back to the volume it was about.
    const mirror = String((await request(server, 'GET', '/api/objects')).json.objects.find((o) => o.name === 'Mirror').handle);
    await page.keyboard.press('Escape');
    await page.locator('#replace-dialog').waitFor({ state: 'hidden' });
    const focused = () => page.evaluate(() => document.activeElement.dataset.open || document.activeElement.dataset.replace);
    await waitFor(async () => (await focused()) === mirror, { timeout: 10000 }).catch(async () => assert.equal(await focused(), mirror));
    const jobs = (await request(server, 'GET', '/api/jobs')).json.jobs.filter((j) => j.kind === 'replace');
    assert.deepEqual(jobs.map((j) => [j.state, j.message]), [['done', 'Mirror is online']]);
  });

  test('the size field takes 10G as 10 GiB, and a size it cannot read is refused beside it', async () => {
    const all = (await request(server, 'GET', '/api/objects')).json.objects;
    const ssd = all.find((o) => o.name === 'SS512A7K3Q90'), hdd = all.find((o) => o.name === 'HX3T0D2K1A7M55QW8R4Z');
    await page.click('#create-open');
    await page.selectOption('#create-level', 'raid1');
    await page.check(`#create-disks input[value="${ssd.handle}"]`);
    await page.check(`#create-disks input[value="${hdd.handle}"]`);
    await page.fill('#create-size', '10X');
    await page.click('#create-check');
    await textMatches(page.locator('#create-size-error'), /^size takes a size \(100G, 1\.5T; MiB without a unit\) or max, not "10X"$/);
    assert.equal(await page.getAttribute('#create-size', 'aria-invalid'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'create-size');
    await page.fill('#create-size', '10G');
    assert.equal(await page.innerText('#create-size-shown'), '= 10.0 GiB');
    assert.equal(await page.innerText('#create-size-error'), '');
    await page.click('#create-check');
    await textMatches(page.locator('#create-result'), /^Check passed: size 10\.0 GiB, strip/);
    await page.click('#create-submit');
    await textMatches(rowOf(page, 'Volume_0000'), /RAID 1.*10\.0 GiB.*online/s, 60000);
  });
});

describe('the alert channels and the history on the page', () => {
  const kSecret = 'Bearer hook-secret-4f1c';
  let dir, config, env, context, page, server;
  const pageErrors = [];

  // quorctl run to its end with the test's simulator state and configuration.
  async function quorctl(args) {
    const p = run(args, { env });
    const code = await p.exited;
    assert.equal(code, 0, `quorctl ${args.join(' ')}: ${p.stderr()}`);
  }

  // A loopback port no one listens on: the webhook's every attempt is refused.
  async function closedPort() {
    const probe = net.createServer();
    await new Promise((r) => probe.listen(0, '127.0.0.1', r));
    const { port } = probe.address();
    await new Promise((r) => probe.close(r));
    return port;
  }

  const serve = () => startServer(['--monitor-config', hostPath(config), '--allow-sim-control'], { seconds: 300, env });
  const lines = (pattern) => page.locator('#log li', { hasText: pattern });

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'quor-web-history-'));
    config = path.join(dir, 'monitor.toml');
    const historyPath = hostPath(path.join(dir, 'history.db'));
    writeFileSync(config, `[history]\npath = '${historyPath}'\n[delivery]\nfailing_after = 1\nbackoff = "1s"\n`
      + `[[channel]]\nname = "hook"\ntype = "webhook"\nmin_severity = "info"\nurl = "http://127.0.0.1:${await closedPort()}/hook"\n`
      + `headers = { Authorization = "${kSecret}" }\n`, { mode: 0o600 });
    env = { QUOR_SIM_STATE: hostPath(path.join(dir, 'sim-state.json')), QUOR_MONITOR_CONFIG: hostPath(config) };
    // Before any server runs, a monitor finds the mirror degraded: its alerts are in the history,
    // and queued for the webhook.
    await quorctl(['--sim', 'unplug 3', 'status']);
    await quorctl(['monitor', '--config', hostPath(config), '--for', '1']);
    await quorctl(['--sim', 'plug 3', 'status']);
    context = await launch();
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
  });
  after(async () => {
    assert.deepEqual(pageErrors, [], 'the page threw');
    if (context) await context.close();
    if (server) await server.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('without a monitor the panel says that no alerts are configured', async () => {
    const plain = await startServer([], { seconds: 120 });
    try {
      await page.goto(plain.url);
      await page.waitForSelector('#live.up');
      await textMatches(page.locator('#channels-note'), /^No alerts are configured\. .*--monitor-config FILE/);
      assert.equal(await page.isHidden('#channels-table'), true);
    } finally {
      await plain.stop();
    }
  });

  test('a failing channel shows in its panel and as a warning; the history before the server is listed', async () => {
    server = await serve();
    await page.goto(server.url);
    await page.waitForSelector('#live.up');
    // The monitor's alerts from before this server, marked as such.
    const before = lines('alert (warning): Mirror degraded: HD1T7A90215 missing');
    await textMatches(before.first(), /before this server started/);
    assert.equal(await before.count(), 1);
    assert.equal(await before.first().getAttribute('class'), 'earlier');
    // The webhook is refused: the alerts still queued fail again, and the channel is failing.
    const hook = page.locator('#channels-table tr[data-channel="hook"]');
    await textMatches(hook, /^hook\s+webhook\s+failing\s+\d+\s+.*connect/);
    await textMatches(page.locator('#worst'), /^warning$/);
    assert.equal(await page.title(), 'Storage: warning — quorctl');
    await textMatches(page.locator('#alert-title'), /^alert channel hook failing: .*connect/);
    await textMatches(page.locator('#channels-note'), /^Delivered by this server's monitor/);
    await assertAccessible(page, 'failing channel');
    await page.screenshot({ path: path.join(artefacts, 'channel-failing.png'), fullPage: true });
    // Nothing of the channel's configuration beyond its name and type reaches the page or the API.
    let snapshot = '';
    await events(server, (m) => { snapshot = JSON.stringify(m.data); return m.event === 'snapshot'; });
    assert.match(snapshot, /"alert_channels":\{"monitor":true/);
    for (const text of [snapshot, await page.content(), (await request(server, 'GET', '/api/status')).text]) {
      assert.ok(!text.includes(kSecret) && !text.includes('Authorization') && !text.includes('/hook'), 'a secret reached the page');
    }
    // A reload shows the same list.
    await page.reload();
    await page.waitForSelector('#live.up');
    assert.equal(await lines('alert (warning): Mirror degraded: HD1T7A90215 missing').count(), 1);
  });

  test("after a restart, what the last server saw is listed once, as before this server", async () => {
    const degraded = 'volume Mirror: online → degraded';
    // The server saw the member on its port: the alert names its model and last port.
    const lostAlert = 'alert (warning): Mirror degraded: HD1T7A90215 (HDD 1000G 7200) missing, last seen on Port 3';
    assert.equal((await change(server, 'POST', '/api/sim', { command: 'unplug 3' })).status, 202);
    await textMatches(page.locator('#log'), new RegExp(degraded));
    // The monitor's alert comes after the object events in the history: once it is on the page, a
    // second copy of the events would be too.
    await page.locator('#log li:not(.earlier)', { hasText: lostAlert }).waitFor({ timeout: 30000 });
    assert.equal(await lines(degraded).count(), 1);
    assert.equal(await lines(degraded).first().getAttribute('class'), null);

    await server.stop();
    server = await serve();
    await page.goto(server.url);
    await page.waitForSelector('#live.up');
    assert.equal(await lines(degraded).count(), 1);
    await textMatches(lines(degraded).first(), /before this server started/);
    // The last server's alert is history now too.
    // (The one of before all servers named no last port: nothing had seen the member on it.)
    assert.equal(await page.locator('#log li.earlier', { hasText: lostAlert }).count(), 1);
    assert.equal(await page.locator('#log li.earlier', { hasText: 'alert (warning): Mirror degraded: HD1T7A90215 missing' }).count(), 1);
  });

  test('a change of usage says what changed, as watch does', async () => {
    const ssd = (await request(server, 'GET', '/api/objects')).json.objects.find((o) => o.name === 'SS512A7K3Q90');
    assert.equal((await change(server, 'POST', `/api/objects/${ssd.handle}/actions/claim`, {})).status, 202);
    await textMatches(page.locator('#log li[data-event="usage"]').first(), /SS512A7K3Q90: usage pass-through -> claimed \(476\.9 GiB, Port \d\)$/);
  });
});
