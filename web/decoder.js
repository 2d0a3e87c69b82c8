/*
 * decoder.js - the page's one way into the WebAssembly module (pntg.js).
 * Loaded by the Worker, or by the page itself where a Worker cannot start
 * (file://).  It calls the host core's flat C API: pntg_decode reads one
 * whole document from memory into a 51,840-byte image, and
 * pntg_identity_json gives the identity record as one line of JSON.
 *
 * Memory: every buffer is taken with _malloc and given back with _free
 * before returning.  A call may grow the module's memory, so the heap view
 * is taken afresh (module.HEAPU8) after every call, and the rows are copied
 * out before the image buffer is freed.
 */
'use strict';

const PNTG_IMAGE_BYTES = 51840; // 720 rows of 72 bytes, a set bit black
const PNTG_IDENTITY_BYTES = 504; // sizeof(PntgIdentity)
const PNTG_MAX_INPUT = 1 << 20; // the core refuses more; hosts read at most one byte past it
const PNTG_OK = 0;
const JSON_ROOM = 4096; // the longest record: a 255-byte name escaped, plus the reason

// Opens the module and makes a host for the filter linked into it.
// Resolves to { version, filterName, decode(bytes, name, sidecar), time(bytes, name, n) }.
async function pntgOpenDecoder() {
  const m = await createPntgModule();
  const utf8 = new TextEncoder();
  const text = new TextDecoder('utf-8');

  function cString(ptr) {
    const heap = m.HEAPU8;
    let end = ptr;
    while (heap[end] !== 0) end++;
    return text.decode(heap.subarray(ptr, end));
  }

  // Copies bytes (a Uint8Array) into the heap, with a zero after them so a
  // string needs nothing more; returns the pointer, to be freed.
  function copyIn(bytes) {
    const ptr = m._malloc(bytes.length + 1);
    if (ptr === 0) throw new Error('out of memory');
    m.HEAPU8.set(bytes, ptr);
    m.HEAPU8[ptr + bytes.length] = 0;
    return ptr;
  }

  const why = m._malloc(256);
  m.HEAPU8[why] = 0;
  const host = m._pntg_web_host(why, 256);
  const whyText = cString(why);
  m._free(why);
  if (host === 0) throw new Error('cannot start the filter: ' + whyText);

  const version = cString(m._pntg_host_version());
  const filterName = cString(m._pntg_host_filter_name(host));

  // One document, whole.  Returns { status, error, identity, image } where
  // identity is the parsed JSON record and image a Uint8Array of the rows,
  // or null unless status is PNTG_OK.
  function decode(bytes, name, sidecar) {
    // Every pointer starts at 0, so that whatever was taken before a failure
    // is given back (free(0) does nothing).
    let data = 0, namePtr = 0, side = 0, image = 0, id = 0, json = 0;
    try {
      data = copyIn(bytes);
      namePtr = copyIn(utf8.encode(name));
      if (sidecar) side = copyIn(sidecar);
      image = m._malloc(PNTG_IMAGE_BYTES);
      id = m._malloc(PNTG_IDENTITY_BYTES);
      json = m._malloc(JSON_ROOM);
      if (image === 0 || id === 0 || json === 0) throw new Error('out of memory');
      const status = m._pntg_decode(host, data, bytes.length, namePtr, side, sidecar ? sidecar.length : 0, 0,
                                    image, 0, 0, id);
      const need = m._pntg_identity_json(id, namePtr, json, JSON_ROOM) >>> 0;
      if (need >= JSON_ROOM) {
        m._free(json);
        json = m._malloc(need + 1);
        if (json === 0) throw new Error('out of memory');
        m._pntg_identity_json(id, namePtr, json, need + 1);
      }
      const identity = JSON.parse(cString(json));
      const rows = status === PNTG_OK ? m.HEAPU8.slice(image, image + PNTG_IMAGE_BYTES) : null;
      return { status, error: cString(m._pntg_strerror(status)), identity, image: rows };
    } finally {
      m._free(json);
      m._free(id);
      m._free(image);
      m._free(side);
      m._free(namePtr);
      m._free(data);
    }
  }

  // FNV-1a over bytes, as the native benchmark hashes its image.
  function fnv1a(bytes) {
    let h = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 16777619) >>> 0;
    return h;
  }

  // The time of one pntg_decode call on these bytes, in milliseconds: the
  // document is copied in once, read once untimed, then read n times.
  // hash is that of the image the last call left.
  function time(bytes, name, n) {
    let data = 0, namePtr = 0, image = 0, id = 0;
    try {
      data = copyIn(bytes);
      namePtr = copyIn(utf8.encode(name));
      image = m._malloc(PNTG_IMAGE_BYTES);
      id = m._malloc(PNTG_IDENTITY_BYTES);
      if (image === 0 || id === 0) throw new Error('out of memory');
      const first = m._pntg_decode(host, data, bytes.length, namePtr, 0, 0, 0, image, 0, 0, id);
      if (first !== PNTG_OK) return { status: first, ms: 0, hash: 0 };
      const start = performance.now();
      for (let i = 0; i < n; i++) m._pntg_decode(host, data, bytes.length, namePtr, 0, 0, 0, image, 0, 0, id);
      const ms = (performance.now() - start) / n;
      return { status: first, ms, hash: fnv1a(m.HEAPU8.subarray(image, image + PNTG_IMAGE_BYTES)) };
    } finally {
      m._free(id);
      m._free(image);
      m._free(namePtr);
      m._free(data);
    }
  }

  return { version, filterName, decode, time };
}
