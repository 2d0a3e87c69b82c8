/*
 * worker.js - decodes documents off the page's thread.  Messages in:
 *   { id, op: 'decode', name, bytes, sidecar }   bytes, sidecar: ArrayBuffers
 *   { id, op: 'time', name, bytes, n }
 * Messages out: { ready, version, filterName } once, or { ready: false, error };
 * then { id, result } for each message, the image's buffer transferred.
 */
'use strict';

importScripts('pntg.js', 'decoder.js');

const opened = pntgOpenDecoder();

opened.then(
  (d) => postMessage({ ready: true, version: d.version, filterName: d.filterName }),
  (e) => postMessage({ ready: false, error: String(e && e.message ? e.message : e) }));

onmessage = async (event) => {
  const msg = event.data;
  try {
    const d = await opened;
    if (msg.op === 'decode') {
      const result = d.decode(new Uint8Array(msg.bytes), msg.name, msg.sidecar ? new Uint8Array(msg.sidecar) : null);
      postMessage({ id: msg.id, result }, result.image ? [result.image.buffer] : []);
    } else if (msg.op === 'time') {
      postMessage({ id: msg.id, result: d.time(new Uint8Array(msg.bytes), msg.name, msg.n) });
    }
  } catch (e) {
    postMessage({ id: msg.id, failure: String(e && e.message ? e.message : e) });
  }
};
