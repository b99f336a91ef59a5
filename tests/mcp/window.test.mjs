// The official SDK drives `kvd mcp` against the running windowed program
// (tests/gui/main_window/program_mcp_test.cpp starts it on a private X server).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect, text, until } from './session.mjs';

test('a download added through MCP runs to done in the window', async () => {
  const { client, call, rows } = await connect('kvd-window-test');

  const added = await call('add_download', { url: process.env.FILE_URL });
  assert.equal(added.isError, false, text(added));
  const { id } = JSON.parse(text(added));
  const done = await until('the download', async () => (await rows()).find((r) => r.id === id && r.status === 'done'));
  assert.equal(done.size, Number(process.env.FILE_SIZE));
  assert.equal(done.downloaded, Number(process.env.FILE_SIZE));
  assert.equal(done.url, process.env.FILE_URL);
  await client.close();
});
