// SPDX-License-Identifier: Apache-2.0
// zugripper dashboard --sim in Debian's headless Chromium, driven by Playwright: one walk through
// the views in order, then the cases that keep other pages and lost pages from driving the gripper.
//
//   ZUGRIPPER_EXE   the tool (default: ../../build/default/cli/zugripper)
//   CHROMIUM        the browser (default: chromium on PATH)
//   ZU_ARTIFACTS    where the screenshots and the measured figures go (default: ../../build/browser)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const exe = process.env.ZUGRIPPER_EXE || path.resolve(here, '../../build/default/cli/zugripper');
const artifacts = process.env.ZU_ARTIFACTS || path.resolve(here, '../../build/browser');
fs.mkdirSync(artifacts, { recursive: true });

// A slow, busy 2-core machine: generous waits everywhere; none of them is a speed target.
const LONG = 20000;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try { return execFileSync('which', [name]).toString().trim(); } catch { /* next */ }
  }
  throw new Error('no chromium on PATH (apt-get install chromium), or set CHROMIUM');
}

const running = [];
after(() => { for (const p of running) p.kill('SIGKILL'); });

// The dashboard on a free port of 127.0.0.1; its URL as it prints it.
async function startDashboard(extra = []) {
  const proc = spawn(exe, ['dashboard', '--listen', '127.0.0.1:0', ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
  running.push(proc);
  let err = '';
  proc.stderr.on('data', (d) => { err += d; });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('no URL from the dashboard: ' + err)), LONG);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /dashboard: (http:\S+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    proc.on('exit', (code) => reject(new Error('the dashboard ended with ' + code + ': ' + err)));
  });
  const u = new URL(url);
  return {
    proc, url, origin: u.origin, token: u.searchParams.get('token'), port: Number(u.port), stderr: () => err,
    async end() {
      const ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
      proc.kill('SIGINT');
      return ended;
    },
  };
}

async function launch() {
  return chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// A page of the dashboard with every console error and page error kept.
async function openPage(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  page.errors = [];
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(url);
  // Live once the dashboard has said which page this is.
  await page.waitForFunction(() => state.page !== null, null, { timeout: LONG });
  return page;
}

const value = (page, id) => page.locator('#' + id).textContent();
const position = async (page) => Number(await page.locator('#v-position').getAttribute('data-value'));

async function waitFor(what, check, timeout = LONG) {
  const end = Date.now() + timeout;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Until the device stands still: idle or holding, for a few status batches in a row.
async function settled(page) {
  let still = 0;
  await waitFor('the motion to end', async () => {
    const s = await value(page, 'v-state');
    still = s === 'idle' || s === 'holding' ? still + 1 : 0;
    return still >= 4;
  });
}

async function move(page, target, speed) {
  await page.getByLabel('Target', { exact: true }).fill(String(target));
  await page.getByLabel('Speed', { exact: true }).fill(String(speed));
  await page.getByRole('button', { name: 'Move', exact: true }).click();
}

// A slow move, stopped mid-way by stop(): the device ends short of the target and stays there.
async function stopsMidway(page, stop) {
  const from = await position(page);
  const target = from < 5000 ? 9000 : 1000;
  await move(page, target, 1500);
  await waitFor('the move to start', async () => (await value(page, 'v-state')) === 'moving');
  await waitFor('the move to be under way', async () => Math.abs((await position(page)) - from) > 300);
  await stop();
  await settled(page);
  const stoppedAt = await position(page);
  assert.ok(Math.abs(stoppedAt - target) > 1000, `stopped at ${stoppedAt}, near the target ${target}`);
  await page.waitForTimeout(300);
  assert.equal(await position(page), stoppedAt, 'the device moved on after Stop');
}

function cliStep() {
  const out = execFileSync(exe, ['--json', 'pid', 'set', 'position', '400', '10', '1', '+', 'enable', '+', 'home', '--wait', '+',
                                 'move', '2000', '--wait', '+', 'pid', 'step', '6000', '--speed', '20000']).toString();
  return JSON.parse(out.trim().split('\n').pop());
}

test('the page walks through its views: live, tuning, maintenance, bus', { timeout: 240000 }, async () => {
  const dash = await startDashboard(['--rate', '100']);
  const browser = await launch();
  try {
    const page = await openPage(browser, dash.url);

    // Live: 1 kHz status, the page drawing it at its own frame rate.
    await page.getByLabel('Status rate').selectOption('1000');
    await waitFor('1 kHz status', async () => Number((await value(page, 'v-rate')).split(' ')[0]) > 900);
    const before = await page.evaluate(() => ({ ...window.zuPerf, at: performance.now() }));
    await page.waitForTimeout(3000);
    const perf = await page.evaluate(() => ({ ...window.zuPerf, at: performance.now() }));
    const seconds = (perf.at - before.at) / 1000;
    const figures = {
      fps: (perf.frames - before.frames) / seconds,
      draws_per_s: (perf.draws - before.draws) / seconds,
      samples_per_s: (perf.samples - before.samples) / seconds,
      lag_mean_ms: (perf.lagSumMs - before.lagSumMs) / (perf.lagCount - before.lagCount),
      lag_max_ms: perf.lagMaxMs,
    };
    fs.writeFileSync(path.join(artifacts, 'live-figures.json'), JSON.stringify(figures, null, 1) + '\n');
    // A generous floor for a busy machine; the figures themselves go to docs/performance.md.
    assert.ok(figures.fps >= 20, `only ${figures.fps.toFixed(1)} frames a second`);
    assert.ok(figures.draws_per_s >= 10, `the plots were redrawn ${figures.draws_per_s.toFixed(1)} times a second`);

    await page.getByRole('button', { name: 'Enable' }).click();
    await waitFor('enabled', async () => (await value(page, 'v-flags')).includes('enabled'));
    await page.getByRole('button', { name: 'Home' }).click();
    await waitFor('homed', async () => (await value(page, 'v-flags')).includes('homed'));
    await settled(page);
    const homed = await position(page);
    await waitFor('the plot at the homed position',
      async () => Number(await page.locator('#plot-position').getAttribute('data-last-position')) === homed);

    await move(page, 8000, 20000);
    await waitFor('the target', async () => (await position(page)) === 8000);
    await settled(page);
    await waitFor('the plot at the target',
      async () => Number(await page.locator('#plot-position').getAttribute('data-last-position')) === 8000);
    await page.screenshot({ path: path.join(artifacts, 'dashboard-live.png') });

    await stopsMidway(page, () => page.getByRole('button', { name: 'Stop' }).click());
    await stopsMidway(page, () => page.keyboard.press('Escape'));

    // Tuning: the step test's figures are the command line's for the same gains and start.
    await page.getByRole('tab', { name: 'Tuning' }).click();
    await page.getByRole('button', { name: 'Read gains' }).click();
    await waitFor('the gains', async () => (await page.getByLabel('position kp').inputValue()) !== '');
    await page.getByLabel('position kp').fill('400');
    await page.getByLabel('position ki').fill('10');
    await page.getByLabel('position kd').fill('1');
    await page.getByRole('button', { name: 'Write position' }).click();
    await page.getByText('pid set: done').waitFor({ timeout: LONG });
    await page.getByRole('tab', { name: 'Live' }).click();
    await page.getByRole('button', { name: 'Home' }).click();
    await waitFor('homing', async () => (await value(page, 'v-state')) === 'homing');
    await settled(page);
    await move(page, 2000, 20000);
    await waitFor('2000', async () => (await position(page)) === 2000);
    await settled(page);
    await page.getByRole('tab', { name: 'Tuning' }).click();
    await page.getByLabel('Step target').fill('6000');
    await page.getByLabel('Step speed').fill('20000');
    await page.getByRole('button', { name: 'Run step' }).click();
    const row = page.locator('#steps tbody tr').first();
    await row.waitFor({ timeout: LONG });
    const cells = row.locator('td');
    const onPage = {
      rise: Number(await cells.nth(3).getAttribute('data-value')),
      overshoot: Number(await cells.nth(4).getAttribute('data-value')),
      settling: Number(await cells.nth(5).getAttribute('data-value')),
      final: Number(await cells.nth(6).textContent()),
    };
    const cli = cliStep();
    assert.deepEqual(onPage, { rise: cli.rise_time_ms, overshoot: cli.overshoot_percent, settling: cli.settling_time_ms,
                               final: cli.final_position });
    // A second step stays beside the first for comparison.
    await page.getByLabel('Step target').fill('3000');
    await page.getByRole('button', { name: 'Run step' }).click();
    await page.locator('#steps tbody tr').nth(1).waitFor({ timeout: LONG });
    await page.screenshot({ path: path.join(artifacts, 'dashboard-tuning.png') });

    // Maintenance: an upgrade with its progress, the log and the settings as files.
    await page.getByRole('tab', { name: 'Maintenance' }).click();
    // Large enough for the virtual gripper, which takes chunks as fast as they come, to show a way.
    const image = Buffer.alloc(1024 * 1024, 0).map((_, i) => (i * 7) & 0xff);
    await page.getByLabel('Firmware image').setInputFiles({ name: 'fw.bin', mimeType: 'application/octet-stream', buffer: image });
    await page.evaluate(() => {
      window.seenProgress = [];
      const bar = document.getElementById('upgrade-progress');
      new MutationObserver(() => window.seenProgress.push(Number(bar.getAttribute('aria-valuenow'))))
        .observe(bar, { attributes: true, attributeFilter: ['aria-valuenow'] });
    });
    await page.getByRole('button', { name: 'Upgrade' }).click();
    await page.getByText(/accepted the image/).waitFor({ timeout: LONG * 3 });
    const seen = await page.evaluate(() => window.seenProgress);
    assert.equal(await page.locator('#upgrade-progress').evaluate((p) => p.value), 100);
    assert.ok(seen.some((v) => v > 0 && v < 100), 'the bar showed no progress on the way: ' + [...new Set(seen)].join(','));
    await page.screenshot({ path: path.join(artifacts, 'dashboard-maintenance.png') });

    const [log] = await Promise.all([page.waitForEvent('download', { timeout: LONG }),
                                     page.getByRole('button', { name: 'Download log' }).click()]);
    assert.ok(fs.statSync(await log.path()).size > 0, 'an empty log');
    const [settings] = await Promise.all([page.waitForEvent('download', { timeout: LONG }),
                                          page.getByRole('button', { name: 'Back up settings' }).click()]);
    const backup = JSON.parse(fs.readFileSync(await settings.path(), 'utf8'));
    assert.equal(backup.format, 'zugripper-config');
    assert.equal(backup.settings.position_gains.kp, 400);

    // Bus: the decoded traffic, filtered and paused; the devices a scan finds.
    await page.getByRole('tab', { name: 'Bus' }).click();
    const rows = page.locator('#bus-table tr');
    await waitFor('decoded traffic', async () => (await rows.count()) > 10);
    await page.getByLabel('Filter').fill('0xCF');
    const lines = await rows.allTextContents();
    assert.ok(lines.length > 0 && lines.every((l) => l.includes('0xCF')), 'the filter let other lines through');
    await page.getByRole('button', { name: 'Pause' }).click();
    const paused = await rows.allTextContents();
    await page.waitForTimeout(500);
    assert.deepEqual(await rows.allTextContents(), paused, 'the table moved on while paused');
    await page.getByRole('button', { name: 'Resume' }).click();
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.getByRole('button', { name: 'Use device 5' }).waitFor({ timeout: LONG });
    await waitFor('bus figures', async () => (await page.locator('#bus-stats').textContent()).length > 0);
    await page.screenshot({ path: path.join(artifacts, 'dashboard-bus.png') });

    assert.deepEqual(page.errors, [], 'the page logged errors');
  } finally {
    await browser.close();
    const end = await dash.end();
    assert.equal(end.code, 130, 'the dashboard did not end as Ctrl-C ends it: ' + dash.stderr());
  }
});

// A request of the tool's own choosing, with the headers given (Host and Origin included).
function request(dash, pathName, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: dash.port, path: pathName, method, headers }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.setTimeout(LONG, () => req.destroy(new Error('no answer to ' + pathName)));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

test('other pages, other sites and lost pages cannot drive the gripper', { timeout: 180000 }, async () => {
  const dash = await startDashboard(['--rate', '200']);
  const browser = await launch();
  try {
    const host = `127.0.0.1:${dash.port}`;
    const command = JSON.stringify({ words: ['enable'] });
    const json = { 'Content-Type': 'application/json', Host: host };
    // No token, a wrong one, another site's page, a name pointed at this machine.
    const refused = [
      ['no token', '/api/command', { ...json }, 401],
      ['a wrong token', '/api/command', { ...json, 'X-Zu-Token': '0'.repeat(32) }, 401],
      ['a foreign Origin', '/api/command', { ...json, 'X-Zu-Token': dash.token, Origin: 'http://evil.example' }, 403],
      ['a rebinding Host', '/api/command', { ...json, 'X-Zu-Token': dash.token, Host: `evil.example:${dash.port}` }, 403],
      ['the page without its token', '/', { Host: host }, 401],
      ['the live connection without its token', '/api/events', { Host: host }, 401],
    ];
    for (const [name, where, headers, status] of refused) {
      const r = await request(dash, where, { method: where === '/api/command' ? 'POST' : 'GET', headers, body: where === '/api/command' ? command : undefined });
      assert.equal(r.status, status, name + ': ' + r.text);
    }

    // The first page controls; a second one watches and cannot send commands.
    const first = await openPage(browser, dash.url);
    const second = await openPage(browser, dash.url);
    await second.getByText(/watching: page \S+ controls/).waitFor({ timeout: LONG });
    assert.equal(await second.getByRole('button', { name: 'Move', exact: true }).isDisabled(), true);
    assert.equal(await second.getByRole('button', { name: 'Stop' }).isDisabled(), false);
    const watcherId = await second.evaluate(() => state.page);
    const r = await request(dash, '/api/command', { method: 'POST', body: command,
      headers: { ...json, 'X-Zu-Token': dash.token, 'X-Zu-Page': watcherId } });
    assert.equal(r.status, 403, r.text);

    // Malformed and damaged messages from the page in control: each answered with an error.
    const controllerId = await first.evaluate(() => state.page);
    const bodies = ['', '{', 'null', '[]', '{"words":[]}', '{"words":[7]}', '{"words":["move","99999"]}', '{"words":["move","-1"]}',
                    '{"words":["home","--value","3"]}', '{"words":["pid","set","speed","1","2"]}', '{"words":["decode","/etc/passwd"]}',
                    '{"words":["upgrade","/etc/passwd"]}', '{"words":["log","dump","/tmp/x"]}', '{"words":["move","1","--trace","/tmp/x"]}',
                    '\u0000\u00ff{"words"', '{"words":["' + 'x'.repeat(300) + '"]}'];
    for (let i = 0; i < 40; i++) bodies.push(Array.from({ length: 1 + (i * 37) % 90 }, (_, k) => String.fromCharCode((i * 131 + k * 17) % 127)).join(''));
    for (const body of bodies) {
      const a = await request(dash, '/api/command', { method: 'POST', body,
        headers: { ...json, 'X-Zu-Token': dash.token, 'X-Zu-Page': controllerId } });
      assert.ok(a.status >= 400 && a.status < 500, `${JSON.stringify(body)} answered ${a.status}`);
      assert.equal(JSON.parse(a.text).ok, false);
    }
    // A value out of range is the command line's own usage error.
    const usage = await request(dash, '/api/command', { method: 'POST', body: '{"words":["move","70000"]}',
      headers: { ...json, 'X-Zu-Token': dash.token, 'X-Zu-Page': controllerId } });
    assert.match(JSON.parse(usage.text).error.message, /POSITION/);

    // The controlling page goes away in the middle of its move: the tool stops the device.
    await first.getByRole('button', { name: 'Enable' }).click();
    await waitFor('enabled', async () => (await value(second, 'v-flags')).includes('enabled'));
    await move(first, 9500, 1000);
    await waitFor('the move under way', async () => (await value(second, 'v-state')) === 'moving');
    await first.context().close();
    await second.getByText(/watching: nobody controls/).waitFor({ timeout: LONG });
    await settled(second);
    const stoppedAt = await position(second);
    assert.ok(stoppedAt < 9000, `the device went on to ${stoppedAt}`);
    // Control can then be taken by the page that watched.
    await second.getByRole('button', { name: 'Take control' }).click();
    await second.getByText('this page controls the gripper').waitFor({ timeout: LONG });
    assert.deepEqual(second.errors, [], 'the watching page logged errors');
  } finally {
    await browser.close();
    await dash.end();
  }
});
