// What the MCP tests share: a connected SDK client over `kvd mcp`, its calls, and a
// wait for a state the server reaches, with a generous deadline.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const text = (r) => r.content[0].text;

export async function until(what, probe, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export async function connect(name) {
  const transport = new StdioClientTransport({ command: process.env.KVD_BIN, args: ['mcp'], env: { ...process.env }, stderr: 'inherit' });
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  const call = async (tool, args) => client.callTool({ name: tool, arguments: args });
  const rows = async () => JSON.parse(text(await call('list_downloads', {})));
  return { client, call, rows };
}
