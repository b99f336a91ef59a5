// A real browser talks to kvd-kopru: headless Chromium with a small extension whose
// id is pinned by its key, the host manifest where Chromium looks for it on Linux,
// and the test host (or a stand-in windowed program) behind the bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync,
         rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const KOPRU = process.env.KVD_KOPRU;
const HOST = process.env.KVD_IPC_HOST;
const EXTENSION = join(dirname(fileURLToPath(import.meta.url)), 'extension');
const EXTENSION_ID = 'njkfifflgnoaohmgkcalddfjcmiiampe';
const CHROMIUM = process.env.KVD_CHROMIUM || '/usr/bin/chromium';

const root = mkdtempSync(join(tmpdir(), 'kvd-browser-'));
const config = join(root, 'config');
const data = join(root, 'data');
const bin = join(root, 'bin');
const bridge = join(bin, 'kvd-kopru');
const log = join(root, 'log.jsonl');
let browser, worker, host;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
const requests = () => existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
const endpointPid = () => JSON.parse(readFileSync(join(data, 'ipc.json'), 'utf8')).pid;

// Bridge processes still running (the browser starts one per message or port).
function bridges() {
  const pids = [];
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try { if (readlinkSync(`/proc/${p}/exe`) === bridge) pids.push(Number(p)); } catch { /* gone or not ours */ }
  }
  return pids;
}

async function startHost() {
  const child = spawn(HOST, ['serve', '--dir', data, '--log', log], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (b) => { out += b; if (out.startsWith('ready ')) resolve(); });
    child.on('exit', (code) => reject(new Error(`host ended with ${code}`)));
  });
  return child;
}

async function stopHost(child) {
  const ended = new Promise((resolve) => child.once('exit', resolve));
  process.kill(child.pid, 'SIGTERM');
  await ended;
}

before(async () => {
  mkdirSync(bin, { recursive: true });
  mkdirSync(data, { recursive: true });
  // The bridge finds the windowed program beside its own file, so it is copied, not linked.
  copyFileSync(KOPRU, bridge);
  chmodSync(bridge, 0o755);
  writeFileSync(join(bin, 'MarluneDownloadManager'),
                `#!/bin/sh\nexec '${HOST}' serve --dir "$KVD_DATA_DIR" --log '${log}'\n`, { mode: 0o755 });
  const manifests = join(config, 'chromium', 'NativeMessagingHosts');
  mkdirSync(manifests, { recursive: true });
  writeFileSync(join(manifests, 'com.marlune.kvd.json'), JSON.stringify({
    name: 'com.marlune.kvd', description: 'Marlune Download Manager', path: bridge, type: 'stdio',
    allowed_origins: [`chrome-extension://${EXTENSION_ID}/`],
  }));
  writeFileSync(join(data, 'settings.json'), JSON.stringify({ capture_exts: 'ZIP .iso', capture_min_mb: 3, skip_sites: 'a.org;b.org' }, null, 2));
  host = await startHost();

  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--disable-extensions-except=${EXTENSION}`,
                `--load-extension=${EXTENSION}`];
  if (process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: CHROMIUM, headless: true, pipe: true, args, userDataDir: join(config, 'chromium'),
    ignoreDefaultArgs: ['--disable-extensions'],
    env: { ...process.env, XDG_CONFIG_HOME: config, KVD_DATA_DIR: data },
  });
  const target = await browser.waitForTarget(
    (t) => t.type() === 'service_worker' && t.url().startsWith(`chrome-extension://${EXTENSION_ID}/`), { timeout: 20000 });
  worker = await target.worker();
});

after(async () => {
  if (browser) await browser.close();
  if (host && alive(host.pid)) await stopHost(host);
  if (existsSync(join(data, 'ipc.json'))) { try { process.kill(endpointPid(), 'SIGTERM'); } catch { /* ended */ } }
  rmSync(root, { recursive: true, force: true });
});

const once = (message) => worker.evaluate((m) => globalThis.once(m).then((r) => ({ r }), (e) => ({ e: String(e.message) })), message);
const overPort = (messages) => worker.evaluate((ms) => globalThis.over_port(ms), messages);

test('ping, download and bulk, each in its own bridge', async () => {
  assert.deepEqual(await once({ type: 'ping' }),
    { r: { ok: true, rules: { exts: ['zip', 'iso'], minMb: 3, skip: ['a.org', 'b.org'] }, version: '0.2.14-zevu' } });
  assert.deepEqual(await once({ type: 'download', url: 'https://h/a.zip', referrer: 'https://p/', filename: 'a.zip',
                                cookies: 'c=1', userAgent: 'UA', title: 'Sayfa' }), { r: { ok: true } });
  assert.deepEqual(await once({ type: 'bulk', url: 'https://h/1\r\nnot a link\r\nftp://h/2\r\n' }), { r: { ok: true } });
  assert.deepEqual(await once({ type: 'download', url: 'javascript:alert(1)' }),
    { r: { ok: false, error: 'yalniz http / https / ftp / ftps' } });
  for (let i = 0; i < 100 && requests().length < 2; i++) await sleep(20);
  const got = requests().map(({ cmd, url, referrer, filename, cookies, user_agent, title }) =>
    ({ cmd, url, referrer, filename, cookies, user_agent, title }));
  assert.deepEqual(got, [
    { cmd: 'add', url: 'https://h/a.zip', referrer: 'https://p/', filename: 'a.zip', cookies: 'c=1', user_agent: 'UA', title: 'Sayfa' },
    { cmd: 'bulk', url: 'https://h/1\nftp://h/2', referrer: '', filename: '', cookies: '', user_agent: '', title: '' },
  ]);
});

test('one port carries several messages, answered in order', async () => {
  const { replies, error } = await overPort([{ type: 'ping' }, { type: 'nope' }, { type: 'bulk', url: 'x' }]);
  assert.equal(error, undefined);
  assert.deepEqual(replies.slice(1), [{ ok: false, error: 'bilinmeyen mesaj: nope' }, { ok: false, error: 'baglanti yok' }]);
  assert.equal(replies[0].version, '0.2.14-zevu');
});

test('the largest message is answered, one byte more ends the bridge', async () => {
  const sized = (n) => { const m = { type: 'ping', pad: '' }; m.pad = 'x'.repeat(n - JSON.stringify(m).length); return m; };
  assert.equal(JSON.stringify(sized(1 << 20)).length, 1 << 20);
  assert.equal((await once(sized(1 << 20))).r?.ok, true);
  const over = await once(sized((1 << 20) + 1));
  assert.ok(over.e, 'no reply for a message over the limit');
});

test('the windowed program is started when none runs, and outlives the bridge', async () => {
  await stopHost(host);
  assert.equal(existsSync(join(data, 'ipc.json')), false);
  const before = requests().length;
  const { replies, error } = await overPort([{ type: 'download', url: 'https://h/launched.iso' }]);
  assert.equal(error, undefined);
  assert.deepEqual(replies, [{ ok: true }]);
  const program = endpointPid();
  // The program logs what its inbox got on its next round, just after answering.
  for (let i = 0; i < 100 && requests().length === before; i++) await sleep(20);
  assert.deepEqual(requests().slice(before).map((r) => r.url), ['https://h/launched.iso']);
  // The browser closed the port: the bridge goes, the program it started stays.
  for (let i = 0; i < 100 && bridges().length > 0; i++) await sleep(50);
  assert.deepEqual(bridges(), []);
  await sleep(200);
  assert.ok(alive(program), 'the started program still runs');
  process.kill(program, 'SIGTERM');
});
