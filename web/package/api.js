// ---------------------------------------------------------------- the package
//
// What the package exports, over the page's own decoder (decoder.js and
// zip.js, which web/build.sh places above this part of index.js): one
// module, opened on first use and kept.

/** Pixels in a row, rows in a picture, bytes in a row. */
export const WIDTH = 576;
export const HEIGHT = 720;
export const ROW_BYTES = 72;

/** The host core's status numbers (pntg_host.h). */
export const Status = Object.freeze({
  OK: 0,
  ARGUMENT: 1,
  MEMORY: 2,
  NOT_MACPAINT: 3,
  TOO_LARGE: 4,
  DAMAGED: 5,
  SIDECAR: 6,
  FILTER: 7,
  IO: 8,
  CONTAINER: 9,
  NOT_CONTAINER: 10,
});

/**
 * Why a file could not be read: status, the record (the identity record,
 * or a disk image's or archive's summary), and as the message the host
 * core's one line for it (pntg_message), the line every host prints.
 */
export class PntgError extends Error {
  constructor(status, message, identity) {
    super(message);
    this.name = 'PntgError';
    this.status = status;
    this.identity = identity || null;
  }
}

let opening = null;

/** Opens the decoder once; later calls get the same one. */
function opened() {
  if (opening === null) {
    opening = pntgOpenDecoder();
    opening.catch(() => {
      opening = null;
    });
  }
  return opening;
}

function bytesOf(input, what) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw new TypeError(what + ' must be a Uint8Array, an ArrayBuffer or another ArrayBuffer view');
}

function inputs(bytes, options) {
  const o = options || {};
  if (o.name !== undefined && typeof o.name !== 'string') throw new TypeError('options.name must be a string');
  return {
    data: bytesOf(bytes, 'bytes'),
    name: o.name || '',
    sidecar: o.sidecar === undefined || o.sidecar === null ? null : bytesOf(o.sidecar, 'options.sidecar'),
  };
}

/**
 * 720 rows of 72 bytes (a set bit black, the first pixel in the high bit)
 * as RGBA, 4 bytes a pixel, opaque black and white: the data of an
 * ImageData of 576 by 720.
 */
export function toRGBA(rows) {
  const bits = bytesOf(rows, 'rows');
  if (bits.length !== WIDTH * HEIGHT / 8) throw new RangeError('rows must be ' + (WIDTH * HEIGHT / 8) + ' bytes');
  const out = new Uint8ClampedArray(WIDTH * HEIGHT * 4);
  for (let i = 0, o = 0; i < bits.length; i++) {
    const b = bits[i];
    for (let bit = 7; bit >= 0; bit--, o += 4) {
      const v = (b >> bit) & 1 ? 0 : 255;
      out[o] = v;
      out[o + 1] = v;
      out[o + 2] = v;
      out[o + 3] = 255;
    }
  }
  return out;
}

/**
 * What the file is: the identity record (MacPaint or not, in which
 * container, how sure, and why, in one line).  Resolves for any bytes; a
 * file that is not MacPaint has macpaint false and says why in reason.
 */
export async function identify(bytes, options) {
  const { data, name, sidecar } = inputs(bytes, options);
  const d = await opened();
  const r = d.identify(data, name, sidecar);
  if (r.status !== Status.OK) throw new PntgError(r.status, r.message, r.identity);
  return r.identity;
}

/**
 * Reads one document: { identity, rows } (rows: 51,840 bytes), or with
 * options.output 'rgba' { identity, width, height, data } (data: RGBA for
 * an ImageData).  Rejects with a PntgError when the file cannot be shown:
 * not MacPaint, damaged, too large, a sidecar, or a disk image or archive
 * (status CONTAINER: read those with documents()).
 */
export async function decode(bytes, options) {
  const { data, name, sidecar } = inputs(bytes, options);
  const output = (options && options.output) || 'rows';
  if (output !== 'rows' && output !== 'rgba') throw new TypeError("options.output must be 'rows' or 'rgba'");
  const d = await opened();
  const r = d.decode(data, name, sidecar);
  if (r.status !== Status.OK) throw new PntgError(r.status, r.message, r.identity);
  if (output === 'rows') return { identity: r.identity, rows: r.image };
  return { identity: r.identity, width: WIDTH, height: HEIGHT, data: toRGBA(r.image) };
}

/**
 * Every MacPaint document in a file: a disk image (DiskCopy 4.2 or raw,
 * MFS or HFS) or a zip yields each of its documents, one at a time, as
 * { path, volume, identity, rows }; a single document yields itself (path
 * its name).  Documents that cannot be read are yielded with rows null and
 * error the core's line for them.  Rejects with a PntgError when the file is neither.
 */
export async function* documents(bytes, options) {
  const { data, name, sidecar } = inputs(bytes, options);
  const d = await opened();
  const r = await d.read(data, name, sidecar);
  if (r.status === Status.OK) {
    yield { path: name, volume: '', identity: r.identity, rows: r.image, error: null };
    return;
  }
  if (!r.container) throw new PntgError(r.status, r.message, r.identity);
  const c = r.container;
  try {
    if (c.status !== Status.OK) throw new PntgError(c.status, c.message, c.summary);
    for (let i = 0; i < c.documents.length; i++) {
      const m = d.member(c.handle, i);
      yield {
        path: c.documents[i].path,
        volume: c.documents[i].volume,
        identity: m.identity,
        rows: m.image,
        error: m.status === Status.OK ? null : m.message,
      };
    }
  } finally {
    d.close(c.handle);
  }
}

/**
 * The decoder underneath, as the project's own page drives it from its
 * Worker: { version, filterName, decode, identify, read, member, close,
 * time }, working on Uint8Arrays and giving the core's status instead of
 * throwing.  Each call opens another module; the functions above share one.
 */
export function openDecoder() {
  return pntgOpenDecoder();
}

/** The host core's version ("1.0.0") and the filter's name. */
export async function version() {
  const d = await opened();
  return { core: d.version, filter: d.filterName };
}
