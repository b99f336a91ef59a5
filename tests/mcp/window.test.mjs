// The official SDK drives `kvd mcp` against the running windowed program
// (tests/gui/main_window/program_mcp_test.cpp starts it on a private X server).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const text = (r) => r.content[0].text;

async function until(what, probe, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a download added through MCP runs to done in the window', async () => {
  const transport = new StdioClientTransport({ command: process.env.KVD_BIN, args: ['mcp'], env: { ...process.env }, stderr: 'inherit' });
  const client = new Client({ name: 'kvd-window-test', version: '1.0.0' });
  await client.connect(transport);
  const call = async (name, args) => client.callTool({ name, arguments: args });
  const rows = async () => JSON.parse(text(await call('list_downloads', {})));

  const added = await call('add_download', { url: process.env.FILE_URL });
  assert.equal(added.isError, false, text(added));
  const { id } = JSON.parse(text(added));
  const done = await until('the download', async () => (await rows()).find((r) => r.id === id && r.status === 'done'));
  assert.equal(done.size, Number(process.env.FILE_SIZE));
  assert.equal(done.downloaded, Number(process.env.FILE_SIZE));
  assert.equal(done.url, process.env.FILE_URL);
  await client.close();
});
