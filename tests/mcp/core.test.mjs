// The official SDK drives `kvd mcp` against the application core's own loop (the
// headless host that tests/gui/app starts with real servers behind it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const text = (r) => r.content[0].text;

// Waits for a state the core reaches, with a generous deadline.
async function until(what, probe, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('add, list, pause, resume and remove reach the core', async () => {
  const transport = new StdioClientTransport({ command: process.env.KVD_BIN, args: ['mcp'], env: { ...process.env }, stderr: 'inherit' });
  const client = new Client({ name: 'kvd-core-test', version: '1.0.0' });
  await client.connect(transport);
  const call = async (name, args) => client.callTool({ name, arguments: args });
  const rows = async () => JSON.parse(text(await call('list_downloads', {})));

  const added = await call('add_download', { url: process.env.FILE_URL });
  assert.equal(added.isError, false, text(added));
  const { id } = JSON.parse(text(added));
  const done = await until('the first download', async () => (await rows()).find((r) => r.id === id && r.status === 'done'));
  assert.equal(done.size, Number(process.env.FILE_SIZE));
  assert.equal(done.downloaded, Number(process.env.FILE_SIZE));

  const slow = JSON.parse(text(await call('add_download', { url: process.env.SLOW_URL }))).id;
  await until('bytes of the slow one', async () => (await rows()).find((r) => r.id === slow && r.downloaded > 0));
  assert.equal(text(await call('pause_download', { id: slow })), 'ok');
  await until('the pause', async () => (await rows()).find((r) => r.id === slow && r.status === 'stopped'));
  assert.equal(text(await call('resume_download', { id: slow })), 'ok');
  await until('the resume', async () => (await rows()).find((r) => r.id === slow && r.status === 'downloading'));
  assert.equal(text(await call('remove_download', { id: slow })), 'ok');
  await until('the removal', async () => !(await rows()).some((r) => r.id === slow));

  const gone = await call('pause_download', { id: slow });
  assert.deepEqual([gone.isError, text(gone)], [true, `No download with this id: ${slow}`]);
  assert.deepEqual((await rows()).map((r) => r.id), [id]);
  await client.close();
});
