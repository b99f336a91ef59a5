// The official TypeScript SDK as the client: it starts `kvd mcp` over stdio.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { KVD, API_OFF, startHost, envFor } from './host.mjs';

const hosts = [];
after(async () => { for (const h of hosts) await h.stop(); });

async function connect(answers) {
  const host = await startHost(answers);
  hosts.push(host);
  const transport = new StdioClientTransport({ command: KVD, args: ['mcp'], env: envFor(host.data), stderr: 'inherit' });
  const client = new Client({ name: 'kvd-test', version: '1.0.0' });
  await client.connect(transport);
  return { host, client };
}

const text = (r) => { assert.equal(r.content.length, 1); assert.equal(r.content[0].type, 'text'); return r.content[0].text; };

test('initialize negotiates a version both sides know, then lists the five tools', async () => {
  const { client } = await connect({});
  assert.deepEqual(client.getServerVersion(), { name: 'marlune-download-manager', version: '0.2.14-zevu' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.deepEqual(await client.ping(), {});
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name),
    ['list_downloads', 'add_download', 'pause_download', 'resume_download', 'remove_download']);
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.deepEqual(byName.list_downloads.annotations, { readOnlyHint: true });
  assert.deepEqual(byName.remove_download.annotations, { destructiveHint: true });
  assert.equal(byName.add_download.annotations, undefined);
  assert.deepEqual(byName.list_downloads.inputSchema, { type: 'object', properties: {} });
  assert.deepEqual(byName.add_download.inputSchema.required, ['url']);
  assert.deepEqual(Object.keys(byName.add_download.inputSchema.properties), ['filename', 'referrer', 'url']);
  for (const n of ['pause_download', 'resume_download', 'remove_download'])
    assert.deepEqual(byName[n].inputSchema, { type: 'object', required: ['id'],
      properties: { id: { type: 'integer', description: 'Download id from list_downloads' } } });
  // The tools' own English texts, exactly.
  const descriptions = {
    list_downloads: 'List downloads in Marlune Download Manager with id, name, url, file path, status (queued, ' +
      'stopped, downloading, done, error), size, downloaded bytes, speed (bytes/s) and error text.',
    add_download: 'Add a download to Marlune Download Manager and start it right away. The file is saved to the ' +
      'folder configured for its type. Returns the new download id.',
    pause_download: 'Pause (stop) a running download. It can be resumed later.',
    resume_download: 'Resume or start a stopped, queued or failed download.',
    remove_download: 'Remove a download from the list. A finished file stays on disk; partial files of an ' +
      'unfinished download are deleted.',
  };
  for (const [name, description] of Object.entries(descriptions)) assert.equal(byName[name].description, description);
  assert.deepEqual(byName.add_download.inputSchema.properties, {
    url: { type: 'string', description: 'http, https or ftp address of the file' },
    filename: { type: 'string', description: 'Optional file name; taken from the address when empty' },
    referrer: { type: 'string', description: 'Optional page address sent as Referer' },
  });
  await client.close();
});

test('every tool with the local API switched on', async () => {
  const rows = [{ id: 1, name: 'a.iso', url: 'https://h/a.iso', path: '/d/a.iso', status: 'downloading',
                  size: 1048576, downloaded: 524288, speed: 1000, error: '' }];
  const { host, client } = await connect({
    list: { ok: true, error: '', data: rows },
    enqueue: { ok: true, error: '', data: { id: 2 } },
    pause: { ok: true, error: '' },
    resume: { ok: true, error: '' },
    remove: { ok: false, error: 'Bu kimlikle indirme yok: 77' },
  });
  const list = await client.callTool({ name: 'list_downloads', arguments: {} });
  assert.equal(list.isError, false);
  assert.deepEqual(JSON.parse(text(list)), rows);
  assert.equal(text(list), JSON.stringify(rows.map((r) => Object.fromEntries(Object.entries(r).sort())), null, 2));

  const added = await client.callTool({ name: 'add_download', arguments: { url: ' https://h/b.zip ', referrer: 'https://p/' } });
  assert.deepEqual([added.isError, JSON.parse(text(added))], [false, { id: 2 }]);
  for (const name of ['pause_download', 'resume_download']) {
    const r = await client.callTool({ name, arguments: { id: 1 } });
    assert.deepEqual([r.isError, text(r)], [false, 'ok'], name);
  }
  const removed = await client.callTool({ name: 'remove_download', arguments: { id: 77 } });
  assert.deepEqual([removed.isError, text(removed)], [true, 'Bu kimlikle indirme yok: 77']);
  const wrong = await client.callTool({ name: 'add_download', arguments: {} });
  assert.deepEqual([wrong.isError, text(wrong)], [true, 'url gerekli']);

  const got = host.requests().map(({ cmd, url, referrer, id }) => ({ cmd, url, referrer, id }));
  assert.deepEqual(got, [
    { cmd: 'list', url: '', referrer: '', id: 0 },
    { cmd: 'enqueue', url: 'https://h/b.zip', referrer: 'https://p/', id: 0 },
    { cmd: 'pause', url: '', referrer: '', id: 1 },
    { cmd: 'resume', url: '', referrer: '', id: 1 },
    { cmd: 'remove', url: '', referrer: '', id: 77 },
  ]);
  await client.close();
});

test('every tool with the local API switched off', async () => {
  const off = { ok: false, error: API_OFF };
  const { client } = await connect({ list: off, enqueue: off, pause: off, resume: off, remove: off });
  const calls = [['list_downloads', {}], ['add_download', { url: 'http://h/c' }], ['pause_download', { id: 1 }],
                 ['resume_download', { id: 1 }], ['remove_download', { id: 1 }]];
  for (const [name, args] of calls) {
    const r = await client.callTool({ name, arguments: args });
    assert.deepEqual([r.isError, text(r)], [true, API_OFF], name);
  }
  await client.close();
});

test('without a windowed program a tool call still gets its answer', async () => {
  const transport = new StdioClientTransport({ command: KVD, args: ['mcp'],
                                               env: envFor('/nonexistent/kvd-data'), stderr: 'inherit' });
  const client = new Client({ name: 'kvd-test', version: '1.0.0' });
  await client.connect(transport);
  const r = await client.callTool({ name: 'list_downloads', arguments: {} });
  assert.deepEqual([r.isError, text(r)], [true, 'program calismiyor']);
  await client.close();
});
