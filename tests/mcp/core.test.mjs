// The official SDK drives `kvd mcp` against the application core's own loop (the
// headless host that tests/gui/app starts with real servers behind it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect, text, until } from './session.mjs';

test('add, list, pause, resume and remove reach the core', async () => {
  const { client, call, rows } = await connect('kvd-core-test');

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
