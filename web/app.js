// The web console's page: one live view of the controller, fed by the server's event stream.
// Device texts come from the drives and are inserted only as text, never as markup.
'use strict';

// The page's limits, named once.
const kRecentEvents = 50;     // lines in the event list (the server's snapshot holds as many)
const kShownJobs = 20;        // jobs in the list, newest first
const kRefreshDelayMs = 150;  // an object event's actions and check are read this long after it, once per burst
const kNameLength = 16;       // the longest volume name the driver takes
const kTitle = 'Storage — quorctl';

const state = {
  system: null, objects: [], actions: {}, check: null, jobs: new Map(), log: [], levels: [],
  server: {}, drawer: null, waiting: new Map(), channels: null,
};

const $ = (id) => document.getElementById(id);

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'className') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

function size(bytes) {
  if (bytes === null || bytes === undefined) return '-';
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB'];
  let v = bytes, u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  return u === 0 ? `${v} B` : `${(Math.round(v * 10) / 10).toFixed(1)} ${units[u]}`;
}

function duration(seconds) {
  if (seconds === null || seconds === undefined) return '';
  if (seconds < 60) return `${seconds} s left`;
  const m = Math.floor(seconds / 60);
  return m < 60 ? `${m} min ${seconds % 60} s left` : `${Math.floor(m / 60)} h ${m % 60} min left`;
}

const word = (o) => String(o.state || '').split(' ')[0];
const byHandle = (h) => state.objects.find((o) => o.handle === h);
// An object whose state could not be read grades as critical, as the console's check does.
const healthRank = { ok: 0, warning: 1, critical: 2, unknown: 2 };
const counted = (n, thing) => `${n} ${thing}${n === 1 ? '' : 's'}`;

// The state, and the reason for a health that is not ok as text beside it.
function badge(o) {
  return [el('span', { className: `badge ${o.health}` }, o.state),
    o.health_reason ? el('span', { className: 'reason' }, o.health_reason) : null];
}

function nameButton(o) {
  return el('button', { type: 'button', className: 'link', 'data-open': o.handle, onclick: () => openDrawer(o.handle) }, o.name);
}

// ---- Rendering ------------------------------------------------------------------------------

function renderHeader() {
  const dl = $('controller');
  dl.replaceChildren();
  const s = state.system;
  if (s) {
    const hex = (n) => Number(n).toString(16).toUpperCase().padStart(4, '0');
    const version = (v) => (v || []).join('.');
    for (const [k, v] of [['Controller', `${hex(s.pci.vendor_id)}:${hex(s.pci.device_id)} (${s.mode.toUpperCase()} mode)`],
      ['RAID driver', version(s.versions.raid_driver)], ['Library', version(s.versions.library)],
      ['Ports', s.port_count]]) {
      dl.append(el('div', {}, el('dt', {}, k), el('dd', {}, v)));
    }
  }
  let worst = 'ok';
  for (const o of state.objects) if (healthRank[o.health] > healthRank[worst]) worst = o.health === 'unknown' ? 'critical' : o.health;
  if (state.check && state.check.error) worst = 'critical';
  if (worst === 'ok' && channelProblems().length) worst = 'warning';
  const w = $('worst');
  w.className = `badge ${worst}`;
  w.textContent = worst === 'ok' ? 'all healthy' : worst;
  document.title = worst === 'ok' ? kTitle : `Storage: ${worst} — quorctl`;
}

// The alert channels that are failing, or cannot be known, as check reports them: warnings.
function channelProblems() {
  const ch = state.channels;
  if (!ch) return [];
  const list = [];
  if (ch.error) list.push({ kind: 'monitor', name: '', state: 'unknown', health: 'warning', health_reason: `the monitor's alert channels are unknown: ${ch.error}` });
  for (const c of ch.channels) {
    if (!c.up) list.push({ kind: 'channel', name: c.name, state: 'failing', health: 'warning', health_reason: `alert channel ${c.name} failing: ${c.answer || ''}` });
  }
  return list;
}

function renderAlert() {
  const c = state.check;
  const box = $('alert');
  const channels = channelProblems();
  if ((!c || c.ok) && !channels.length) { box.hidden = true; return; }
  const problems = [...(c && !c.ok ? c.problems : []), ...channels];
  const error = c && !c.ok ? c.error : null;
  const missing = state.objects.filter((o) => word(o) === 'missing').length;
  const critical = problems.some((p) => p.health === 'critical') || error;
  box.className = critical ? 'alert' : 'alert warning';
  const parts = [];
  if (missing) parts.push(`${missing} disk${missing === 1 ? ' is' : 's are'} missing`);
  for (const p of problems) if (p.kind === 'volume') parts.push(`${p.name} ${word(p)}`);
  if (error) parts.push(error.message);
  for (const p of channels) parts.push(p.health_reason);
  $('alert-title').textContent = parts.length ? parts.join('; ') : counted(problems.length, 'problem');
  $('alert-list').replaceChildren(...problems.map((p) =>
    el('li', {}, `${p.kind}${p.name ? ` ${p.name}` : ''}: ${p.state}`, p.health_reason ? ` — ${p.health_reason}` : '')));
  box.hidden = false;
}

function progressCell(o) {
  const w = word(o);
  if (w !== 'migrating' && w !== 'rebuilding') return el('td', {}, '-');
  const p = typeof o.progress_percent === 'number' ? o.progress_percent : 0;
  return el('td', {}, el('progress', { max: 100, value: p, 'aria-label': `${o.name} ${w}` }), ` ${p.toFixed(1)} %`,
    el('span', { className: 'rate' }, ` (${rateText(o)})`));
}

// The console measures every rebuild and migration, a job's or not: "4.7 GiB/s, 2 min 3 s left".
function rateText(o) {
  if (typeof o.rate_bytes_per_second !== 'number' || typeof o.seconds_left !== 'number') return 'measuring';
  return `${size(Math.round(o.rate_bytes_per_second))}/s, ${duration(o.seconds_left)}`;
}

// A port with the name of its bay beside it; a missing disk's last port, when it is known.
const withSlot = (port, slot) => (slot ? `${port} (${slot})` : port);
function memberPlace(m) {
  if (m.port !== null && m.port !== undefined && m.port >= 0) return withSlot(`Port ${m.port}`, m.disk && m.disk.slot);
  const seen = m.disk && m.disk.last_seen;
  return seen ? `last seen on ${withSlot(seen.port, seen.slot)}` : '-';
}

// The Replace button beside a degraded volume's state, when a disk may take the missing one's place.
function replaceButton(v) {
  const a = (state.actions[String(v.handle)] || []).find((x) => x.name === 'replace');
  if (!a || !a.enabled) return null;
  return el('button', { type: 'button', className: 'replace', 'data-replace': v.handle, 'aria-label': `Replace the missing disk of ${v.name}`,
    onclick: () => openReplace(v) }, 'Replace…');
}

function renderArrays() {
  const box = $('arrays');
  const arrays = state.objects.filter((o) => o.kind === 'array');
  if (!arrays.length) { box.replaceChildren(el('p', { className: 'muted' }, 'No arrays.')); return; }
  box.replaceChildren(...arrays.map((a) => {
    const children = (kind) => state.objects.filter((o) => o.kind === kind && o.parent && o.parent.handle === a.handle);
    const volumes = children('volume');
    // The array's own member list keeps a missing disk in view, with the role it had.
    const members = (a.members || []).map((m) => ({ ...m, disk: byHandle(m.handle) }));
    return el('div', { className: 'array', 'data-handle': a.handle, 'data-name': a.name },
      el('div', { className: 'head' }, el('h3', {}, nameButton(a)), badge(a),
        el('span', { className: 'muted' }, `${counted(a.disk_count, 'disk')}, ${counted(a.volume_count, 'volume')}, ${size(a.free_bytes_per_member)} free on each member`)),
      el('h4', {}, 'Volumes'),
      el('div', { className: 'scroll' }, el('table', { className: 'volumes' },
        el('thead', {}, el('tr', {}, ['Name', 'Level', 'Size', 'Strip', 'State', 'Progress'].map((t) => el('th', {}, t)))),
        el('tbody', {}, volumes.map((v) => el('tr', { 'data-handle': v.handle, 'data-name': v.name },
          el('td', {}, nameButton(v)), el('td', {}, v.level_name || v.level), el('td', {}, size(v.size_bytes)), el('td', {}, size(v.strip_bytes)),
          el('td', {}, badge(v), replaceButton(v)), progressCell(v)))))),
      el('h4', {}, 'Member disks'),
      el('div', { className: 'scroll' }, el('table', { className: 'members' },
        el('thead', {}, el('tr', {}, ['Serial', 'Port', 'Model', 'Role', 'State'].map((t) => el('th', {}, t)))),
        el('tbody', {}, members.map((m) => el('tr', { 'data-handle': m.handle, 'data-name': m.name },
          el('td', {}, m.disk ? nameButton(m.disk) : m.name), el('td', {}, memberPlace(m)),
          el('td', {}, (m.disk && (m.disk.model || (m.disk.last_seen && m.disk.last_seen.model))) || '-'), el('td', {}, m.role),
          el('td', {}, m.disk ? badge(m.disk) : el('span', { className: 'badge critical' }, m.state))))))));
  }));
}

function renderDevices() {
  const inArrays = new Set();
  for (const a of state.objects) if (a.kind === 'array') for (const m of a.members || []) inArrays.add(m.handle);
  const rows = state.objects.filter((o) => o.kind !== 'array' && o.kind !== 'volume' && !inArrays.has(o.handle));
  $('devices').tBodies[0].replaceChildren(...rows.map((o) => {
    // The bay's name beside the port, where the configuration names one.
    let port = o.port ? withSlot(o.port.name, o.slot) : '-';
    if (o.kind === 'port') {
      const f = o.flags || [];
      const held = (o.devices || []).map((d) => d.name).join(', ');
      port = [o.slot ? `slot ${o.slot}` : null, held ? `holds ${held}` : 'empty', f.includes('external') ? 'external' : null,
        f.includes('hot-plug') ? 'hot-plug' : null].filter(Boolean).join(', ');
    }
    return el('tr', { 'data-handle': o.handle, 'data-name': o.name },
      el('td', {}, nameButton(o)), el('td', {}, o.kind === 'atapi' ? 'optical' : o.kind), el('td', {}, badge(o)),
      el('td', {}, o.usage || '-'), el('td', {}, port), el('td', {}, o.model || '-'), el('td', {}, size(o.size_bytes)));
  }));
}

function jobLabel(j) {
  const what = { create: 'Create', modify: 'Change', delete: 'Delete', action: 'Action', sim: 'Simulator', replace: 'Replace a disk in' }[j.kind] || j.kind;
  const target = j.target ? ` ${j.target.name}` : j.request && j.request.name ? ` ${j.request.name}` : '';
  return `#${j.id} ${what}${target}`;
}

// What a job that did not succeed says: the server's sentence, its code only beside it.
// What a failed change left changed, and the console's commands that undo it.
function leftText(j) {
  const changed = (j.left_changed || []).map((c) => {
    const was = c.was || {};
    const how = Object.keys(was).map((k) => `${k} ${was[k]} → ${c.object[k]}`).join(', ');
    return `${c.object.kind} ${c.object.name} ${how || c.event}`;
  });
  return [changed.length ? ` Left changed: ${changed.join('; ')}.` : '',
    (j.undo || []).length ? ` To undo: ${j.undo.join('; ')}` : ''].join('');
}

function failureText(j) {
  const code = j.result && j.result.code ? j.result.name : '';
  if (!j.message) return (code ? `failed: ${code}` : 'failed') + leftText(j);
  return (code ? `${j.message} (${code})` : j.message) + leftText(j);
}

function renderJobs() {
  const jobs = [...state.jobs.values()].filter((j) => j.kind !== 'sim').sort((a, b) => b.id - a.id).slice(0, kShownJobs);
  $('jobs-empty').hidden = jobs.length > 0;
  $('jobs').replaceChildren(...jobs.map((j) => el('li', { 'data-job': j.id, 'data-state': j.state },
    `${jobLabel(j)}: ${j.state}`, j.checked ? ' (check only)' : '',
    j.state === 'running' && j.percent !== null ? [' ', el('progress', { max: 100, value: j.percent, 'aria-label': jobLabel(j) }),
      ` ${Number(j.percent).toFixed(1)} %`, j.seconds_left !== null ? `, ${duration(j.seconds_left)}` : ''] : '',
    j.state === 'done' ? ' 100 %' : '',
    j.state === 'done' && j.message ? ` — ${j.message}` : '',
    j.state !== 'done' && j.state !== 'running' && j.state !== 'queued' ? ` — ${failureText(j)}` : '')));
}

// A line's time as the server wrote it (its local time, as this machine's): the clock alone for
// today, with the date for another day.
function timeText(iso) {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})/.exec(iso || '');
  if (!m) return iso || '';
  const d = new Date();
  const today = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  return m[1] === today ? m[2] : `${m[1]} ${m[2]}`;
}

// The history's alerts, resolutions and actions say themselves; an object event names its object
// and its change.
function describeEvent(e) {
  const time = timeText(e.time);
  if (e.event === 'alert') return `${time} alert (${e.severity}): ${e.text}`;
  if (e.event === 'resolved') return `${time} ${e.text}`;
  if (e.event === 'action') return `${time} action: ${e.text}`;
  const o = e.object;
  const was = e.was || {};
  let change = e.text || e.event;
  if (e.event === 'state') change = `${was.state} → ${o.state}`;
  else if (e.event === 'health') change = `health ${was.health} → ${o.health}${o.health_reason ? ` (${o.health_reason})` : ''}`;
  else if (e.event === 'renamed') change = `renamed from ${was.name}`;
  else if (e.event === 'progress') {
    change = typeof o.progress_percent === 'number' ? `progress ${o.progress_percent.toFixed(1)} %` : 'progress';
    if (typeof o.seconds_left === 'number') change += `, ${duration(o.seconds_left)}`;
  } else if (e.event === 'usage' && !e.text) change = `usage ${was.usage} → ${o.usage}`;
  return `${time} ${o.kind} ${o.name}: ${change}`;
}

function renderLog() {
  $('log-empty').hidden = state.log.length > 0;
  $('log').replaceChildren(...state.log.slice().reverse().map((e) => el('li', { 'data-event': e.event, className: e.earlier ? 'earlier' : null },
    e.earlier ? el('span', { className: 'tag' }, 'before this server started') : null, describeEvent(e))));
}

// The alert channels: this server's monitor's, or those of the configuration check reads.
function renderChannels() {
  const ch = state.channels;
  const note = $('channels-note');
  const rows = ch ? ch.channels : [];
  $('channels-table-box').hidden = rows.length === 0;
  if (!ch) {
    note.textContent = '';
  } else if (ch.error) {
    note.textContent = `The alert channels cannot be known: ${ch.error}`;
  } else if (!rows.length) {
    note.textContent = `No alerts are configured${ch.config ? ` (${ch.config} names no channel)` : ''}. To have them, name channels in the monitor's configuration and start this server with --monitor-config FILE, or run quorctl monitor as a service.`;
  } else {
    note.textContent = ch.monitor ? `Delivered by this server's monitor (${ch.config || 'no configuration file'}).`
      : `Delivered by the monitor of ${ch.config}, not by this server.`;
  }
  $('channels-table').tBodies[0].replaceChildren(...rows.map((c) => el('tr', { 'data-channel': c.name },
    el('td', {}, c.name), el('td', {}, c.type),
    el('td', {}, el('span', { className: `badge ${c.up ? 'ok' : 'warning'}` }, c.up ? (c.last_attempt ? 'up' : 'not tried yet') : 'failing')),
    el('td', {}, String(c.failures_in_a_row)), el('td', { className: 'answer' }, c.answer || '-'), el('td', {}, c.last_attempt ? timeText(c.last_attempt) : '-'),
    el('td', {}, String(c.delivered)), el('td', {}, String(c.failed)))));
}

function fieldText(v) {
  if (v === null || v === undefined) return '-';
  if (Array.isArray(v)) return v.length ? v.map(fieldText).join(', ') : '-';
  if (typeof v === 'object') return 'name' in v && 'handle' in v ? `${v.name} (handle ${v.handle})` : JSON.stringify(v);
  return String(v);
}

function renderDrawer() {
  const d = state.drawer;
  const box = $('drawer');
  if (!d) { box.hidden = true; return; }
  const o = d.object;
  box.hidden = false;
  $('drawer-title').textContent = `${o.kind} ${o.name}`;
  renderDrawerFields(o);
  renderDrawerActions(o);
}

function renderDrawerFields(o) {
  const fields = [];
  for (const [k, v] of Object.entries(o)) {
    if (k === 'smart_attributes' && Array.isArray(v)) {
      fields.push(['SMART', v.length ? v.map((a) => `${a.name}: ${a.current}/${a.worst} raw ${a.raw}`).join('; ') : '-']);
    } else if (k === 'raw' && v && typeof v === 'object') {
      for (const [rk, rv] of Object.entries(v)) fields.push([`raw ${rk}`, fieldText(rv)]);
    } else {
      fields.push([k.replaceAll('_', ' '), fieldText(v)]);
    }
  }
  // Rebuilt only when a value changed, so that a selection in them survives the live events.
  const key = JSON.stringify(fields);
  if (state.drawer.fieldsKey === key) return;
  state.drawer.fieldsKey = key;
  $('drawer-fields').replaceChildren(...fields.flatMap(([k, v]) => [el('dt', {}, k), el('dd', {}, v)]));
}

function freeDisks() {
  return state.objects.filter((x) => (x.usage === 'pass-through' || x.usage === 'claimed') && word(x) === 'online');
}

// The controls are built again only when the object's actions (or the disks they offer) changed:
// live events come about once a second during a rebuild or a migration, and a rebuild would take
// what the user is typing and their focus. When they must be built again, what the user typed and
// the control they were on carry over.
function renderDrawerActions(o) {
  const actions = state.actions[String(o.handle)] || [];
  const free = actions.some((a) => a.takes === 'disk') ? freeDisks() : [];
  const key = JSON.stringify([o.handle, actions, free.map((x) => [x.handle, x.name, x.model, x.kind])]);
  const box = $('drawer-actions');
  if (state.drawer.actionsKey === key) {
    // A rename elsewhere shows in the field unless the user has typed in it.
    for (const input of box.querySelectorAll('[data-input="name"]')) if (!input.dataset.edited && input.value !== o.name) input.value = o.name;
    return;
  }
  const sameObject = state.drawer.actionsHandle === o.handle;
  state.drawer.actionsKey = key;
  state.drawer.actionsHandle = o.handle;
  const typed = new Map();
  let focused = null;
  if (sameObject) {
    for (const input of box.querySelectorAll('[data-input]')) if (input.dataset.edited) typed.set(input.closest('[data-action]').dataset.action, input.value);
    const active = document.activeElement;
    if (active && box.contains(active) && active.closest('[data-action]')) focused = { action: active.closest('[data-action]').dataset.action, tag: active.tagName };
  }
  box.replaceChildren(...actions.map((a) => {
    const row = el('div', { className: 'action', 'data-action': a.name });
    const extra = [];
    const edited = (e) => { e.target.dataset.edited = '1'; };
    if (a.takes === 'name') {
      const input = el('input', { 'aria-label': 'New name', maxlength: kNameLength, value: o.name, 'data-input': 'name', oninput: edited });
      if (typed.has(a.name)) { input.value = typed.get(a.name); input.dataset.edited = '1'; }
      extra.push(input);
    }
    if (a.takes === 'disk') {
      const select = el('select', { 'aria-label': 'Disk', 'data-input': 'disk', onchange: edited },
        free.map((x) => el('option', { value: x.handle }, `${x.name} (${x.model || x.kind})`)));
      if (typed.has(a.name) && free.some((x) => String(x.handle) === typed.get(a.name))) { select.value = typed.get(a.name); select.dataset.edited = '1'; }
      extra.push(select);
    }
    // The object as the drawer shows it when the button is pressed, not as it was when built.
    const button = el('button', { type: 'button', className: a.name === 'delete' ? 'danger' : null, disabled: !a.enabled,
      'aria-describedby': a.reason ? `reason-${a.name}` : null, onclick: () => runAction(state.drawer.object, a, row) }, a.label);
    row.append(...extra, button);
    if (a.reason) row.append(el('span', { className: 'reason', id: `reason-${a.name}` }, a.reason));
    return row;
  }));
  if (!actions.length) box.replaceChildren(el('p', { className: 'muted' }, 'No actions for this object.'));
  if (focused) {
    const again = [...box.querySelectorAll(`[data-action="${CSS.escape(focused.action)}"] *`)].find((n) => n.tagName === focused.tag);
    if (again && !again.disabled) again.focus();
  }
}

// The tables are drawn again on every change: the keyboard stays on the same button of the same table.
function tableFocus() {
  const a = document.activeElement;
  const table = a && a.closest('#arrays, #devices');
  if (!table) return null;
  const key = ['open', 'replace'].find((k) => a.dataset[k] !== undefined);
  return key ? `#${table.id} [data-${key}="${CSS.escape(a.dataset[key])}"]` : null;
}

function render() {
  const focused = tableFocus();
  renderHeader(); renderAlert(); renderArrays(); renderDevices(); renderJobs(); renderLog(); renderReplaceProgress(); renderChannels();
  if (focused && !document.querySelector('dialog[open]') && document.activeElement === document.body) {
    const again = document.querySelector(focused);
    if (again) again.focus();
  }
  if (state.drawer) {
    const now = byHandle(state.drawer.object.handle);
    if (!now) closeDrawer();
    else if (!state.drawer.detailed) state.drawer.object = now;
    renderDrawer();
  }
}

// ---- Talking to the server ------------------------------------------------------------------

async function api(method, path, body) {
  const init = { method, headers: {}, credentials: 'same-origin' };
  if (method !== 'GET') {
    init.headers['Content-Type'] = 'application/json';
    init.headers['X-Quor-Request'] = '1';
    init.body = JSON.stringify(body || {});
  }
  let res;
  try {
    // Relative: the page and its API live under the page's own secret path.
    res = await fetch(`.${path}`, init);
  } catch (e) {
    return { status: 0, doc: { error: { message: 'the server does not answer' } } };
  }
  let doc = null;
  try { doc = await res.json(); } catch (e) { doc = null; }
  return { status: res.status, doc };
}

// A job's end, through the event stream.
function awaitJob(id) {
  const j = state.jobs.get(id);
  if (j && jobStep(j) === 2) return Promise.resolve(j);
  return new Promise((resolve) => state.waiting.set(id, resolve));
}

// A job's state only moves forward, and its reports come two ways: the stream, and the reply to the
// request that queued it, which may arrive after the stream told the job's end. The newest is kept.
const jobStep = (j) => ({ queued: 0, running: 1 }[j.state] ?? 2);

function jobUpdated(job) {
  const known = state.jobs.get(job.id);
  if (known && (jobStep(job) < jobStep(known) || jobStep(known) === 2)) return;
  state.jobs.set(job.id, job);
  if (jobStep(job) === 2 && state.waiting.has(job.id)) {
    state.waiting.get(job.id)(job);
    state.waiting.delete(job.id);
  }
}

const errorText = (r) => (r.doc && r.doc.error ? r.doc.error.message : `HTTP ${r.status}`);

async function submit(method, path, body) {
  const r = await api(method, path, body);
  if (r.status !== 202) return { error: errorText(r), field: r.doc && r.doc.error ? r.doc.error.field : undefined };
  jobUpdated(r.doc.job);
  renderJobs();
  return { job: await awaitJob(r.doc.job.id) };
}

let refreshTimer = null;
function refreshSoon() {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(async () => {
    const [objects, check] = await Promise.all([api('GET', '/api/objects'), api('GET', '/api/check')]);
    if (objects.status === 200) { state.objects = objects.doc.objects; state.actions = objects.doc.actions; }
    if (check.status === 200) state.check = check.doc.check;
    if (state.drawer && state.drawer.detailed) await loadDetail(state.drawer.object.handle);
    render();
  }, kRefreshDelayMs);
}

function connect() {
  const live = $('live');
  const source = new EventSource('./api/events');
  // "live" only once the snapshot is on the page: the stream's opening alone shows nothing yet.
  source.addEventListener('error', () => { live.textContent = 'reconnecting…'; live.className = 'live down'; });
  source.addEventListener('snapshot', (m) => {
    const s = JSON.parse(m.data);
    Object.assign(state, { system: s.system, objects: s.objects, actions: s.actions, check: s.check, server: s.server,
      channels: s.alert_channels });
    state.log = s.recent_events.slice(-kRecentEvents);
    for (const j of s.jobs) jobUpdated(j);
    render();
    live.textContent = 'live'; live.className = 'live up';
  });
  source.addEventListener('object', (m) => {
    const e = JSON.parse(m.data);
    const i = state.objects.findIndex((o) => o.handle === e.object.handle);
    if (e.event === 'removed') { if (i >= 0) state.objects.splice(i, 1); }
    else if (i >= 0) state.objects[i] = e.object;
    else state.objects.push(e.object);
    state.log.push(e);
    if (state.log.length > kRecentEvents) state.log.shift();
    render();
    refreshSoon();  // the actions and the check that go with the new state
  });
  source.addEventListener('job', (m) => { jobUpdated(JSON.parse(m.data)); render(); });
  // Alerts, resolutions and actions the monitor's history gained, and the channels' health.
  source.addEventListener('history', (m) => {
    state.log.push(JSON.parse(m.data));
    if (state.log.length > kRecentEvents) state.log.shift();
    renderLog();
  });
  source.addEventListener('channels', (m) => { state.channels = JSON.parse(m.data); render(); });
}

// ---- The drawer and its actions -------------------------------------------------------------

async function loadDetail(handle) {
  const r = await api('GET', `/api/objects/${handle}`);
  if (r.status === 200 && state.drawer && state.drawer.object.handle === handle) {
    state.drawer.object = r.doc.object;
    state.drawer.detailed = true;
    state.actions[String(handle)] = r.doc.actions;
  }
}

async function openDrawer(handle) {
  const o = byHandle(handle);
  if (!o) return;
  state.drawer = { object: o, detailed: false, opener: document.activeElement };
  $('drawer-message').textContent = '';
  renderDrawer();
  $('drawer').focus();
  await loadDetail(handle);
  renderDrawer();
}

function closeDrawer() {
  const opener = state.drawer && state.drawer.opener;
  state.drawer = null;
  $('drawer').hidden = true;
  if (opener && document.contains(opener)) opener.focus();
}

async function runAction(o, a, row) {
  if (a.name === 'delete') { openDelete(o); return; }
  if (a.name === 'replace') { openReplace(o); return; }
  const body = {};
  const input = row.querySelector('[data-input]');
  if (input && input.dataset.input === 'name') body.name = input.value;
  if (input && input.dataset.input === 'disk') body.disk = Number(input.value);
  $('drawer-message').textContent = `${a.label}…`;
  const r = await submit('POST', `/api/objects/${o.handle}/actions/${a.name}`, body);
  $('drawer-message').textContent = r.error ? r.error : `${a.label}: ${r.job.state === 'done' ? r.job.message : failureText(r.job)}`;
}

// ---- Delete ---------------------------------------------------------------------------------

let deleting = null;
function openDelete(o) {
  deleting = o;
  $('delete-name').textContent = o.name;
  $('delete-confirm').value = '';
  $('delete-submit').disabled = true;
  $('delete-result').textContent = '';
  $('delete-dialog').showModal();
  $('delete-confirm').focus();
}

function wireDelete() {
  $('delete-confirm').addEventListener('input', () => {
    $('delete-submit').disabled = !deleting || $('delete-confirm').value !== deleting.name;
  });
  $('delete-cancel').addEventListener('click', () => $('delete-dialog').close());
  $('delete-submit').addEventListener('click', async () => {
    $('delete-submit').disabled = true;
    $('delete-result').textContent = 'deleting…';
    const r = await submit('DELETE', `/api/volumes/${deleting.handle}`, { confirm: $('delete-confirm').value });
    if (r.error || r.job.state !== 'done') {
      $('delete-result').textContent = r.error || failureText(r.job);
      $('delete-result').className = 'error';
      return;
    }
    $('delete-dialog').close();
    closeDrawer();
  });
}

// ---- Replace a missing disk -----------------------------------------------------------------

// The dialog's volume, the disks the server offers for it and, once queued, the job that follows
// the rebuild. Closing the dialog ends only the following on the page: the rebuild goes on.
let replacing = null;

function candidateText(c) {
  return `${c.name} — ${c.model || 'unknown model'}, ${size(c.size_bytes)}, ${withSlot(c.port, c.slot)}`;
}

async function openReplace(v) {
  replacing = { handle: v.handle, name: v.name, offer: null, job: null, opener: document.activeElement };
  $('replace-title').textContent = `Replace a disk in ${v.name}`;
  $('replace-gone').textContent = 'Looking for the disks that may take its place…';
  for (const id of ['replace-choice', 'replace-refused-box', 'replace-confirm-box']) $(id).hidden = true;
  $('replace-next').textContent = '';
  $('replace-confirm').value = '';
  $('replace-confirm').disabled = false;
  $('replace-progress').replaceChildren();
  $('replace-progress').className = '';
  $('replace-submit').disabled = true;
  $('replace-submit').hidden = false;
  $('replace-dialog').showModal();
  const r = await api('GET', `/api/volumes/${v.handle}/replacement`);
  if (!replacing || replacing.handle !== v.handle) return;
  if (r.status !== 200) {
    $('replace-gone').textContent = errorText(r);
    $('replace-submit').hidden = true;
    $('replace-cancel').focus();
    return;
  }
  const offer = replacing.offer = r.doc.replacement;
  $('replace-gone').textContent = `${offer.gone || offer.missing} is gone; a disk that takes its place needs at least ${size(offer.need_bytes)}.`;
  const fits = offer.candidates.filter((c) => !c.refused), refused = offer.candidates.filter((c) => c.refused);
  $('replace-candidates').replaceChildren(...fits.map((c) => el('label', {},
    el('input', { type: 'radio', name: 'replace-disk', value: c.handle, checked: c.name === offer.recommended }),
    el('span', {}, `${candidateText(c)}, its data ${c.data_lost ? 'is lost' : 'is kept (a spare)'}`,
      c.name === offer.recommended ? el('strong', {}, ' — recommended') : null))));
  $('replace-choice').hidden = !fits.length;
  $('replace-refused').replaceChildren(...refused.map((c) => el('li', {}, `${candidateText(c)}: ${c.refused}`)));
  $('replace-refused-box').hidden = !refused.length;
  $('replace-next').textContent = fits.length ? '' : `No disk here can take its place: ${offer.next}.`;
  $('replace-submit').hidden = !fits.length;
  replaceChosen();
  const first = $('replace-candidates').querySelector('input:checked') || $('replace-cancel');
  first.focus();
}

function chosenCandidate() {
  const input = $('replace-candidates').querySelector('input:checked');
  return input && replacing && replacing.offer ? replacing.offer.candidates.find((c) => String(c.handle) === input.value) : null;
}

function replaceChosen() {
  const c = chosenCandidate();
  const lost = Boolean(c && c.data_lost);
  $('replace-confirm-box').hidden = !lost;
  if (c) $('replace-lost').textContent = `${c.name} (${size(c.size_bytes)}, ${c.model || 'unknown model'})`;
  $('replace-name').textContent = replacing ? replacing.name : '';
  $('replace-submit').className = lost ? 'danger' : '';
  $('replace-submit').disabled = !c || Boolean(replacing.job) || (lost && $('replace-confirm').value !== replacing.name);
}

async function replaceRun() {
  const c = chosenCandidate();
  if (!c) return;
  $('replace-submit').disabled = true;
  const r = await api('POST', `/api/volumes/${replacing.handle}/replacement`, { disk: c.handle, confirm: $('replace-confirm').value });
  if (r.status !== 202) {
    $('replace-progress').className = 'error';
    $('replace-progress').textContent = errorText(r);
    replaceChosen();
    return;
  }
  jobUpdated(r.doc.job);
  replacing.job = r.doc.job.id;
  for (const input of $('replace-form').querySelectorAll('input')) input.disabled = true;
  $('replace-submit').hidden = true;
  render();
}

// The rebuild as the stream shows the volume: progress, and rate and time left once measured.
function renderReplaceProgress() {
  if (!replacing || !replacing.job) return;
  const box = $('replace-progress');
  const job = state.jobs.get(replacing.job);
  const v = byHandle(replacing.handle);
  const name = v ? v.name : replacing.name;
  if (!job) return;
  box.className = job.state === 'failed' ? 'error' : '';
  if (job.state === 'done') { box.textContent = `${name} is ${v ? word(v) : 'online'}`; return; }
  if (job.state === 'failed') { box.textContent = failureText(job); return; }
  if (!v || word(v) !== 'rebuilding') { box.textContent = `${name}: waiting for the driver to start the rebuild…`; return; }
  const p = typeof v.progress_percent === 'number' ? v.progress_percent : 0;
  const rate = typeof v.rate_bytes_per_second === 'number' ? v.rate_bytes_per_second : null;
  const left = typeof v.seconds_left === 'number' ? v.seconds_left : null;
  const speed = rate !== null && left !== null ? `${size(rate)}/s, ${duration(Math.round(left))}` : 'measuring';
  box.replaceChildren(`Rebuilding ${name}: `, el('progress', { max: 100, value: p, 'aria-label': `${name} rebuilding` }),
    ` ${p.toFixed(1)} % (${speed})`);
}

// Back to where the dialog was opened from; that button may have been drawn again meanwhile.
function replaceClosed() {
  const was = replacing;
  replacing = null;
  if (!was) return;
  const back = [was.opener, document.querySelector(`[data-replace="${was.handle}"]`),
    document.querySelector('#drawer-actions [data-action="replace"] button'), document.querySelector(`button[data-open="${was.handle}"]`)]
    .find((n) => n && document.contains(n) && !n.disabled && !n.closest('[hidden]'));
  if (back) back.focus();
}

function wireReplace() {
  $('replace-candidates').addEventListener('change', replaceChosen);
  $('replace-confirm').addEventListener('input', replaceChosen);
  $('replace-submit').addEventListener('click', replaceRun);
  $('replace-cancel').addEventListener('click', () => $('replace-dialog').close());
  $('replace-dialog').addEventListener('close', replaceClosed);
}

// ---- Create ---------------------------------------------------------------------------------

function levelChosen() { return state.levels.find((l) => l.level === $('create-level').value); }

function defaultName() {
  for (let n = 0; ; n++) {
    const name = `Volume_${String(n).padStart(4, '0')}`;
    if (!state.objects.some((o) => o.name === name)) return name;
  }
}

function eligibleDisks() {
  return state.objects.filter((o) => (o.kind === 'disk' || o.kind === 'raid-disk') && (o.usage === 'pass-through' || o.usage === 'claimed') && word(o) === 'online');
}

function createRequest(check) {
  const disks = [...document.querySelectorAll('#create-disks input:checked')].map((i) => Number(i.value));
  const body = { level: $('create-level').value, disks, name: $('create-name').value, check };
  // As the console's --size: the server reads the text.
  const sizeText = $('create-size').value.trim();
  if (sizeText) body.size = sizeText;
  const level = levelChosen();
  if (level && level.flags.includes('strip-choice') && $('create-strip').value) body.strip_kb = Number($('create-strip').value) / 1024;
  if ($('create-from').value) body.from = Number($('create-from').value);
  return body;
}

function createChanged() {
  $('create-submit').disabled = true;
  const level = levelChosen();
  const count = document.querySelectorAll('#create-disks input:checked').length;
  let hint = '';
  if (level) {
    hint = `${level.level_name}: ${level.min_disks} to ${level.max_disks} disks`;
    if (count && (count < level.min_disks || count > level.max_disks)) hint += ` — ${count} chosen`;
    const strips = level.flags.includes('strip-choice');
    $('create-strip-label').hidden = !strips;
    if (strips && $('create-strip').dataset.level !== level.level) {
      $('create-strip').replaceChildren(...level.strip_bytes.map((b) => el('option', { value: b, selected: b === level.default_strip_bytes }, size(b))));
      $('create-strip').dataset.level = level.level;
    }
  }
  $('create-level-hint').textContent = hint;
  const from = $('create-from');
  const keep = from.value;
  from.replaceChildren(el('option', { value: '' }, 'no disk (start empty)'),
    ...[...document.querySelectorAll('#create-disks input:checked')].map((i) => el('option', { value: i.value, selected: i.value === keep }, byHandle(Number(i.value)).name)));
  $('create-result').textContent = '';
}

async function openCreate() {
  if (!state.levels.length) {
    const r = await api('GET', '/api/levels');
    if (r.status === 200) state.levels = r.doc.levels.filter((l) => l.supported);
  }
  const words = { raid0: 'stripe, no redundancy', raid1: 'mirror', raid10: 'striped mirrors',
    raid1e: 'mirrored stripes over an odd count', raid5: 'striped with parity' };
  $('create-level').replaceChildren(...state.levels.map((l) => el('option', { value: l.level, selected: l.level === 'raid1' },
    words[l.level] ? `${l.level_name} — ${words[l.level]}` : l.level_name)));
  $('create-disks').replaceChildren(...eligibleDisks().map((d) => el('label', {},
    el('input', { type: 'checkbox', value: d.handle, name: 'disk' }), `${d.name} — ${d.model || ''} ${size(d.size_bytes)} (${d.usage}${d.port ? `, ${d.port.name}` : ''})`)));
  if (!eligibleDisks().length) $('create-disks').replaceChildren(el('p', { className: 'muted' }, 'No disk outside an array is present.'));
  $('create-name').value = defaultName();
  $('create-size').value = '';
  sizeChanged();
  $('create-strip').dataset.level = '';
  createChanged();
  $('create-dialog').showModal();
  $('create-level').focus();
}

// What the size field will be read as, shown before anything is sent; the server's reading (the
// console's) decides, and says what is wrong beside the field.
const kSizeUnits = { '': 1, m: 1, mib: 1, mb: 1, g: 1024, gib: 1024, gb: 1024, t: 1048576, tib: 1048576, tb: 1048576 };
function sizeShown(text) {
  const t = text.trim();
  if (!t || t.toLowerCase() === 'max') return 'the largest the disks allow';
  const m = /^(\d+)(?:\.(\d{1,6}))?([a-z]*)$/i.exec(t);
  const factor = m ? kSizeUnits[m[3].toLowerCase()] : undefined;
  if (!factor) return '';
  const mb = Number(m[1]) * factor + Math.floor((Number(m[2] || 0) * factor) / 10 ** (m[2] || '').length);
  return mb > 0 ? `= ${size(mb * 1048576)}` : '';
}

function sizeChanged() {
  const input = $('create-size');
  $('create-size-shown').textContent = sizeShown(input.value) || '100G, 1.5T, 500M; MiB without a unit; empty or max for the largest the disks allow';
  $('create-size-error').textContent = '';
  input.removeAttribute('aria-invalid');
}

async function createRun(check) {
  const out = $('create-result');
  out.className = '';
  out.textContent = check ? 'checking…' : 'creating…';
  $('create-check').disabled = true;
  $('create-submit').disabled = true;
  const r = await submit('POST', '/api/volumes', createRequest(check));
  $('create-check').disabled = false;
  if (r.field === 'size') {
    out.textContent = '';
    $('create-size-error').textContent = r.error;
    $('create-size').setAttribute('aria-invalid', 'true');
    $('create-size').focus();
    return;
  }
  if (r.error || r.job.state !== 'done') {
    out.className = 'error';
    out.textContent = r.error || failureText(r.job);
    return;
  }
  const c = r.job.corrections || {};
  if (check) {
    out.textContent = `Check passed: size ${size(c.size_bytes)}${sizeShown($('create-size').value).startsWith('=') ? '' : ' (the largest the disks allow)'}, strip ${size(c.strip_bytes)}. Nothing was created yet.`;
    $('create-submit').disabled = false;
  } else {
    $('create-dialog').close();
  }
}

function wireCreate() {
  $('create-open').addEventListener('click', openCreate);
  $('create-cancel').addEventListener('click', () => $('create-dialog').close());
  $('create-form').addEventListener('change', (e) => { if (e.target.id !== 'create-from') createChanged(); else $('create-submit').disabled = true; });
  $('create-form').addEventListener('input', (e) => { if (e.target.tagName === 'INPUT' && e.target.type !== 'checkbox') $('create-submit').disabled = true; });
  $('create-size').addEventListener('input', sizeChanged);
  $('create-check').addEventListener('click', () => createRun(true));
  $('create-submit').addEventListener('click', () => createRun(false));
}

document.addEventListener('DOMContentLoaded', () => {
  $('create-name').maxLength = kNameLength;
  $('drawer-close').addEventListener('click', closeDrawer);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && state.drawer && !document.querySelector('dialog[open]')) closeDrawer(); });
  wireCreate();
  wireDelete();
  wireReplace();
  connect();
});
