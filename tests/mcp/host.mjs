// Starts the real control server (the test host) with a script of answers, in a
// fresh data folder, and stops it by its PID.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const KVD = process.env.KVD_BIN;
const HOST = process.env.KVD_IPC_HOST;

// The windowed program's answer texts (Turkish table), as the server passes them on.
export const API_OFF = "Yerel API kapalı. Seçenekler > Genel > Yerel API'den açın.";

export async function startHost(answers) {
  const dir = mkdtempSync(join(tmpdir(), 'kvd-mcp-'));
  const data = join(dir, 'data');
  writeFileSync(join(dir, 'script.json'), JSON.stringify({ answers }));
  const child = spawn(HOST, ['serve', '--dir', data, '--script', join(dir, 'script.json'),
                             '--log', join(dir, 'log.jsonl')], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (b) => { out += b; if (out.startsWith('ready ')) resolve(); });
    child.on('exit', (code) => reject(new Error(`host ended with ${code}`)));
  });
  return {
    dir,
    data,
    // What reached the windowed program's inbox, one request object each.
    requests() {
      const f = join(dir, 'log.jsonl');
      if (!existsSync(f)) return [];
      return readFileSync(f, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    async stop() {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      process.kill(child.pid, 'SIGTERM');
      await ended;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The environment of a `kvd mcp` child: its data folder named explicitly.
export function envFor(dataDir) {
  return { ...process.env, KVD_DATA_DIR: dataDir };
}
