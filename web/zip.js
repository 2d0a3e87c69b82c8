/*
 * zip.js - the zip reading the page does itself, since the browser build of
 * the host core has no archive library: the central directory is walked
 * here, each member is inflated by the browser's own DecompressionStream
 * ("deflate-raw") or copied when stored, and its CRC-32 checked.  What a
 * member is, is left to the host core: this file only finds the members and
 * the Finder information kept beside them.
 *
 * Finder information, paired with the member it describes and never listed
 * as a file of its own:
 *   __MACOSX/DIR/._NAME  AppleDouble, as macOS's zip writer keeps it
 *   DIR/._NAME           AppleDouble beside NAME (only when it is AppleDouble)
 *   DIR/.finf/NAME       32 bytes, FInfo then FXInfo, as emulators' shared
 *                        folders keep them; handed on as a small AppleDouble
 *   DIR/.rsrc/NAME       the resource fork: not read
 *
 * Bounds, as the host core keeps them for archives: at most
 * PNTG_ZIP_MAX_MEMBERS files are looked at; a member of more than
 * PNTG_ZIP_MAX_MEMBER bytes is skipped, read no further than its first
 * PNTG_ZIP_IMAGE_HEAD bytes, unless they are a disk image's (the caller
 * asks the host core), when it is read up to PNTG_MAX_CONTAINER; Finder information is read
 * to PNTG_ZIP_MAX_METADATA bytes at most.  A member that fails its CRC, or
 * inflates to another size than the directory says, is counted as damaged.
 *
 * Loaded by the Worker and by the page (file://) beside decoder.js.
 */
'use strict';

const PNTG_ZIP_MAX_MEMBER = 1 << 20; // PNTG_MAX_INPUT
const PNTG_ZIP_MAX_MEMBERS = 20000; // PNTG_MAX_MEMBERS
const PNTG_ZIP_MAX_METADATA = 64 << 10;
// What is read of a member over PNTG_ZIP_MAX_MEMBER to tell whether it is a
// disk image, the one kind read past it.
const PNTG_ZIP_IMAGE_HEAD = 64 << 10;

const ZIP_END = 0x06054b50;
const ZIP_ENTRY = 0x02014b50;
const ZIP_LOCAL = 0x04034b50;

function zipU16(b, at) {
  return b[at] | (b[at + 1] << 8);
}

function zipU32(b, at) {
  return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
}

// The end-of-directory record: within the last 22 + 65,535 bytes (its
// comment is at most that long), the last one whose comment ends the file.
function zipFindEnd(b) {
  const lowest = Math.max(0, b.length - 22 - 0xffff);
  for (let at = b.length - 22; at >= lowest; at--) {
    if (zipU32(b, at) === ZIP_END && at + 22 + zipU16(b, at + 20) === b.length) return at;
  }
  return -1;
}

const zipUtf8 = new TextDecoder('utf-8', { fatal: true });
const zipLatin = new TextDecoder('windows-1252');

// Names are UTF-8 when the writer says so (flag bit 11), and in practice
// also when it does not but they decode as UTF-8 (macOS); otherwise the
// older single-byte code page, read as Windows-1252.
function zipName(bytes) {
  try {
    return zipUtf8.decode(bytes);
  } catch (e) {
    return zipLatin.decode(bytes);
  }
}

const zipCrcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function zipCrc32(b) {
  let c = 0xffffffff;
  for (let i = 0; i < b.length; i++) c = zipCrcTable[(c ^ b[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The members listed in the central directory, in its order.  Returns null
// when bytes are not a zip (no end record); { error } when the directory
// itself cannot be read; otherwise { entries } with, for each member, its
// path, flags, method, sizes, CRC and where its data lie (or why they
// cannot be found, in error).
function pntgZipDirectory(b) {
  const end = zipFindEnd(b);
  if (end < 0) return null;
  const count = zipU16(b, end + 10);
  const size = zipU32(b, end + 12);
  const start = zipU32(b, end + 16);
  if (count === 0xffff || size === 0xffffffff || start === 0xffffffff) {
    return { error: 'a zip64 archive, which the page does not read' };
  }
  if (start + size > end) return { error: 'the zip directory lies outside the file' };
  const entries = [];
  let p = start;
  for (let i = 0; i < count; i++) {
    if (p + 46 > end || zipU32(b, p) !== ZIP_ENTRY) {
      return { error: 'the zip directory is damaged (entry ' + (i + 1) + ' of ' + count + ')' };
    }
    const nameLength = zipU16(b, p + 28);
    const next = p + 46 + nameLength + zipU16(b, p + 30) + zipU16(b, p + 32);
    if (next > end) return { error: 'the zip directory is damaged (entry ' + (i + 1) + ' of ' + count + ')' };
    const e = {
      path: zipName(b.subarray(p + 46, p + 46 + nameLength)),
      flags: zipU16(b, p + 8),
      method: zipU16(b, p + 10),
      crc: zipU32(b, p + 16),
      packed: zipU32(b, p + 20),
      size: zipU32(b, p + 24),
      data: -1,
      error: null,
    };
    const local = zipU32(b, p + 42);
    if (local + 30 > b.length || zipU32(b, local) !== ZIP_LOCAL) {
      e.error = 'its local header is missing';
    } else {
      e.data = local + 30 + zipU16(b, local + 26) + zipU16(b, local + 28);
      if (e.data + e.packed > b.length) e.error = 'its data run past the end of the file';
    }
    entries.push(e);
    p = next;
  }
  return { entries };
}

// The bytes of one member, at most limit of them; when the whole member is
// read its size and CRC are checked.  Rejects with one line on failure.
async function pntgZipRead(b, e, limit) {
  if (e.error) throw new Error(e.error);
  if (e.flags & 1) throw new Error('it is encrypted');
  const packed = b.subarray(e.data, e.data + e.packed);
  const whole = e.size <= limit;
  const want = Math.min(e.size, limit);
  let out;
  if (e.method === 0) {
    if (e.packed !== e.size) throw new Error('stored, but its two sizes differ');
    out = packed.slice(0, want);
  } else if (e.method === 8) {
    out = new Uint8Array(want);
    let at = 0;
    const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
    const reader = stream.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (at + value.length > want) {
          if (whole) throw new Error('it inflates past the size the directory gives');
          out.set(value.subarray(0, want - at), at);
          at = want;
          break;
        }
        out.set(value, at);
        at += value.length;
      }
    } catch (err) {
      throw new Error(err instanceof TypeError ? 'its compressed data are damaged' : err.message);
    } finally {
      reader.cancel().catch(() => {});
    }
    if (at !== want) throw new Error('it inflates to fewer bytes than the directory gives');
  } else {
    throw new Error('it is compressed with method ' + e.method + ', which the page does not read');
  }
  if (whole && zipCrc32(out) !== e.crc) throw new Error('its CRC-32 does not match');
  return out;
}

// Whether bytes begin as an AppleDouble file does.
function pntgZipIsAppleDouble(x) {
  return Boolean(x) && x.length >= 26 && zipU32(x, 0) === 0x07160500;
}

// A minimal AppleDouble header holding only a Finder info entry, for the 32
// bytes of a .finf file: the form in which the host core takes Finder
// information as evidence.
function pntgFinderInfoSidecar(finf) {
  const body = new Uint8Array(32);
  body.set(finf.subarray(0, 32));
  const out = new Uint8Array(26 + 12 + 32);
  const v = new DataView(out.buffer);
  v.setUint32(0, 0x00051607);
  v.setUint32(4, 0x00020000);
  v.setUint16(24, 1);
  v.setUint32(26, 9); // Finder info
  v.setUint32(30, 38);
  v.setUint32(34, 32);
  out.set(body, 38);
  return out;
}

// Sorts the directory into files and the Finder information for them.
// Returns { files: [{ entry, appleDouble, finf, beside, lone }], ignored }
// where appleDouble, finf and beside are entries (or null), lone marks a
// "._NAME" without its NAME (Finder information for nothing when it is
// AppleDouble, see pntgZipIsAppleDouble), and ignored counts folders,
// resource forks and Finder information without its file.
function pntgZipPlan(entries) {
  const files = [];
  const byPath = new Map();
  const meta = [];
  let ignored = 0;
  for (const e of entries) {
    const path = e.path.replace(/^\/+/, '');
    if (path === '' || path.endsWith('/')) {
      ignored++;
      continue;
    }
    const slash = path.lastIndexOf('/');
    const dir = path.slice(0, slash + 1);
    const base = path.slice(slash + 1);
    if (path.startsWith('__MACOSX/')) {
      if (base.startsWith('._')) meta.push({ kind: 'appleDouble', target: dir.slice(9) + base.slice(2), e });
      else ignored++;
      continue;
    }
    const parent = dir.replace(/[^/]*\/$/, '');
    const folder = dir.slice(parent.length);
    if (folder === '.finf/') {
      meta.push({ kind: 'finf', target: parent + base, e });
      continue;
    }
    if (folder === '.rsrc/') {
      ignored++;
      continue;
    }
    if (base.startsWith('._') && base.length > 2) {
      // Beside its file, only AppleDouble counts as Finder information;
      // anything else of that name is a file of its own.
      meta.push({ kind: 'beside', target: dir + base.slice(2), e, path });
      continue;
    }
    const f = { entry: e, path, appleDouble: null, finf: null, beside: null };
    files.push(f);
    byPath.set(path, f);
  }
  for (const m of meta) {
    const f = byPath.get(m.target);
    if (f && m.kind === 'appleDouble') f.appleDouble = m.e;
    else if (f && m.kind === 'finf') f.finf = m.e;
    else if (f && m.kind === 'beside') f.beside = m.e;
    else if (m.kind === 'beside') files.push({ entry: m.e, path: m.path, appleDouble: null, finf: null, beside: null, lone: true });
    else ignored++;
  }
  return { files, ignored };
}

// The Finder information for a file of the plan, as AppleDouble bytes for
// the host core's sidecar argument, or null.  A "._NAME" beside the file is
// used only when it is AppleDouble; otherwise it stays a file of its own
// (the second value, true).
async function pntgZipSidecar(b, f) {
  const read = async (e) => {
    try {
      return await pntgZipRead(b, e, PNTG_ZIP_MAX_METADATA);
    } catch (err) {
      return null;
    }
  };
  const isAppleDouble = pntgZipIsAppleDouble;
  if (f.appleDouble) {
    const x = await read(f.appleDouble);
    if (isAppleDouble(x)) return { sidecar: x, orphan: null };
  }
  let orphan = null;
  if (f.beside) {
    const x = await read(f.beside);
    if (isAppleDouble(x)) return { sidecar: x, orphan: null };
    orphan = f.beside;
  }
  if (f.finf) {
    const x = await read(f.finf);
    if (x && x.length >= 32) return { sidecar: pntgFinderInfoSidecar(x), orphan };
  }
  return { sidecar: null, orphan };
}
