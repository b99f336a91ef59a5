// Headless Chromium finds the bridge through the manifest our installer wrote into its
// per-user host folder (not one written by the test), and the extension's messages reach it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const KOPRU = process.env.KVD_KOPRU;
const INSTALL = process.env.KVD_BROWSER_INSTALL;
const EXTENSION = join(dirname(fileURLToPath(import.meta.url)), 'extension');
const EXTENSION_ID = 'njkfifflgnoaohmgkcalddfjcmiiampe';
const CHROMIUM = process.env.KVD_CHROMIUM || '/usr/bin/chromium';

const root = mkdtempSync(join(tmpdir(), 'kvd-installed-'));
const home = join(root, 'home');
const config = join(home, '.config');
const data = join(root, 'data');
const bridge = join(root, 'bin dir', 'kvd-kopru');
let browser, worker;

before(async () => {
  mkdirSync(dirname(bridge), { recursive: true });
  mkdirSync(data, { recursive: true });
  copyFileSync(KOPRU, bridge);
  chmodSync(bridge, 0o755);
  writeFileSync(join(data, 'settings.json'), JSON.stringify({ capture_exts: 'iso', capture_min_mb: 7, skip_sites: '' }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: config, KVD_DATA_DIR: data };
  execFileSync(INSTALL, [bridge], { env, stdio: 'inherit' });
  const manifest = join(config, 'chromium', 'NativeMessagingHosts', 'com.marlune.kvd.json');
  assert.ok(existsSync(manifest), 'the installer wrote Chromium\'s copy');
  assert.equal(JSON.parse(readFileSync(manifest, 'utf8')).path, bridge);

  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--disable-extensions-except=${EXTENSION}`,
                `--load-extension=${EXTENSION}`];
  if (process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: CHROMIUM, headless: true, pipe: true, args, userDataDir: join(config, 'chromium'),
    ignoreDefaultArgs: ['--disable-extensions'], env,
  });
  const target = await browser.waitForTarget(
    (t) => t.type() === 'service_worker' && t.url().startsWith(`chrome-extension://${EXTENSION_ID}/`), { timeout: 20000 });
  worker = await target.worker();
});

after(async () => {
  if (browser) await browser.close();
  rmSync(root, { recursive: true, force: true });
});

test('the installed manifest leads Chromium to the bridge', async () => {
  const reply = await worker.evaluate((m) => globalThis.once(m).then((r) => ({ r }), (e) => ({ e: String(e.message) })),
                                      { type: 'ping' });
  assert.equal(reply.e, undefined);
  assert.equal(reply.r.ok, true);
  assert.deepEqual(reply.r.rules, { exts: ['iso'], minMb: 7, skip: [] });
});
