// The web console over HTTP: start-up, every refusal, the snapshot, the events of an unplug, and the
// changes it runs as jobs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chownSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { once } from 'node:events';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { change, events, hostPath, openStream, replacementScenario, request, run, runner, signalGroup, startServer, waitFor } from './server.mjs';

describe('quorctl serve over HTTP', () => {
  let s, early;
  const earlyMessages = [];
  before(async () => {
    s = await startServer(['--allow-sim-control']);
    // A stream from before anything happened: after its snapshot it must get events, not snapshots.
    early = events(s, (m) => { earlyMessages.push(m); return false; }, { timeout: 600000 });
    early.catch(() => {});
  });
  after(async () => { await s.stop(); });

  test('prints the address with the token first and writes the token file for its owner only', () => {
    assert.match(s.line, /^quorctl serve: http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32}$/);
    assert.equal(s.url.split('token=')[1], s.token);
    if (!runner) assert.equal(statSync(s.tokenFile).mode & 0o777, 0o600);
  });

  test('refuses what the guard refuses, with the status of each refusal', async () => {
    const json = { 'Content-Type': 'application/json', 'X-Quor-Request': '1' };
    const cases = [
      ['no token', 'GET', '/api/status', { auth: false }, 401],
      ['a wrong token', 'GET', '/api/status', { headers: { Authorization: `Bearer ${'0'.repeat(32)}` } }, 401],
      ['a wrong token in the address', 'GET', `/?token=${'1'.repeat(32)}`, { auth: false }, 401],
      ['another Host (DNS rebinding)', 'GET', '/api/status', { headers: { Host: `rebind.example:${s.port}` } }, 421],
      ['the right name on another port', 'GET', '/api/status', { headers: { Host: `localhost:${s.port + 1}` } }, 421],
      ['a change from another origin', 'POST', '/api/sim', { headers: { ...json, Origin: 'http://127.0.0.1:1' }, body: { command: 'status' } }, 403],
      ['a change without Origin', 'POST', '/api/sim', { headers: json, body: { command: 'status' } }, 403],
      ['a change without the marker', 'POST', '/api/sim',
        { headers: { Origin: s.origin, 'Content-Type': 'application/json' }, body: { command: 'status' } }, 403],
      ['a form post', 'POST', '/api/sim',
        { headers: { Origin: s.origin, 'X-Quor-Request': '1', 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'command=status' }, 400],
      ['a body that is not JSON', 'POST', '/api/volumes', { headers: { ...json, Origin: s.origin }, body: '{"level":' }, 400],
      ['an unknown level', 'POST', '/api/volumes', { headers: { ...json, Origin: s.origin }, body: { level: 'raid7', disks: [4, 5] } }, 400],
      ['a preflight', 'OPTIONS', '/api/volumes/2', { headers: { Origin: 'http://evil.example', 'Access-Control-Request-Method': 'DELETE' } }, 405],
      ['a delete with the wrong name', 'DELETE', '/api/volumes/2', { headers: { ...json, Origin: s.origin }, body: { confirm: 'mirror' } }, 409],
      ['a delete of what is not a volume', 'DELETE', '/api/volumes/4', { headers: { ...json, Origin: s.origin }, body: { confirm: 'SS512A7K3Q90' } }, 422],
      ['an action the object cannot take', 'POST', '/api/objects/6/actions/pass-through', { headers: { ...json, Origin: s.origin }, body: {} }, 409],
      ['a body beyond the limit', 'POST', '/api/sim', { headers: { ...json, Origin: s.origin }, body: JSON.stringify({ command: 'x'.repeat(20000) }) }, 413],
    ];
    for (const [what, method, target, options, status] of cases) {
      const r = await request(s, method, target, options);
      assert.equal(r.status, status, `${what}: ${r.json ? JSON.stringify(r.json.error) : r.text}`);
      assert.equal(r.headers['access-control-allow-origin'], undefined, what);
      if (r.json && status !== 413) assert.ok(r.json.error && r.json.error.message, what);
    }
    const unknown = await request(s, 'GET', '/api/objects/999');
    assert.equal(unknown.status, 404);
    assert.deepEqual(unknown.json.result, { code: 12, name: 'InvalidHandle' });
    const notConfirmed = await change(s, 'DELETE', '/api/volumes/2', { confirm: 'Stripe' });
    assert.equal(notConfirmed.json.error.kind, 'not-confirmed');
  });

  test('swaps the printed token for a strict cookie of a secret path, honoured on that path only', async () => {
    const r = await request(s, 'GET', `/?token=${s.token}`, { auth: false });
    assert.equal(r.status, 303);
    const pagePath = r.headers.location.slice(0, -1);
    assert.match(r.headers.location, /^\/[0-9a-f]{32}\/$/);
    assert.ok(!pagePath.includes(s.token));
    assert.equal(r.headers['set-cookie'][0], `quor_token=${s.token}; HttpOnly; SameSite=Strict; Path=${pagePath}`);
    const cookie = { Cookie: `theme=dark; quor_token=${s.token}` };
    for (const target of ['/', '/api/status', `${pagePath}0/api/status`]) {
      assert.equal((await request(s, 'GET', target, { auth: false, headers: cookie })).status, 401, target);
    }
    assert.equal((await request(s, 'GET', `${pagePath}/api/status`, { auth: false, headers: cookie })).status, 200);
    const page = await request(s, 'GET', `${pagePath}/`, { auth: false, headers: cookie });
    assert.equal(page.status, 200);
    assert.match(page.text, /<script src="app.js"/);
    assert.equal(page.headers['content-security-policy'],
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; frame-ancestors 'none'");
    assert.equal(page.headers['x-content-type-options'], 'nosniff');
    assert.equal(page.headers['referrer-policy'], 'no-referrer');
    assert.equal(page.headers['cache-control'], 'no-store');
  });

  test('answers the snapshot: every object, the check, the levels and the metrics', async () => {
    const objects = await request(s, 'GET', '/api/objects');
    assert.equal(objects.status, 200);
    assert.deepEqual(objects.json.result, { code: 0, name: 'Success' });
    const names = objects.json.objects.map((o) => o.name);
    for (const n of ['Array_0000', 'Mirror', 'Stripe', 'SS512A7K3Q90', 'HD1T7A90215', 'Port 7']) assert.ok(names.includes(n), n);
    const mirror = objects.json.objects.find((o) => o.name === 'Mirror');
    const shown = await request(s, 'GET', `/api/objects/${mirror.handle}`);
    assert.equal(shown.json.object.level_name, 'RAID 1');
    assert.deepEqual(shown.json.object.members.map((m) => m.name), ['HD1T7A90215', 'HD1T5B40388']);
    assert.ok('raw' in shown.json.object, 'the show fields');
    assert.deepEqual(shown.json.actions.map((a) => a.name), ['rename', 'use-disk', 'delete']);
    assert.equal((await request(s, 'GET', '/api/check')).json.check.ok, true);
    const levels = (await request(s, 'GET', '/api/levels')).json.levels;
    assert.equal(levels.find((l) => l.level === 'raid1').min_disks, 2);
    const metrics = await request(s, 'GET', '/metrics');
    assert.match(metrics.headers['content-type'], /^text\/plain; version=0\.0\.4/);
    assert.match(metrics.text, /^quor_object_health\{controller="e1d0:5a50",kind="volume",name="Mirror"\} 0$/m);
    assert.equal((await request(s, 'GET', '/metrics', { auth: false })).status, 401);
  });

  test('an unplug through the simulator gives the degraded and failed events', async () => {
    const seen = [];
    let snapshot = null;
    const done = events(s, (m) => {
      if (m.event === 'snapshot') {
        snapshot = m.data;
        change(s, 'POST', '/api/sim', { command: 'unplug 3' }).then((r) => assert.equal(r.status, 202));
        return false;
      }
      if (m.event === 'object') seen.push(`${m.data.event} ${m.data.object.name} ${m.data.was.state ?? ''}->${m.data.object.state}`);
      return seen.includes('state Mirror online->degraded') && seen.includes('state Stripe online->failed');
    });
    await done;
    assert.equal(snapshot.objects.length, 14);
    const check = (await request(s, 'GET', '/api/check')).json.check;
    assert.equal(check.ok, false);
    assert.deepEqual(check.problems.map((p) => `${p.name} ${p.state}`).sort(),
      ['Array_0000 degraded', 'HD1T7A90215 missing', 'Mirror degraded', 'Stripe failed']);
    const plug = await change(s, 'POST', '/api/sim', { command: 'plug 3' });
    assert.equal(plug.status, 202);
    await waitFor(() => earlyMessages.some((m) => m.event === 'object' && m.data.event === 'state' && m.data.object.name === 'Stripe'));
    early.close();
    assert.deepEqual(earlyMessages.filter((m) => m.event === 'snapshot').length, 1);
    assert.ok(earlyMessages.some((m) => m.event === 'job' && m.data.kind === 'sim'));
  });

  test('limits the event streams', async () => {
    // A stream whose reader left (the test before) frees its place within a second or two.
    const open = [];
    for (let i = 0; i < 4; i++) {
      open.push(await waitFor(async () => {
        const o = await openStream(s);
        if (o.status === 200) return o;
        o.close();
        return null;
      }, { timeout: 10000, every: 500 }));
    }
    const refused = await request(s, 'GET', '/api/events');
    assert.equal(refused.status, 503);
    for (const o of open) o.close();
  });

  test('every reading is a new generation, and the full records follow a change as the list does', async () => {
    const status = async () => (await request(s, 'GET', '/api/status')).json;
    const generation = (await status()).generation;
    await waitFor(async () => (await status()).generation > generation);  // a reading that found nothing new counts too
    const mirror = (await request(s, 'GET', '/api/objects')).json.objects.find((o) => o.name === 'Mirror');
    // The list and the full record of the volume, read after the same reading.
    const both = async () => {
      const listed = (await request(s, 'GET', '/api/objects')).json;
      const shown = (await request(s, 'GET', `/api/objects/${mirror.handle}`)).json.object;
      const again = (await request(s, 'GET', '/api/objects')).json;
      return again.generation === listed.generation ? { listed: listed.objects.find((o) => o.handle === mirror.handle), shown } : null;
    };
    const members = (o) => o.members.map((m) => `${m.name} ${m.state}`);
    assert.equal((await change(s, 'POST', '/api/sim', { command: 'unplug 3' })).status, 202);
    const unplugged = await waitFor(async () => { const b = await both(); return b && b.shown.state === 'degraded' ? b : null; });
    assert.equal(unplugged.listed.state, 'degraded');
    assert.ok(members(unplugged.shown).includes('HD1T7A90215 missing'), members(unplugged.shown).join());
    assert.ok('raw' in unplugged.shown);
    assert.equal((await change(s, 'POST', '/api/sim', { command: 'plug 3' })).status, 202);
    const plugged = await waitFor(async () => { const b = await both(); return b && b.listed.state !== 'degraded' ? b : null; });
    assert.equal(plugged.shown.state, plugged.listed.state);
    assert.deepEqual(members(plugged.shown), members(plugged.listed));
  });

  test('a second server on the same port does not start', async () => {
    const second = run(['serve', '--port', String(s.port), '--for', '5']);
    assert.equal(await second.exited, 6);
    assert.match(second.stderr(), /cannot listen on 127\.0\.0\.1:\d+/);
    const loud = run(['serve', '--bind', '0.0.0.0', '--for', '5']);
    assert.equal(await loud.exited, 2);
  });
});

describe('quorctl serve runs the changes it queues', () => {
  let s;
  before(async () => { s = await startServer(); });
  after(async () => { await s.stop(); });

  // Queues a change and waits for its job to end.
  async function job(method, target, body) {
    const r = await change(s, method, target, body);
    assert.equal(r.status, 202, r.text);
    let j;
    await waitFor(async () => {
      j = (await request(s, 'GET', `/api/jobs/${r.json.job.id}`)).json.job;
      return j.state !== 'queued' && j.state !== 'running';
    }, { timeout: 60000 });
    return j;
  }

  test('a failed job says what is wrong in the console\'s words, beside the code', async () => {
    const all = (await request(s, 'GET', '/api/objects')).json.objects;
    const disks = ['SS512A7K3Q90', 'HX3T0D2K1A7M55QW8R4Z'].map((n) => all.find((o) => o.name === n).handle);
    const taken = await job('POST', '/api/volumes', { level: 'raid1', disks, name: 'Mirror', check: true });
    assert.equal(taken.state, 'failed');
    assert.equal(taken.result.name, 'VolumeNameNotUnique');
    assert.equal(taken.message, 'checking Mirror failed: another volume has this name; choose one that is not taken');
  });

  test('a create is checked, made, renamed and deleted; a disk that is not there fails its job', async () => {
    const all = (await request(s, 'GET', '/api/objects')).json.objects;
    const disks = ['SS512A7K3Q90', 'HX3T0D2K1A7M55QW8R4Z'].map((n) => all.find((o) => o.name === n).handle);
    const checked = await job('POST', '/api/volumes', { level: 'raid1', disks, name: 'Web', check: true });
    assert.deepEqual([checked.state, checked.checked, checked.message], ['done', true, 'check passed: nothing was created or changed']);
    assert.equal(checked.corrections.strip_bytes, 32768);
    assert.ok(checked.corrections.size_bytes > 0);
    const created = await job('POST', '/api/volumes', { level: 'raid1', disks, name: 'Web' });
    assert.equal(created.state, 'done', created.message);
    assert.equal(created.target.name, 'Web');
    const renamed = await job('POST', `/api/objects/${created.target.handle}/actions/rename`, { name: 'Web2' });
    assert.deepEqual([renamed.state, renamed.message, renamed.object.name], ['done', 'changed', 'Web2']);
    const volume = renamed.target.handle;  // a change may give the volume a new handle
    const missing = await job('PATCH', `/api/volumes/${volume}`, { add: ['no-such-disk'] });
    assert.equal(missing.state, 'failed');
    assert.ok(missing.result.code !== 0 && missing.message);
    const deleted = await job('DELETE', `/api/volumes/${volume}`, { confirm: 'Web2' });
    assert.deepEqual([deleted.state, deleted.message], ['done', 'deleted Web2']);
  });
});

describe('the token file', () => {
  // Ends the run if it hangs (a pipe without a reader once blocked it after binding its port).
  async function exitOf(p) {
    let timer;
    const hang = new Promise((resolve) => { timer = setTimeout(() => resolve('hung'), 30000); });
    const code = await Promise.race([p.exited, hang]);
    clearTimeout(timer);
    if (code === 'hung') signalGroup(p, 'SIGKILL');
    return code;
  }

  test('is refused, before the port is bound, when the path is not a new file or a file of this user', { skip: runner !== '' }, async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'quor-token-'));
    const other = path.join(dir, 'other'), fifo = path.join(dir, 'fifo'), link = path.join(dir, 'link'), target = path.join(dir, 'target');
    writeFileSync(other, 'theirs\n', { mode: 0o644 });
    writeFileSync(target, 'kept\n', { mode: 0o644 });
    symlinkSync(target, link);
    execFileSync('mkfifo', [fifo]);
    const cases = [['a pipe without a reader', fifo, /not a regular file/], ['a link', link, /not a regular file/]];
    if (process.getuid() === 0) {
      chownSync(other, 65534, 65534);
      cases.push(["another user's file", other, /belongs to another user/]);
    }
    for (const [what, file, reason] of cases) {
      const p = run(['serve', '--port', '0', '--for', '30', '--token-file', file]);
      assert.equal(await exitOf(p), 6, what);
      assert.match(p.stderr(), reason, what);
      assert.doesNotMatch(p.stderr(), /quorctl serve: http/, what);
    }
    assert.equal(readFileSync(other, 'utf8'), 'theirs\n');
    assert.equal(readFileSync(target, 'utf8'), 'kept\n');
    rmSync(dir, { recursive: true, force: true });
  });

  test("replaces a file of this user's by a new owner-only one", async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'quor-token-'));
    const file = path.join(dir, 'token');
    writeFileSync(file, 'old\n', { mode: 0o644 });
    const before = statSync(file);
    const p = run(['serve', '--port', '0', '--for', '30', '--token-file', runner ? `Z:${file.replaceAll('/', '\\')}` : file]);
    try {
      const line = await p.first;
      assert.equal(readFileSync(file, 'utf8').trim(), line.trim().split('token=')[1]);
      if (!runner) {
        assert.equal(statSync(file).mode & 0o777, 0o600);
        assert.notEqual(statSync(file).ino, before.ino, 'written in place');
      }
    } finally {
      // At once after the address: the server stops cleanly, not by the signal's default.
      signalGroup(p, 'SIGTERM');
      const code = await p.exited;
      if (!runner) assert.equal(code, 0);
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('quorctl serve under slow, idle and oversized requests', () => {
  let s;
  before(async () => { s = await startServer(); });
  after(async () => { await s.stop(); });

  // A hang detector, not a timing claim: the answer must come at all while the others wait.
  function answered(promise, what) {
    let timer;
    const hang = new Promise((resolve, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within 5 s`)), 5000); });
    return Promise.race([promise, hang]).finally(() => clearTimeout(timer));
  }

  test('slow and idle connections are bounded and leave the token holder answered', async () => {
    const streams = [];
    for (let i = 0; i < 4; i++) streams.push(await openStream(s));
    assert.deepEqual(streams.map((o) => o.status), [200, 200, 200, 200]);
    const others = [];
    try {
      for (let i = 0; i < 200; i++) {
        const c = net.connect(s.port, '127.0.0.1');
        c.ended = false;
        c.on('error', () => {});
        c.on('close', () => { c.ended = true; });
        c.on('end', () => { c.ended = true; });
        c.slow = i % 2 === 1;
        // Half send the start of a request, then trickle a byte a second; half send nothing.
        if (c.slow) c.write(`GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\nX-`);
        others.push(c);
      }
      const trickle = setInterval(() => { for (const c of others) if (c.slow && !c.ended) c.write('a'); }, 1000);
      try {
        await Promise.all(others.map((c) => new Promise((resolve) => {
          if (c.ended || !c.connecting) resolve(); else { c.once('connect', resolve); c.once('close', resolve); }
        })));
        for (let i = 0; i < 5; i++) {
          const r = await answered(request(s, 'GET', '/api/status'), `request ${i}`);
          assert.equal(r.status, 200);
        }
        // One client address keeps at most 32 connections, the four streams among them.
        await waitFor(() => others.filter((c) => !c.ended).length <= 28, { timeout: 10000, every: 100 });
      } finally {
        clearInterval(trickle);
      }
    } finally {
      for (const c of others) c.destroy();
      for (const o of streams) o.close();
    }
  });

  test('a chunked body beyond the limit is refused while it is still being sent', async () => {
    const c = net.connect(s.port, '127.0.0.1');
    c.on('error', () => {});
    await once(c, 'connect');
    let answer = '';
    c.on('data', (d) => { answer += d; });
    const closed = new Promise((resolve) => c.once('close', resolve));
    c.write(`POST /api/volumes HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\nAuthorization: Bearer ${s.token}\r\nOrigin: ${s.origin}\r\n` +
      'X-Quor-Request: 1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n');
    // A valid JSON object, padded with spaces: a dry run, had the server taken it.
    const part = (text) => `${Buffer.byteLength(text).toString(16)}\r\n${text}\r\n`;
    c.write(part('{"level":"raid1","disks":[4,5],"check":true'));
    const padding = part(' '.repeat(64 * 1024));
    const limit = 64 * 1024 * 1024;
    let sent = 0;
    while (!answer && !c.destroyed && sent < limit) {
      if (!c.write(padding)) await Promise.race([new Promise((resolve) => c.once('drain', resolve)), closed]);
      sent += 64 * 1024;
      await new Promise((resolve) => setImmediate(resolve));  // a turn for the answer to be read
    }
    if (!answer && !c.destroyed) c.write(part('}') + '0\r\n\r\n');
    await answered(Promise.race([closed, waitFor(() => answer.includes('\r\n\r\n'), { every: 20 })]), 'the oversized body');
    c.destroy();
    assert.match(answer, /^HTTP\/1\.1 413 /);
    assert.ok(sent < limit, 'the server read the whole body before answering');
    const jobs = (await request(s, 'GET', '/api/jobs')).json.jobs;
    assert.equal(jobs.length, 0);
  });
});

describe('a failed change through the web', () => {
  let s;
  before(async () => { s = await startServer(['--allow-sim-control']); });
  after(async () => { await s.stop(); });

  test('says what it left changed and how to undo it, as the console does', async () => {
    const fault = await change(s, 'POST', '/api/sim', { command: 'fault {"kind": "claimFail", "port": 0}' });
    assert.equal(fault.status, 202, fault.text);
    const all = (await request(s, 'GET', '/api/objects')).json.objects;
    const disks = ['SS512A7K3Q90', 'HX3T0D2K1A7M55QW8R4Z'].map((n) => all.find((o) => o.name === n).handle);
    const r = await change(s, 'POST', '/api/volumes', { level: 'raid1', disks, name: 'D' });
    assert.equal(r.status, 202, r.text);
    let job;
    await waitFor(async () => {
      job = (await request(s, 'GET', `/api/jobs/${r.json.job.id}`)).json.job;
      return job.state !== 'queued' && job.state !== 'running';
    }, { timeout: 60000 });
    assert.equal(job.state, 'failed');
    assert.match(job.message, /^creating D failed/);
    assert.deepEqual(job.undo, ['quorctl disk HX3T0D2K1A7M55QW8R4Z pass-through']);
    assert.deepEqual(job.left_changed.map((c) => [c.object.name, c.was]), [['HX3T0D2K1A7M55QW8R4Z', { usage: 'pass-through' }]]);
  });
});

describe('a missing disk replaced through the web', () => {
  let s, dir, config;
  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'quor-replace-'));
    config = path.join(dir, 'monitor.toml');
    writeFileSync(config, `remind = "0"\n[history]\npath = "${hostPath(path.join(dir, 'history.db')).replaceAll('\\', '\\\\')}"\n`, { mode: 0o600 });
    s = await startServer(['--allow-sim-control', '--monitor-config', hostPath(config)], { scenario: replacementScenario() });
  });
  after(async () => {
    await s.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  async function job(r) {
    assert.equal(r.status, 202, r.text);
    let j;
    await waitFor(async () => {
      j = (await request(s, 'GET', `/api/jobs/${r.json.job.id}`)).json.job;
      return j.state !== 'queued' && j.state !== 'running';
    }, { timeout: 90000 });
    return j;
  }
  const replace = (body) => change(s, 'POST', '/api/volumes/2/replacement', body);

  test('offers the disks as replace does, and refuses what cannot work before and when the job runs', async () => {
    const healthy = await request(s, 'GET', '/api/volumes/2/replacement');
    assert.deepEqual([healthy.status, healthy.json.result.name], [422, 'VolumeNotModifiable']);
    assert.equal((await change(s, 'POST', '/api/sim', { command: 'unplug 3' })).status, 202);
    const offer = await waitFor(async () => {
      const r = await request(s, 'GET', '/api/volumes/2/replacement');
      return r.status === 200 && r.json.replacement;
    });
    assert.deepEqual(offer.candidates.map((c) => [c.name, c.refused || 'fits']),
      [['HX2T9C4E0017', 'fits'], ['HX3T0D2K1A7M55QW8R4Z', 'fits'],
        ['SS512A7K3Q90', 'it holds 476.9 GiB, less than the 931.5 GiB the member needs']]);
    assert.deepEqual([offer.missing, offer.recommended, offer.next], ['HD1T7A90215', 'HX2T9C4E0017', 'quorctl replace Mirror --with HX2T9C4E0017']);
    const objects = (await request(s, 'GET', '/api/objects')).json;
    assert.ok(objects.actions['2'].some((a) => a.name === 'replace' && a.enabled));

    const unconfirmed = await replace({ disk: 'HX2T9C4E0017' });
    assert.deepEqual([unconfirmed.status, unconfirmed.json.error.kind], [409, 'not-confirmed']);
    const small = await replace({ disk: 'SS512A7K3Q90', confirm: 'Mirror' });
    assert.deepEqual([small.status, small.json.result.name], [422, 'DiskTooSmall']);
    // The snapshot offers no member of Mirror's own array; the job judges such a disk itself.
    const member = await job(await replace({ disk: 'HD1T5B40388', confirm: 'Mirror' }));
    assert.deepEqual([member.state, member.result.name, member.message],
      ['failed', 'BadDiskSelection', 'HD1T5B40388 cannot take the place of HD1T7A90215: it is a member of Array_0000 already']);
    assert.equal((await request(s, 'GET', '/api/jobs')).json.jobs.filter((j) => j.kind === 'replace').length, 1);
  });

  test('the chosen disk rebuilds the mirror, the job follows it to online and the history keeps it', async () => {
    const done = await job(await replace({ disk: 'HX2T9C4E0017', confirm: 'Mirror' }));
    assert.deepEqual([done.state, done.message, done.object.state], ['done', 'Mirror is online', 'online'], done.message);
    const mirror = (await request(s, 'GET', '/api/objects')).json.objects.find((o) => o.name === 'Mirror');
    assert.ok(mirror.members.some((m) => m.name === 'HX2T9C4E0017'));
    const history = execFileSync(...(runner ? [runner, [process.env.QUORCTL, 'history', '--config', hostPath(config)]]
      : [process.env.QUORCTL, ['history', '--config', config]]), { encoding: 'utf8' });
    assert.match(history, /replace in Mirror: HD1T7A90215 -> HX2T9C4E0017, rebuilt in \d+ s \(web console\): Success \(by /);
  });
});

describe("a monitor's channels", () => {
  test('that cannot be known say why, as check does', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'quor-web-channels-'));
    const config = path.join(dir, 'monitor.toml');
    writeFileSync(config, '[[channel]]\nname = "a"\ntype = "pager"\n');
    const s = await startServer([], { env: { QUOR_MONITOR_CONFIG: hostPath(config) } });
    try {
      let snapshot = null;
      await events(s, (m) => { snapshot = m.data; return m.event === 'snapshot'; });
      assert.match(snapshot.alert_channels.error, /monitor\.toml:3: channel\[1\]\.type: takes mail, webhook, program or syslog/);
      assert.deepEqual(snapshot.alert_channels.channels, []);
    } finally {
      await s.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("secrets reach neither the snapshot nor any answer", async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'quor-web-secrets-'));
    const secrets = ['Bearer hook-token-93ab', 'mail-password-77c1', 'url-password-5d02'];
    const config = path.join(dir, 'monitor.toml');
    writeFileSync(config, `[history]\npath = '${hostPath(path.join(dir, 'history.db'))}'\n`
      + '[[channel]]\nname = "hook"\ntype = "webhook"\nurl = "https://hooks.example/x"\n'
      + `headers = { Authorization = "${secrets[0]}" }\n`
      + '[[channel]]\nname = "ops-mail"\ntype = "mail"\nurl = "smtps://quor:url-password-5d02@mail.example:465"\n'
      + `from = "quor@host.example"\nto = ["ops@example.com"]\nuser = "quor"\npassword = "${secrets[1]}"\n`, { mode: 0o600 });
    try {
      // Whether this server delivers through the channels (its own monitor) or a monitor of the
      // configuration check reads does.
      for (const [extra, monitor] of [[['--monitor-config', hostPath(config)], true], [[], false]]) {
        const s = await startServer(extra, { env: { QUOR_MONITOR_CONFIG: hostPath(config) } });
        try {
          let snapshot = null;
          await events(s, (m) => { snapshot = m.data; return m.event === 'snapshot'; });
          // The channels are there by name and type only.
          assert.equal(snapshot.alert_channels.monitor, monitor);
          assert.deepEqual(snapshot.alert_channels.channels.map((c) => [c.name, c.type, c.up]), [['hook', 'webhook', true], ['ops-mail', 'mail', true]]);
          const answers = [JSON.stringify(snapshot)];
          for (const target of ['/api/status', '/api/objects', '/api/check', '/api/jobs', '/metrics']) answers.push((await request(s, 'GET', target)).text);
          for (const text of answers) {
            for (const secret of secrets) assert.ok(!text.includes(secret), `${secret} reached an answer`);
            assert.ok(!text.includes('hooks.example') && !text.includes('mail.example'), 'a channel\'s address reached an answer');
          }
        } finally {
          await s.stop();
        }
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
