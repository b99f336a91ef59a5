// Called by the test through the DevTools protocol.
const HOST = 'com.marlune.kvd';

// One message, one host process.
globalThis.once = (message) => chrome.runtime.sendNativeMessage(HOST, message);

// Several messages over one port, in order; then the port is closed.
globalThis.over_port = (messages) => new Promise((resolve) => {
  const port = chrome.runtime.connectNative(HOST);
  const replies = [];
  port.onMessage.addListener((reply) => {
    replies.push(reply);
    if (replies.length === messages.length) {
      port.disconnect();
      resolve({ replies });
    }
  });
  port.onDisconnect.addListener(() => {
    resolve({ replies, error: chrome.runtime.lastError ? chrome.runtime.lastError.message : 'disconnected' });
  });
  for (const m of messages) port.postMessage(m);
});
