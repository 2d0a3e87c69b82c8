/*
 * worker.mjs - decodes documents off the page's thread, through the npm
 * package (vs-pntg/, as web/build.sh places it in the site): a module
 * Worker.  Messages in:
 *   { id, op: 'read', name, bytes, sidecar }   bytes, sidecar: ArrayBuffers
 *   { id, op: 'member', handle, index }        a document of an opened container
 *   { id, op: 'close', handle }
 *   { id, op: 'time', name, bytes, n }
 * Messages out: { ready, version, filterName } once, or { ready: false, error };
 * then { id, result } for each message, the image's buffer transferred.
 */
import { openDecoder } from './vs-pntg/index.js';

const opened = openDecoder();

opened.then(
  (d) => postMessage({ ready: true, version: d.version, filterName: d.filterName }),
  (e) => postMessage({ ready: false, error: String(e && e.message ? e.message : e) }));

function reply(id, result) {
  postMessage({ id, result }, result && result.image ? [result.image.buffer] : []);
}

onmessage = async (event) => {
  const msg = event.data;
  try {
    const d = await opened;
    if (msg.op === 'read') {
      reply(msg.id, await d.read(new Uint8Array(msg.bytes), msg.name, msg.sidecar ? new Uint8Array(msg.sidecar) : null));
    } else if (msg.op === 'member') {
      reply(msg.id, d.member(msg.handle, msg.index));
    } else if (msg.op === 'close') {
      d.close(msg.handle);
      reply(msg.id, null);
    } else if (msg.op === 'time') {
      reply(msg.id, d.time(new Uint8Array(msg.bytes), msg.name, msg.n));
    }
  } catch (e) {
    postMessage({ id: msg.id, failure: String(e && e.message ? e.message : e) });
  }
};
