// What the SDK never sends: raw lines straight into `kvd mcp`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { KVD, API_OFF, startHost, envFor } from './host.mjs';

let host;
before(async () => {
  host = await startHost({
    list: { ok: true, error: '', data: [{ url: 'https://h/ç.zip', status: 'done', name: 'ç\u0001"x', size: null, id: 3 }] },
    enqueue: { ok: true, error: '', data: { id: 12 } },
    pause: { ok: false, error: API_OFF },
    resume: { ok: false, error: '' },
    remove: { ok: true, error: '', data: null },
  });
});
after(async () => { await host.stop(); });

// Feeds the bytes, closes stdin, gives stdout's lines and the exit status.
function serve(input, env = envFor(host.data)) {
  return new Promise((resolve, reject) => {
    const child = spawn(KVD, ['mcp'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    let out = Buffer.alloc(0);
    child.stdout.on('data', (b) => { out = Buffer.concat([out, b]); });
    child.on('error', reject);
    child.on('close', (code, signal) => {
      const text = out.toString('utf8');
      assert.ok(text === '' || text.endsWith('\n'), 'every response ends its line');
      resolve({ lines: text.split('\n').slice(0, -1), code, signal, text });
    });
    child.stdin.end(input);
  });
}

const call = (id, name, args) => JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call',
  params: args === undefined ? { name } : { name, arguments: args } });
const result = (id, text, isError) =>
  JSON.stringify({ id, jsonrpc: '2.0', result: { content: [{ text, type: 'text' }], isError } });

test('lines that get no answer, and the parse error with a null id', async () => {
  const parseError = '{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}';
  const cases = [
    ['x', parseError],
    ['{"id":1,"method":"ping"} x', parseError],
    ['{"id":1,"method":"ping"', parseError],
    ['[{"id":1,"method":"ping"}]', null],          // a batch
    ['{"jsonrpc":"2.0","method":"ping"}', null],   // notifications, whatever the method
    ['{"method":"tools/call","params":{"name":"add_download","arguments":{"url":"http://h/n"}}}', null],
    ['{}', null],
    ['7', null],
    ['', null],
    ['   \t  ', null],
    ['\u3000', null],
    ['{"id":1,"method":"ping"}', '{"id":1,"jsonrpc":"2.0","result":{}}'],
    [' {"id":1,"method":"ping"}\r', '{"id":1,"jsonrpc":"2.0","result":{}}'],
    // Whatever keeps a line from being one JSON value: a parse error, never silence.
    ['\u00a0{"id":1,"method":"ping"}', parseError],   // white space JSON does not know
    ['{"id":1,"method":"ping"}\u3000', parseError],
    ['\ufeff{"id":1,"method":"ping"}', parseError],
    ['{"id":1,"method":"ping",}', parseError],
    ["{'id':1,'method':'ping'}", parseError],
    ['{"id":01,"method":"ping"}', parseError],
    ['{"id":NaN,"method":"ping"}', parseError],
    ['{"id":"\\ud800","method":"ping"}', parseError],  // a lone surrogate escape
    ['{"id":"\\x41","method":"ping"}', parseError],
    ['{"id":"a\tb","method":"ping"}', parseError],       // a raw control character in a text
    ['{"id":1,"method":"ping"}\u0000', parseError],
    ['{"id":1,"method":"ping"}{"id":2,"method":"ping"}', parseError],
  ];
  for (const [line, answer] of cases) {
    const { lines, code } = await serve(line + '\n');
    assert.deepEqual(lines, answer === null ? [] : [answer], JSON.stringify(line));
    assert.equal(code, 0);
  }
  assert.equal(host.requests().filter((r) => r.url === 'http://h/n').length, 0, 'a notification sends nothing');
});

test('ids are echoed in the form they came in', async () => {
  const ids = [['null', 'null'], ['"a\\u00e7"', '"aç"'], ['2.5', '2.5'], ['-7', '-7'], ['0', '0'],
               ['1e2', '100.0'], ['18446744073709551615', '18446744073709551615'],
               ['18446744073709551616', '1.8446744073709552e19'], ['{"b":1,"a":[]}', '{"a":[],"b":1}']];
  const input = ids.map(([id]) => `{"id":${id},"method":"ping"}`).join('\r\n') + '\r\n';
  const { lines } = await serve(input);
  assert.deepEqual(lines, ids.map(([, echo]) => `{"id":${echo},"jsonrpc":"2.0","result":{}}`));
});

test('methods and protocol versions', async () => {
  const init = (params) => JSON.stringify({ id: 1, method: 'initialize', ...(params === undefined ? {} : { params }) });
  const answer = (v) => `{"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"${v}",` +
    '"serverInfo":{"name":"marlune-download-manager","version":"0.2.14-zevu"}}}';
  const cases = [
    [init({ protocolVersion: '2025-03-26' }), answer('2025-03-26')],
    [init({ protocolVersion: '2024-11-05' }), answer('2024-11-05')],
    [init({ protocolVersion: '2025-06-18' }), answer('2025-06-18')],
    [init({ protocolVersion: '2099-01-01' }), answer('2025-06-18')],
    [init({ protocolVersion: 20250326 }), answer('2025-06-18')],
    [init(), answer('2025-06-18')],
    [init(['2024-11-05']), answer('2025-06-18')],
    ['{"id":2,"method":"resources/list"}', '{"error":{"code":-32601,"message":"Method not found: resources/list"},"id":2,"jsonrpc":"2.0"}'],
    ['{"id":3}', '{"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"}'],
    ['{"id":4,"method":5}', '{"error":{"code":-32601,"message":"Method not found: "},"id":4,"jsonrpc":"2.0"}'],
    ['{"id":5,"method":"PING"}', '{"error":{"code":-32601,"message":"Method not found: PING"},"id":5,"jsonrpc":"2.0"}'],
  ];
  const { lines } = await serve(cases.map(([l]) => l).join('\n'));  // the last line has no LF
  assert.deepEqual(lines, cases.map(([, a]) => a));
});

test('tool calls: checks before sending, and what reaches the windowed program', async () => {
  const before = host.requests().length;
  const cases = [
    [call(1, 'pause_download', { id: -1 }), result(1, 'id gerekli', true)],
    [call(2, 'pause_download', { id: 3.5 }), result(2, 'id gerekli', true)],
    [call(3, 'resume_download', { id: '7' }), result(3, 'id gerekli', true)],
    [call(4, 'remove_download', {}), result(4, 'id gerekli', true)],
    ['{"id":5,"method":"tools/call","params":{"name":"pause_download","arguments":{"id":3.0}}}', result(5, 'id gerekli', true)],
    ['{"id":6,"method":"tools/call","params":{"name":"pause_download","arguments":{"id":18446744073709551616}}}', result(6, 'id gerekli', true)],
    [call(7, 'add_download', { url: '  \t ' }), result(7, 'url gerekli', true)],
    [call(8, 'add_download', { url: 5 }), result(8, 'url gerekli', true)],
    [call(9, 'add_download', [1]), result(9, 'url gerekli', true)],
    [call(10, 'add_download'), result(10, 'url gerekli', true)],
    [call(11, 'download'), result(11, 'bilinmeyen arac: download', true)],
    ['{"id":12,"method":"tools/call"}', result(12, 'bilinmeyen arac: ', true)],
    ['{"id":13,"method":"tools/call","params":[1]}', result(13, 'bilinmeyen arac: ', true)],
  ];
  const sent = [
    [call(20, 'pause_download', { id: 0 }), result(20, API_OFF, true), { cmd: 'pause', id: 0 }],
    [call(21, 'resume_download', { id: 9 }), result(21, '', true), { cmd: 'resume', id: 9 }],
    [call(22, 'remove_download', { id: 4, extra: true }), result(22, 'ok', false), { cmd: 'remove', id: 4 }],
    [call(23, 'add_download', { url: ' \u00a0http://h/a b ', filename: ' f.zip ', referrer: ' https://p/ ' }),
     result(23, '{\n  "id": 12\n}', false), { cmd: 'enqueue', url: 'http://h/a b', filename: ' f.zip ', referrer: ' https://p/ ' }],
    [call(24, 'add_download', { url: 'ftp://h/b', filename: 5, referrer: null }), result(24, '{\n  "id": 12\n}', false),
     { cmd: 'enqueue', url: 'ftp://h/b', filename: '', referrer: '' }],
    [call(25, 'list_downloads', { ignored: 1 }),
     result(25, '[\n  {\n    "id": 3,\n    "name": "ç\\u0001\\"x",\n    "size": null,\n    "status": "done",\n' +
                '    "url": "https://h/ç.zip"\n  }\n]', false), { cmd: 'list' }],
  ];
  const all = [...cases, ...sent];
  const { lines } = await serve(all.map(([l]) => l).join('\n') + '\n');
  assert.deepEqual(lines, all.map(([, a]) => a));
  const arrived = host.requests().slice(before);
  assert.equal(arrived.length, sent.length, 'one request per call that passed the checks');
  sent.forEach(([, , want], i) => {
    const blank = { token: '', cmd: '', url: '', referrer: '', filename: '', cookies: '', user_agent: '', id: 0, title: '', folder: '' };
    const got = { ...arrived[i] };
    assert.notEqual(got.token, '', 'the client puts the token in');
    got.token = '';
    assert.deepEqual(got, { ...blank, ...want });
  });
});

test('without a running program the tool result says so', async () => {
  const { lines } = await serve(call(1, 'list_downloads') + '\n', envFor(host.dir + '/nowhere'));
  assert.deepEqual(lines, [result(1, 'program calismiyor', true)]);
});

test('nesting and bad UTF-8 are parse errors; a closed output ends the server', async () => {
  const deep = (n) => '{"id":1,"method":"ping","params":' + '['.repeat(n) + ']'.repeat(n) + '}';
  const ok = '{"id":1,"jsonrpc":"2.0","result":{}}';
  const parseError = '{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}';
  // The request object and n arrays: 128 levels are read, 129 are not.
  let r = await serve(deep(126) + '\n' + deep(127) + '\n' + deep(128) + '\n' + deep(200) + '\n');
  assert.deepEqual(r.lines, [ok, ok, parseError, parseError]);

  // Bytes that are not UTF-8, inside a text or outside one: each such line gets the
  // parse error with a null id, and the next line is served.
  const ping2 = '{"id":2,"jsonrpc":"2.0","result":{}}';
  const badBytes = [[0xff], [0x80], [0xc3], [0xc0, 0xaf], [0xe0, 0x80, 0xaf], [0xed, 0xa0, 0x80],
                    [0xf4, 0x90, 0x80, 0x80], [0xf8, 0x88, 0x80, 0x80, 0x80]];
  for (const bytes of badBytes) {
    const bad = Buffer.from(bytes);
    const where = bytes.map((b) => b.toString(16)).join(' ');
    r = await serve(Buffer.concat([Buffer.from('{"id":1,"method":"ping"}\n{"id":"'), bad, Buffer.from('","method":"ping"}\n'),
                                   bad, Buffer.from('{"id":1,"method":"ping"}\n{"id":2,"method":"ping"}\n')]));
    assert.deepEqual(r.lines, [ok, parseError, parseError, ping2], where);
    assert.equal(r.code, 0, where);
  }

  // stdout closed by the client: the first write fails and the server ends with 0, not by SIGPIPE.
  const child = spawn(KVD, ['mcp'], { env: envFor(host.data), stdio: ['pipe', 'pipe', 'inherit'] });
  child.stdout.destroy();
  const ended = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  child.stdin.write('{"id":1,"method":"ping"}\n');
  const { code, signal } = await ended;
  assert.equal(signal, null);
  assert.equal(code, 0);
});

test('a long line is one message', async () => {
  const url = 'http://h/' + 'a'.repeat(3 << 20);
  const { lines } = await serve(call(1, 'pause_download', { id: 1, pad: url }) + '\n');
  assert.deepEqual(lines, [result(1, API_OFF, true)]);
});

// Outside names are quoted cut: the reply to a huge method or tool name stays small.
test('errors quote at most 200 characters of a name', async () => {
  const huge = 'ş'.repeat(8 << 20);
  const cut = 'ş'.repeat(200) + '…';
  const { lines } = await serve(JSON.stringify({ id: 1, method: huge }) + '\n' + call(2, huge) + '\n');
  assert.equal(lines.length, 2);
  assert.ok(lines.every((l) => l.length < 1000), lines.map((l) => l.length).join(' '));
  assert.deepEqual(JSON.parse(lines[0]).error, { code: -32601, message: 'Method not found: ' + cut });
  assert.deepEqual(lines[1], result(2, 'bilinmeyen arac: ' + cut, true));
});
