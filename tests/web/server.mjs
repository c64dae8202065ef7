// Starts `quorctl serve` (the host program, or quorctl.exe under the build's wine-run) on a free
// port with a token file, and speaks HTTP to it with any headers (Host included).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const program = process.env.QUORCTL;
export const runner = process.env.QUORCTL_RUNNER || '';
if (!program) throw new Error('QUORCTL names the quorctl program to test');

// A path as the program sees it (Wine maps the Unix root to drive Z:).
export const hostPath = (p) => (runner ? `Z:${p.replaceAll('/', '\\')}` : p);

export function run(args, { env = {} } = {}) {
  const command = runner ? [runner, program] : [program];
  const child = spawn(command[0], [...command.slice(1), ...args],
    { detached: true, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const lines = readline.createInterface({ input: child.stdout });
  const first = new Promise((resolve, reject) => {
    lines.once('line', resolve);
    exited.then((code) => reject(new Error(`quorctl exited ${code} before its first line: ${stderr}`)));
    setTimeout(() => reject(new Error('no first line within 60 s')), 60000).unref();
  });
  first.catch(() => {});  // a run that is not a server has no first line to wait for
  return { child, exited, first, stderr: () => stderr };
}

// Signals the run's process group while its leader runs. Once the leader has exited its id is
// free, and on a busy machine it soon leads another group: a test's or the test runner's own.
export function signalGroup(p, name) {
  if (p.child.exitCode !== null || p.child.signalCode !== null) return;
  try { process.kill(-p.child.pid, name); } catch (e) { /* gone already */ }
}

// scenario: the text of a simulator scenario to start from instead of the built-in one; env: more
// of the environment. Unless env names one, the monitor's configuration is a missing file of the
// server's own folder, so that no history of the user's shows on the page.
export async function startServer(extra = [], { seconds = 120, scenario, env: more = {} } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'quor-serve-'));
  const tokenFile = path.join(dir, 'token');
  const env = { QUOR_MONITOR_CONFIG: hostPath(path.join(dir, 'no-monitor.toml')), XDG_STATE_HOME: dir, ...more };
  if (scenario) {
    writeFileSync(path.join(dir, 'scenario.json'), scenario);
    env.QUOR_SIM_SCENARIO = hostPath(path.join(dir, 'scenario.json'));
  }
  const p = run(['serve', '--port', '0', '--for', String(seconds), '--token-file', hostPath(tokenFile), ...extra], { env });
  const line = await p.first;
  const match = /^quorctl serve: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32}))$/.exec(line.trim());
  if (!match) throw new Error(`unexpected first line: ${line}`);
  const token = readFileSync(tokenFile, 'utf8').trim();
  return {
    line: line.trim(), url: match[1], port: Number(match[2]), token, tokenFile, process: p,
    origin: `http://127.0.0.1:${match[2]}`,
    async stop() {
      signalGroup(p, 'SIGTERM');
      await p.exited;
      // The folder holds the token and the scenario: nothing of a run stays behind.
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// One request; headers as given (a Host of the caller's choice), the body as text or JSON.
export function request(server, method, target, { headers = {}, body, auth = true } = {}) {
  const h = { Host: `127.0.0.1:${server.port}`, ...headers };
  if (auth && !('Authorization' in h)) h.Authorization = `Bearer ${server.token}`;
  let data = body;
  if (body !== undefined && typeof body !== 'string') data = JSON.stringify(body);
  if (data !== undefined) h['Content-Length'] = Buffer.byteLength(data);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: server.port, method, path: target, headers: h, setHost: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => {
        let json = null;
        try { json = JSON.parse(text); } catch (e) { json = null; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    if (data !== undefined) req.write(data);
    req.end();
  });
}

// A change as the page sends it.
export function change(server, method, target, body, headers = {}) {
  return request(server, method, target, {
    body, headers: { Origin: server.origin, 'Content-Type': 'application/json', 'X-Quor-Request': '1', ...headers },
  });
}

// The event stream: calls onEvent({event, data}) per message until it returns true; the promise's
// close() ends it early.
export function events(server, onEvent, { timeout = 60000, headers = {} } = {}) {
  let req;
  const done = new Promise((resolve, reject) => {
    req = http.request({ host: '127.0.0.1', port: server.port, path: '/api/events', setHost: false,
      headers: { Host: `127.0.0.1:${server.port}`, Authorization: `Bearer ${server.token}`, ...headers } }, (res) => {
      if (res.statusCode !== 200) { res.resume(); resolve({ status: res.statusCode }); return; }
      let buffer = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const m = { event: 'message', data: '', id: null };
          const data = [];
          for (const line of block.split('\n')) {
            if (line.startsWith('event: ')) m.event = line.slice(7);
            else if (line.startsWith('data: ')) data.push(line.slice(6));
            else if (line.startsWith('id: ')) m.id = line.slice(4);
          }
          if (!data.length) continue;
          m.data = JSON.parse(data.join('\n'));
          if (onEvent(m)) { req.destroy(); resolve({ status: 200 }); return; }
        }
      });
    });
    req.on('error', (e) => { if (e.code !== 'ECONNRESET') reject(e); });
    setTimeout(() => { req.destroy(); reject(new Error('the awaited event did not come')); }, timeout).unref();
    req.end();
  });
  done.close = () => req.destroy();
  return done;
}

// Holds a stream open; returns the request and its status.
export function openStream(server) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: server.port, path: '/api/events', setHost: false,
      headers: { Host: `127.0.0.1:${server.port}`, Authorization: `Bearer ${server.token}` } }, (res) => {
      res.on('data', () => {});
      resolve({ status: res.statusCode, close: () => req.destroy() });
    });
    req.on('error', (e) => { if (e.code !== 'ECONNRESET') reject(e); });
    req.end();
  });
}

export async function waitFor(check, { timeout = 30000, every = 200 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, every));
  }
}

// The built-in machine with Mirror alone in its array (a RAID 0 volume beside it would keep the
// driver from rebuilding), a 2000G disk in the hot-plug port and rebuilds that take seconds.
export function replacementScenario() {
  const text = execFileSync(...(runner ? [runner, [program, 'sim', 'scenario']] : [program, ['sim', 'scenario']]),
    { encoding: 'utf8' });
  const edits = [
    [/,\s*\{ "name": "Stripe"[^}]*\}/, ''],
    ['{ "hba": 7, "caps": "0x00240000", "devices": [] }',
      '{ "hba": 7, "caps": "0x00240000", "devices": [ { "model": "HDD 2000G 7200", "serial": "HX2T9C4E0017", "firmware": "HX2A0100", "sectors": 3907029168 } ] }'],
    ['"inProgressReads": 2 }', '"inProgressReads": 2, "rebuildMBps": 60000 }'],
  ];
  let scenario = text;
  for (const [from, to] of edits) {
    const next = scenario.replace(from, to);
    if (next === scenario) throw new Error(`the built-in scenario has no ${from}`);
    scenario = next;
  }
  return scenario;
}
