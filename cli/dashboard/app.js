// SPDX-License-Identifier: Apache-2.0
// The dashboard's page: the live status plots (dygraphs), the controls, tuning, maintenance and the
// bus view. Every command is sent as the words of the tool's own command line; the tool checks
// and runs it exactly as it would on the command line, and answers with its records.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const WINDOW_S = 10;          // the moving window of the live plots
const MAX_POINTS = 800;       // at most this many points a plot draws (about one per pixel)

const state = {
  page: null, controller: null, device: null, transport: '', virtual: false, rate: 0,
  samples: [],                // [t (s since t0), position, speed, current, target]
  t0: null, latest: null, stroke: null, fresh: false, running: null,
  busPaused: false, busLines: [], steps: [], stepShown: 0,
};

// What the test and docs/performance.md read: frames drawn, the lag of the plotted values.
window.zuPerf = { frames: 0, draws: 0, lagLastMs: null, lagMaxMs: 0, lagSumMs: 0, lagCount: 0, samples: 0 };

// ---- Talking to the tool ----------------------------------------------------------------------

function headers(extra) {
  return Object.assign({ 'X-Zu-Token': token, 'X-Zu-Page': state.page || '' }, extra || {});
}

async function post(path, body, type) {
  const res = await fetch(path, {
    method: 'POST', headers: headers({ 'Content-Type': type || 'application/json' }),
    body: type ? body : JSON.stringify(body || {}),
  });
  let answer;
  try { answer = await res.json(); } catch (e) { answer = { ok: false, error: { message: 'no answer (' + res.status + ')' } }; }
  answer.httpStatus = res.status;
  return answer;
}

function errorText(answer) {
  const e = answer.error || {};
  let text = e.attempted && e.attempted !== 'reading the command' ? e.attempted + ' failed: ' : '';
  text += e.message || 'failed';
  if (answer.usage) text += ' (usage: ' + answer.usage + ')';
  return text;
}

// Runs one command of the tool; confirms first where the tool asks for it. The answer, always.
async function run(words, opts) {
  opts = opts || {};
  say((opts.label || words.join(' ')) + '…');
  let answer = await post('/api/command', { words });
  if (answer.httpStatus === 409 && answer.confirm) {
    if (!confirm('On ' + state.transport + ' this will:\n- ' + answer.confirm.join('\n- ') + '\nGo ahead?')) {
      say('not confirmed: nothing was sent');
      return answer;
    }
    answer = await post('/api/command', { words, confirmed: true });
  }
  logAnswer(words, answer);
  return answer;
}

function say(text, bad) {
  const m = $('message');
  m.textContent = text;
  m.className = bad ? 'bad' : '';
}

function logAnswer(words, answer) {
  const entry = document.createElement('div');
  entry.className = answer.ok ? 'ok' : 'bad';
  const head = document.createElement('strong');
  head.textContent = '$ zugripper ' + words.map((w) => w.startsWith('/') ? '…' : w).join(' ');
  entry.appendChild(head);
  const body = document.createElement('span');
  body.textContent = answer.ok ? ' ok' + (answer.notes && answer.notes.length ? ' — ' + answer.notes.join('; ') : '')
                               : ' — ' + errorText(answer);
  entry.appendChild(body);
  const log = $('log');
  log.prepend(entry);
  while (log.childNodes.length > 30) log.removeChild(log.lastChild);
  say(answer.ok ? words[0] + (words[1] && !/^[-0-9/]/.test(words[1]) ? ' ' + words[1] : '') + ': done' : errorText(answer), !answer.ok);
}

// ---- The live connection ------------------------------------------------------------------------

function connect() {
  const events = new EventSource('/api/events?token=' + encodeURIComponent(token));
  events.addEventListener('hello', (e) => {
    const h = JSON.parse(e.data);
    if (h.page) state.page = h.page;
    state.clockWallMs = h.clock_wall_ms;
    state.device = h.device; state.transport = h.transport; state.virtual = h.virtual; state.rate = h.rate;
    state.running = h.running;
    if ('controller' in h) state.controller = h.controller;
    $('where').textContent = 'device ' + h.device + ' on ' + h.transport;
    $('rate').value = String(h.rate);
    $('link').textContent = 'live';
    $('link').className = 'pill good';
    showRole();
  });
  events.addEventListener('role', (e) => {
    const r = JSON.parse(e.data);
    state.controller = r.controller;
    showRole();
  });
  events.addEventListener('status', (e) => onStatus(JSON.parse(e.data)));
  events.addEventListener('progress', (e) => onProgress(JSON.parse(e.data)));
  events.addEventListener('running', (e) => { state.running = JSON.parse(e.data).command; showRole(); });
  events.addEventListener('done', (e) => {
    const d = JSON.parse(e.data);
    state.running = null;
    showRole();
    if (d.page !== state.page && !d.ok && d.message) say(d.command + ': ' + d.message, true);
  });
  events.addEventListener('note', (e) => {
    const n = JSON.parse(e.data);
    if (n.line) say(n.line);
  });
  events.addEventListener('bus', (e) => onBus(JSON.parse(e.data)));
  events.addEventListener('bus_stats', (e) => { $('bus-stats').textContent = JSON.parse(e.data).text; });
  events.onerror = () => {
    $('link').textContent = 'connection lost';
    $('link').className = 'pill bad';
  };
}

function showRole() {
  const mine = state.page && state.controller === state.page;
  $('role').textContent = mine ? 'this page controls the gripper'
    : state.controller ? 'watching: page ' + state.controller + ' controls' : 'watching: nobody controls';
  $('role').className = 'pill ' + (mine ? 'good' : 'watch');
  $('take-control').hidden = mine || !!state.controller;
  for (const el of document.querySelectorAll('.needs-control')) el.disabled = !mine;
  $('cancel').disabled = !mine || !state.running;
}

// ---- Live status ----------------------------------------------------------------------------------

function onStatus(batch) {
  const s = batch.status;
  state.latest = s;
  if (batch.stroke) setStroke(batch.stroke);
  for (const row of batch.samples) {
    const [ms, position, speed, current, code, flags] = row;
    const wallMs = state.clockWallMs + ms;
    if (state.t0 === null) state.t0 = wallMs;
    state.samples.push([(wallMs - state.t0) / 1000, position, speed, current, s.target, wallMs, code, flags]);
  }
  window.zuPerf.samples += batch.samples.length;
  // The moving window, and a little before it.
  const newest = state.samples.length ? state.samples[state.samples.length - 1][0] : 0;
  let drop = 0;
  while (drop < state.samples.length && state.samples[drop][0] < newest - WINDOW_S - 1) drop++;
  if (drop) state.samples.splice(0, drop);
  state.fresh = true;
  $('v-state').textContent = s.state;
  $('v-flags').textContent = s.flags.length ? s.flags.join(', ') : 'none';
  $('v-position').textContent = s.position;
  $('v-position').dataset.value = s.position;
  $('v-target').textContent = s.target;
  $('v-speed').textContent = s.speed + ' counts/s';
  $('v-current').textContent = s.current + ' mA';
  $('v-fault').textContent = s.fault === 0 ? 'none' : '0x' + s.fault.toString(16).padStart(2, '0').toUpperCase();
  $('v-temperature').textContent = s.temperature_c.toFixed(1) + ' °C';
  $('v-voltage').textContent = s.voltage_v.toFixed(1) + ' V';
  $('v-rate').textContent = batch.measured_hz + ' /s';
}

function setStroke(stroke) {
  if (stroke === state.stroke) return;
  state.stroke = stroke;
  for (const id of ['move-slider', 'move-target']) $(id).max = String(stroke);
  $('stroke').textContent = 'stroke 0 to ' + stroke;
}

const plots = {};

function makePlots() {
  const common = {
    legend: 'always', labelsSeparateLines: false, drawPoints: false, strokeWidth: 1.5,
    xlabel: 's', axisLabelWidth: 60, yLabelWidth: 16,
    axes: { x: { valueFormatter: (v) => v.toFixed(3) + ' s' } }, animatedZooms: false,
  };
  const empty = [[0, null, null]];
  plots.position = new Dygraph($('plot-position'), empty, Object.assign({}, common,
    { labels: ['t', 'position', 'target'], ylabel: 'counts', colors: ['#1f5fbf', '#999'] }));
  plots.speed = new Dygraph($('plot-speed'), [[0, null]], Object.assign({}, common,
    { labels: ['t', 'speed'], ylabel: 'counts/s', colors: ['#2a8a3a'] }));
  plots.current = new Dygraph($('plot-current'), [[0, null]], Object.assign({}, common,
    { labels: ['t', 'current'], ylabel: 'mA', colors: ['#c0392b'] }));
  // The state's code (idle 0, moving 1, holding 2, homing 3, fault 4, braked 5) and the flag bits
  // (enabled 1, homed 2, target reached 4, fault pending 8), as steps.
  const STATES = ['idle', 'moving', 'holding', 'homing', 'fault', 'braked'];
  const FLAGS = ['enabled', 'homed', 'reached', 'fault'];
  plots.state = new Dygraph($('plot-state'), [[0, null, null]], Object.assign({}, common, {
    labels: ['t', 'state', 'flags'], stepPlot: true, ylabel: 'state, flags', colors: ['#6a3d9a', '#e67e22'],
    valueRange: [-0.5, 15.5],
    series: {
      state: { valueFormatter: (v) => STATES[v] || String(v) },
      flags: { valueFormatter: (v) => FLAGS.filter((_, i) => v & (1 << i)).join(' ') || 'none' },
    },
  }));
  plots.step = new Dygraph($('plot-step'), [[0, null]], Object.assign({}, common,
    { labels: ['ms', 'position'], xlabel: 'ms since the move', ylabel: 'counts',
      axes: { x: { valueFormatter: (v) => v.toFixed(1) + ' ms' } } }));
}

// One redraw per animation frame at most, and only when something new came.
function frame() {
  window.zuPerf.frames++;
  if (state.fresh && !$('view-live').hidden && plots.position) {
    state.fresh = false;
    const n = state.samples.length;
    const stride = Math.max(1, Math.ceil(n / MAX_POINTS));
    const pos = [], speed = [], current = [], st = [];
    const add = (r) => {
      pos.push([r[0], r[1], r[4]]); speed.push([r[0], r[2]]); current.push([r[0], r[3]]); st.push([r[0], r[6], r[7]]);
    };
    for (let i = 0; i < n; i += stride) add(state.samples[i]);
    if (n && (n - 1) % stride) add(state.samples[n - 1]);
    if (n) {
      const newest = state.samples[n - 1][0];
      const win = [Math.max(0, newest - WINDOW_S), Math.max(newest, WINDOW_S)];
      plots.position.updateOptions({ file: pos, dateWindow: win });
      plots.speed.updateOptions({ file: speed, dateWindow: win });
      plots.current.updateOptions({ file: current, dateWindow: win });
      plots.state.updateOptions({ file: st, dateWindow: win });
      const lag = Date.now() - state.samples[n - 1][5];
      const p = window.zuPerf;
      p.draws++; p.lagLastMs = lag; p.lagMaxMs = Math.max(p.lagMaxMs, lag); p.lagSumMs += lag; p.lagCount++;
      $('plot-position').dataset.lastPosition = state.samples[n - 1][1];
    }
  }
  requestAnimationFrame(frame);
}

// ---- Controls -------------------------------------------------------------------------------------

function moveWords() {
  return ['move', $('move-target').value, '--speed', $('move-speed').value, '--force', $('move-force').value];
}

async function stop() {
  say('stopping…');
  const answer = await post('/api/stop');
  logAnswer(['stop'], answer);
}

// ---- Tuning ---------------------------------------------------------------------------------------

const LOOPS = ['position', 'speed', 'current'];

function gainsTable() {
  const body = $('gains').tBodies[0];
  for (const loop of LOOPS) {
    const tr = document.createElement('tr');
    tr.innerHTML = '<th scope="row"></th><td></td><td></td><td></td><td></td>';
    tr.cells[0].textContent = loop;
    for (const [i, k] of ['kp', 'ki', 'kd'].entries()) {
      const input = document.createElement('input');
      Object.assign(input, { type: 'number', min: 0, max: 65535, id: `gain-${loop}-${k}`, className: 'needs-control' });
      input.setAttribute('aria-label', `${loop} ${k}`);
      tr.cells[i + 1].appendChild(input);
    }
    const write = document.createElement('button');
    write.textContent = 'Write ' + loop;
    write.className = 'needs-control';
    write.addEventListener('click', () => run(['pid', 'set', loop].concat(['kp', 'ki', 'kd'].map((k) => $(`gain-${loop}-${k}`).value))));
    tr.cells[4].appendChild(write);
    body.appendChild(tr);
  }
}

async function readGains() {
  const answer = await run(['pid', 'get']);
  if (!answer.ok) return;
  const r = answer.records[0] || {};
  for (const loop of LOOPS)
    if (r[loop]) for (const k of ['kp', 'ki', 'kd']) $(`gain-${loop}-${k}`).value = r[loop][k];
}

function ms(v) { return v === null || v === undefined ? '–' : v.toFixed(1) + ' ms'; }

async function runStep() {
  const gains = LOOPS.map((l) => l[0] + ' ' + ['kp', 'ki', 'kd'].map((k) => $(`gain-${l}-${k}`).value || '?').join('/')).join(', ');
  const answer = await run(['pid', 'step', $('step-target').value, '--speed', $('step-speed').value,
                            '--duration', $('step-duration').value]);
  if (!answer.ok) return;
  const r = answer.records[0];
  state.steps.push({ record: r, samples: answer.samples, gains });
  const tr = document.createElement('tr');
  const n = state.steps.length;
  tr.dataset.step = n;
  const cells = [n, gains, r.start + ' → ' + r.target, ms(r.rise_time_ms), r.overshoot_percent.toFixed(1) + ' %',
                 ms(r.settling_time_ms), r.final_position, r.peak_current_ma + ' mA'];
  for (const c of cells) { const td = document.createElement('td'); td.textContent = c; tr.appendChild(td); }
  tr.cells[3].dataset.value = r.rise_time_ms === null ? '' : r.rise_time_ms;
  tr.cells[4].dataset.value = r.overshoot_percent;
  tr.cells[5].dataset.value = r.settling_time_ms === null ? '' : r.settling_time_ms;
  const td = document.createElement('td');
  const box = document.createElement('input');
  Object.assign(box, { type: 'checkbox', checked: true });
  box.setAttribute('aria-label', 'show step ' + n);
  box.addEventListener('change', drawSteps);
  td.appendChild(box);
  tr.appendChild(td);
  $('steps').tBodies[0].appendChild(tr);
  drawSteps();
}

// The steps whose box is ticked, on one time axis since each move, for comparison.
function drawSteps() {
  const rows = [...$('steps').tBodies[0].rows];
  const shown = state.steps.filter((s, i) => rows[i] && rows[i].cells[8].firstChild.checked);
  if (!shown.length) return;
  const times = new Set();
  for (const s of shown) for (const p of s.samples) times.add(p[0]);
  const sorted = [...times].sort((a, b) => a - b);
  const index = new Map(sorted.map((t, i) => [t, i]));
  const data = sorted.map((t) => [t].concat(shown.map(() => null)));
  shown.forEach((s, k) => { for (const p of s.samples) data[index.get(p[0])][k + 1] = p[1]; });
  const labels = ['ms'].concat(shown.map((s) => 'step ' + (state.steps.indexOf(s) + 1)));
  plots.step.updateOptions({ file: data, labels, connectSeparatedPoints: true });
}

// ---- Maintenance ----------------------------------------------------------------------------------

async function uploadFile(input) {
  const file = input.files[0];
  if (!file) { say('choose a file first', true); return null; }
  // The name goes with it, so that what the tool says about the file names the file chosen.
  const answer = await post('/api/upload?name=' + encodeURIComponent(file.name), await file.arrayBuffer(),
                            'application/octet-stream');
  if (!answer.ok) { say(errorText(answer), true); return null; }
  return answer.upload;
}

function onProgress(p) {
  if (p.command !== 'upgrade') return;
  const percent = p.total ? Math.floor((p.done * 100) / p.total) : 100;
  $('upgrade-progress').value = percent;
  $('upgrade-progress').setAttribute('aria-valuenow', String(percent));
  $('upgrade-state').textContent = percent + ' % (' + p.done + ' of ' + p.total + ' bytes)';
}

async function upgrade() {
  const upload = await uploadFile($('image'));
  if (!upload) return;
  $('upgrade-progress').value = 0;
  $('upgrade-state').textContent = 'starting…';
  const answer = await run(['upgrade', upload], { label: 'upgrade ' + $('image').files[0].name });
  if (answer.ok) {
    const r = answer.records[0] || {};
    $('upgrade-progress').value = 100;
    $('upgrade-state').textContent = '100 %: the device ' + (r.verdict || 'accepted') + ' the image';
  } else {
    $('upgrade-state').textContent = errorText(answer);
  }
}

function saveDownload(answer) {
  const a = document.createElement('a');
  a.href = answer.download;
  a.download = answer.file_name;
  document.body.appendChild(a);
  a.click();
  a.remove();
}

async function downloadCommand(words) {
  const answer = await run(words);
  if (answer.ok && answer.download) saveDownload(answer);
  return answer;
}

async function restore() {
  const upload = await uploadFile($('settings-file'));
  if (!upload) return;
  const words = ['config', 'restore', upload];
  if ($('restore-save').checked) words.push('--save');
  const answer = await run(words, { label: 'config restore' });
  $('settings-out').textContent = answer.ok ? JSON.stringify(answer.records[0], null, 1) : errorText(answer);
}

// Identity and rates: asked on the page for every device, and again by the tool on a real interface.
async function confirmed(words, what) {
  if (!confirm(what + '\nGo ahead?')) { say('not confirmed: nothing was sent'); return; }
  await run(words);
}

// ---- Bus --------------------------------------------------------------------------------------------

function onBus(batch) {
  if (state.busPaused) return;
  for (const line of batch.lines) state.busLines.push(line);
  if (state.busLines.length > 500) state.busLines.splice(0, state.busLines.length - 500);
  if (!$('view-bus').hidden) drawBus();
}

function drawBus() {
  const filter = $('bus-filter').value.trim().toLowerCase();
  const body = $('bus-table').tBodies[0];
  const rows = [];
  for (let i = state.busLines.length - 1; i >= 0 && rows.length < 200; i--)
    if (!filter || state.busLines[i].toLowerCase().includes(filter)) rows.push(state.busLines[i]);
  body.replaceChildren(...rows.map((line) => {
    const tr = document.createElement('tr');
    const td = document.createElement('td');
    td.textContent = line;
    tr.appendChild(td);
    return tr;
  }));
}

async function scan() {
  const answer = await run(['scan']);
  if (!answer.ok) return;
  const list = $('devices');
  list.replaceChildren();
  for (const d of (answer.records[0] || {}).devices || []) {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.textContent = 'Use device ' + d.device;
    b.className = 'needs-control';
    b.addEventListener('click', async () => {
      const a = await post('/api/device', { device: d.device });
      logAnswer(['--device', String(d.device)], a);
    });
    li.append(b, ' ' + (d.firmware || '') + ' ' + (d.serial_code || ''));
    list.appendChild(li);
  }
}

// ---- Wiring -----------------------------------------------------------------------------------------

function showView(name) {
  for (const tab of document.querySelectorAll('[role=tab]')) {
    const on = tab.id === 'tab-' + name;
    tab.setAttribute('aria-selected', String(on));
    $(tab.getAttribute('aria-controls')).hidden = !on;
  }
  if (name === 'live') state.fresh = true;
  if (name === 'bus') drawBus();
  if (name === 'tuning' && plots.step) plots.step.resize();
  if (name === 'live') for (const p of [plots.position, plots.speed, plots.current, plots.state]) p && p.resize();
}

function wire() {
  for (const tab of document.querySelectorAll('[role=tab]')) tab.addEventListener('click', () => showView(tab.id.slice(4)));
  $('stop').addEventListener('click', stop);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') { e.preventDefault(); stop(); } });
  $('take-control').addEventListener('click', async () => {
    const a = await post('/api/control');
    if (a.ok === false) say(errorText(a), true);
  });
  $('enable').addEventListener('click', () => run(['enable']));
  $('disable').addEventListener('click', () => run(['disable']));
  $('home').addEventListener('click', () => run(['home']));
  $('brake-release').addEventListener('click', () => run(['brake-release']));
  $('clear-fault').addEventListener('click', () => run(['clear-fault']));
  $('move').addEventListener('click', () => run(moveWords()));
  $('move-slider').addEventListener('input', () => { $('move-target').value = $('move-slider').value; });
  $('move-target').addEventListener('input', () => { $('move-slider').value = $('move-target').value; });
  $('rate').addEventListener('change', () => run(['set-rate', '--update', $('rate').value]));
  $('read-gains').addEventListener('click', readGains);
  $('save').addEventListener('click', () => run(['save']));
  $('run-step').addEventListener('click', runStep);
  $('info').addEventListener('click', async () => {
    const a = await run(['info']);
    $('info-out').textContent = a.ok ? JSON.stringify(a.records[0], null, 1) : errorText(a);
  });
  $('upgrade').addEventListener('click', upgrade);
  $('cancel').addEventListener('click', async () => { const a = await post('/api/cancel'); if (a.cancelled) say('cancelling ' + a.cancelled); });
  $('log-dump').addEventListener('click', () => downloadCommand(['log', 'dump']));
  $('config-dump').addEventListener('click', () => downloadCommand(['config', 'dump']));
  $('config-restore').addEventListener('click', restore);
  $('set-id').addEventListener('click', () => confirmed(['set-id', $('new-id').value, '--key', $('id-key').value],
    'Device ' + state.device + ' will answer as ' + $('new-id').value + ' from now on.'));
  $('set-canfd').addEventListener('click', () => confirmed(['set-rate', '--canfd', $('canfd-nominal').value + ',' + $('canfd-data').value],
    'The CAN FD rates of device ' + state.device + ' change; it may not be reached at the present rates any more.'));
  $('set-rs485').addEventListener('click', () => confirmed(['set-rate', '--rs485', $('rs485').value],
    'The RS-485 rate of device ' + state.device + ' changes.'));
  $('bus-pause').addEventListener('click', () => {
    state.busPaused = !state.busPaused;
    $('bus-pause').setAttribute('aria-pressed', String(state.busPaused));
    $('bus-pause').textContent = state.busPaused ? 'Resume' : 'Pause';
  });
  $('bus-filter').addEventListener('input', drawBus);
  $('scan').addEventListener('click', scan);
}

window.addEventListener('DOMContentLoaded', () => {
  gainsTable();
  wire();
  makePlots();
  showRole();
  connect();
  requestAnimationFrame(frame);
});
