/*
 * decoder.js - the page's one way into the WebAssembly module (pntg.js).
 * Loaded by the Worker, or by the page itself where a Worker cannot start
 * (file://), beside zip.js.  It calls the host core's flat C API:
 * pntg_decode reads one whole document from memory into a 51,840-byte
 * image, pntg_identity_json gives the identity record as one line of JSON,
 * pntg_message the line every host shows for a refusal, and
 * pntg_container_open and its companions list and read the documents of
 * a disk image.  A zip, which the browser build of the core names but does
 * not read, is walked by zip.js and each member handed to pntg_identify and
 * pntg_decode, with its Finder information as the sidecar.
 *
 * Memory: every buffer is taken with _malloc and given back with _free
 * before returning, but for an opened container, which keeps its file's
 * bytes in the heap until it is closed.  A call may grow the module's
 * memory, so the heap view is taken afresh (module.HEAPU8) after every
 * call, and the rows are copied out before the image buffer is freed.
 */
'use strict';

const PNTG_IMAGE_BYTES = 51840; // 720 rows of 72 bytes, a set bit black
const PNTG_IDENTITY_BYTES = 504; // sizeof(PntgIdentity)
const PNTG_IDENTITY_REASON = 344; // offsetof(PntgIdentity, reason), 160 bytes with the zero
const PNTG_REASON_ROOM = 160;
const PNTG_INFO_BYTES = 904; // sizeof(PntgContainerInfo)
const PNTG_MAX_INPUT = 1 << 20; // the core refuses more of one document
const PNTG_MAX_CONTAINER = 64 << 20; // and more of a disk image or archive
const PNTG_PATH_MAX = 1024;
const PNTG_VOLUME_ROOM = 256;
const PNTG_OK = 0;
const PNTG_E_NOT_MACPAINT = 3;
const PNTG_E_DAMAGED = 5;
const PNTG_E_CONTAINER = 9;
const PNTG_E_NOT_CONTAINER = 10;
const PNTG_E_NOT_READ = -1; // the page's own: an archive of a kind it does not read
const JSON_ROOM = 4096; // the longest record: a 255-byte name escaped, plus the reason
// The members of a zip kept for its documents, as the core bounds its own.
const ZIP_MOST_KEPT = 256 << 20;

// Opens the module and makes a host for the filter linked into it.
// Resolves to { version, filterName, decode(bytes, name, sidecar),
// identify(bytes, name, sidecar), strerror(status),
// read(bytes, name, sidecar), member(handle, index), close(handle),
// time(bytes, name, n) }.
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

  function take(size) {
    const ptr = m._malloc(size);
    if (ptr === 0) throw new Error('out of memory');
    return ptr;
  }

  // The JSON text a pntg_*_json call writes, parsed: write(buf, cap)
  // returns the length it needs, as snprintf does.
  function json(write) {
    let room = JSON_ROOM;
    for (;;) {
      const buf = take(room);
      try {
        const need = write(buf, room) >>> 0;
        if (need < room) return JSON.parse(cString(buf));
        room = need + 1;
      } finally {
        m._free(buf);
      }
    }
  }

  // The core's one line for status and the record at id (0: none), as
  // every native host prints it: pntg_message.
  function message(status, id) {
    let room = 512;
    for (;;) {
      const buf = take(room);
      try {
        const need = m._pntg_message(status, id, buf, room) >>> 0;
        if (need < room) return cString(buf);
        room = need + 1;
      } finally {
        m._free(buf);
      }
    }
  }

  // The same for a disk image or archive that could not be opened, whose
  // reason is in its summary rather than in an identity record: a record
  // holding that reason alone.  A reason longer than a record's field
  // (a container's has room for 255 bytes) is not cut: the core's line
  // for the status alone, then the reason.
  function containerMessage(status, reason) {
    const bytes = utf8.encode(reason || '');
    if (bytes.length >= PNTG_REASON_ROOM) return message(status, 0) + ': ' + reason;
    const id = take(PNTG_IDENTITY_BYTES);
    try {
      m.HEAPU8.fill(0, id, id + PNTG_IDENTITY_BYTES);
      m.HEAPU8.set(bytes, id + PNTG_IDENTITY_REASON);
      return message(status, id);
    } finally {
      m._free(id);
    }
  }

  const why = m._malloc(256);
  m.HEAPU8[why] = 0;
  const host = m._pntg_web_host(why, 256);
  const whyText = cString(why);
  m._free(why);
  if (host === 0) throw new Error('cannot start the filter: ' + whyText);

  const version = cString(m._pntg_host_version());
  const filterName = cString(m._pntg_host_filter_name(host));

  // Runs read(image, id) with an image buffer and a record, and returns
  // { status, error, message, identity, image }: error the core's name of
  // the status, message its line for this file (pntg_message), identity
  // the record as describe gives it (a parsed JSON object), image a
  // Uint8Array of the rows, or null unless status is PNTG_OK.
  function reading(read, describe) {
    let image = 0, id = 0;
    try {
      image = take(PNTG_IMAGE_BYTES);
      id = take(PNTG_IDENTITY_BYTES);
      const status = read(image, id);
      const identity = describe(id);
      const rows = status === PNTG_OK ? m.HEAPU8.slice(image, image + PNTG_IMAGE_BYTES) : null;
      return { status, error: cString(m._pntg_strerror(status)), message: message(status, id), identity, image: rows };
    } finally {
      m._free(id);
      m._free(image);
    }
  }

  // Calls use(pointers) with bytes, name and sidecar copied into the heap,
  // and frees them after.  Every pointer starts at 0, so that whatever was
  // taken before a failure is given back (free(0) does nothing).
  function withInput(bytes, name, sidecar, use) {
    let data = 0, namePtr = 0, side = 0;
    try {
      data = copyIn(bytes);
      namePtr = copyIn(utf8.encode(name));
      if (sidecar) side = copyIn(sidecar);
      return use(data, namePtr, side);
    } finally {
      m._free(side);
      m._free(namePtr);
      m._free(data);
    }
  }

  // The record's JSON: a file's, or, given the archive it lies in (file),
  // a member's, whose name is then its path there.
  function record(id, namePtr, file) {
    if (file === undefined) return json((buf, cap) => m._pntg_identity_json(id, namePtr, buf, cap));
    const filePtr = copyIn(utf8.encode(file));
    const empty = copyIn(new Uint8Array(0));
    try {
      const r = json((buf, cap) => m._pntg_member_json(id, filePtr, namePtr, empty, buf, cap));
      // Without Finder information to name it, a member's name is the last
      // part of its path, as the core names it from an archive.
      if (!r.name && typeof r.member === 'string') r.name = r.member.slice(r.member.lastIndexOf('/') + 1);
      return r;
    } finally {
      m._free(empty);
      m._free(filePtr);
    }
  }

  // One document, whole; file as for record.
  function decode(bytes, name, sidecar, file) {
    return withInput(bytes, name, sidecar, (data, namePtr, side) => reading(
      (image, id) => m._pntg_decode(host, data, bytes.length, namePtr, side, sidecar ? sidecar.length : 0, 0,
                                    image, 0, 0, id),
      (id) => record(id, namePtr, file)));
  }

  // The identity record of an archive's member: { status, message, identity }.
  function identify(bytes, name, sidecar, file) {
    return withInput(bytes, name, sidecar, (data, namePtr, side) => {
      const id = take(PNTG_IDENTITY_BYTES);
      try {
        const status = m._pntg_identify(data, bytes.length, namePtr, side, sidecar ? sidecar.length : 0, id);
        return { status, message: message(status, id), identity: record(id, namePtr, file) };
      } finally {
        m._free(id);
      }
    });
  }

  // ---------------------------------------------------------- containers

  // Opened containers, by handle: { name, documents: [...] } where each
  // document is { path, volume, identity } and either { container, index }
  // (read by the core) or { bytes, sidecar } (a zip's member, kept here).
  const opened = new Map();
  let nextHandle = 1;
  const cores = new Map(); // handle -> [{ container, data }] to free

  // Opens a disk image with the core.  Returns { status, error, message,
  // summary, documents } with summary the container's JSON record; on success the
  // container (and the copy of the bytes it reads in place) is added to
  // keep, to be freed when the handle is closed.
  function openCore(bytes, name, keep) {
    let data = 0, namePtr = 0, info = 0, out = 0, pathBuf = 0, volBuf = 0, id = 0;
    let container = 0;
    try {
      data = copyIn(bytes);
      namePtr = copyIn(utf8.encode(name));
      info = take(PNTG_INFO_BYTES);
      out = take(4);
      const status = m._pntg_container_open(data, bytes.length, namePtr, out, info);
      const summary = json((buf, cap) => m._pntg_container_json(info, namePtr, buf, cap));
      const result = {
        status, error: cString(m._pntg_strerror(status)), message: containerMessage(status, summary.reason), summary,
        documents: [],
      };
      if (status !== PNTG_OK) return result;
      container = m.HEAPU32[out >> 2];
      keep.push({ container, data });
      data = 0; // the container reads it in place: freed with it
      pathBuf = take(PNTG_PATH_MAX);
      volBuf = take(PNTG_VOLUME_ROOM);
      id = take(PNTG_IDENTITY_BYTES);
      const count = m._pntg_container_count(container) >>> 0;
      for (let i = 0; i < count; i++) {
        if (m._pntg_container_document(container, i, pathBuf, PNTG_PATH_MAX, volBuf, PNTG_VOLUME_ROOM, id) !== PNTG_OK) {
          continue;
        }
        const path = cString(pathBuf);
        const volume = cString(volBuf);
        const identity = json((buf, cap) => m._pntg_member_json(id, namePtr, pathBuf, volBuf, buf, cap));
        result.documents.push({ path, volume, identity, container, index: i });
      }
      return result;
    } finally {
      m._free(id);
      m._free(volBuf);
      m._free(pathBuf);
      m._free(out);
      m._free(info);
      m._free(namePtr);
      m._free(data);
    }
  }

  function closeCores(keep) {
    for (const k of keep) {
      m._pntg_container_free(k.container);
      m._free(k.data);
    }
  }

  // A zip the core names but this build does not read: walked by zip.js.
  // Returns a summary as the core gives one, and the documents, each member
  // identified by the core with its Finder information.  A member that is a
  // disk image is opened by the core as the image alone is (its container
  // added to keep), its documents given as MEMBER/PATH; what is on it is
  // not opened further.
  async function openZip(bytes, name, keep) {
    const dir = pntgZipDirectory(bytes);
    const summary = {
      file: name, container: 'archive', format: 'zip', volume: '', documents: 0, skipped: 0, notice: '', reason: '',
    };
    if (dir === null || dir.error) {
      summary.reason = 'a zip archive: ' + (dir ? dir.error : 'its directory is missing (the file is cut short)');
      return {
        status: PNTG_E_DAMAGED, error: cString(m._pntg_strerror(PNTG_E_DAMAGED)),
        message: containerMessage(PNTG_E_DAMAGED, summary.reason), summary, documents: [],
      };
    }
    const plan = pntgZipPlan(dir.entries);
    const documents = [];
    const notices = new Map(); // what was skipped, and how often
    const note = (what) => notices.set(what, (notices.get(what) || 0) + 1);
    const damaged = [];
    let skipped = 0, kept = 0, looked = 0;
    const queue = plan.files.slice();
    while (queue.length > 0) {
      const f = queue.shift();
      if (looked === PNTG_ZIP_MAX_MEMBERS) {
        note('not looked at (more than ' + PNTG_ZIP_MAX_MEMBERS + ' files)');
        skipped++;
        continue;
      }
      looked++;
      // Over 1 MiB, only a disk image is read (up to PNTG_MAX_CONTAINER), as
      // the core reads archives: its first bytes tell.
      let limit = PNTG_ZIP_MAX_MEMBER;
      if (f.entry.size > PNTG_ZIP_MAX_MEMBER) {
        let image = false;
        if (f.entry.size <= PNTG_MAX_CONTAINER) {
          try {
            const head = await pntgZipRead(bytes, f.entry, PNTG_ZIP_IMAGE_HEAD);
            image = identify(head, f.path, null, name).identity.wrapping === 'volume';
          } catch (e) {
            image = false; // read whole below only if it is an image; said as too large
          }
        }
        if (!image) {
          note('larger than 1 MiB, skipped unread');
          skipped++;
          continue;
        }
        limit = PNTG_MAX_CONTAINER;
      }
      const { sidecar, orphan } = await pntgZipSidecar(bytes, f);
      if (orphan) queue.push({ entry: orphan, path: orphan.path.replace(/^\/+/, ''), appleDouble: null, finf: null, beside: null });
      let member;
      try {
        member = await pntgZipRead(bytes, f.entry, limit);
      } catch (e) {
        // Said by name, and not counted among the other files: it may
        // have been a document.
        damaged.push('"' + f.path + '" is damaged: ' + e.message);
        continue;
      }
      // Finder information whose file is not in the archive: not a file.
      if (f.lone && pntgZipIsAppleDouble(member)) continue;
      // A member is a document or another file, as the core counts them
      // in an archive, or a disk image, whose documents and other files
      // count as the archive's.  The image is held by the core until the
      // handle is closed: its bytes count toward what is kept.
      const seen = identify(member, f.path, sidecar, name);
      if (seen.identity.wrapping === 'volume') {
        if (kept + member.length > ZIP_MOST_KEPT) {
          note('not kept (the documents kept reached 256 MiB)');
          skipped++;
          continue;
        }
        const inner = openCore(member, f.path, keep);
        if (inner.summary.notice) damaged.push('"' + f.path + '": ' + inner.summary.notice);
        if (inner.status !== PNTG_OK) {
          skipped++;
          continue;
        }
        kept += member.length;
        skipped += inner.summary.skipped;
        for (const d of inner.documents) {
          const path = f.path + '/' + d.path;
          documents.push(Object.assign({}, d, { path, identity: Object.assign({}, d.identity, { member: path, container: name }) }));
        }
        continue;
      }
      if (member.length > PNTG_ZIP_MAX_MEMBER) {
        note('larger than 1 MiB, skipped unread');
        skipped++;
        continue;
      }
      if (!seen.identity.macpaint) {
        skipped++;
        continue;
      }
      if (kept + member.length > ZIP_MOST_KEPT) {
        note('not kept (the documents kept reached 256 MiB)');
        skipped++;
        continue;
      }
      kept += member.length;
      documents.push({ path: f.path, volume: '', identity: seen.identity, bytes: member, sidecar });
    }
    summary.documents = documents.length;
    summary.skipped = skipped;
    summary.notice = damaged.concat([...notices].map(([what, n]) => n + (n === 1 ? ' member ' : ' members ') + what))
      .join('; ');
    // As the core words it.
    const counted = (n, one, many) => (n === 0 ? 'no ' + many : n + ' ' + (n === 1 ? one : many));
    summary.reason = 'a zip archive: ' + counted(documents.length, 'MacPaint document', 'MacPaint documents') + ', ' +
      counted(skipped, 'other file', 'other files');
    return { status: PNTG_OK, error: cString(m._pntg_strerror(PNTG_OK)), message: summary.reason, summary, documents };
  }

  // A file as the page is given it: one document, decoded, or a disk image
  // or archive, opened.  Resolves to decode's result, with container added
  // for a disk image or archive: { handle, status, error, message, summary,
  // documents: [{ path, volume, identity }] }, the documents read one at a
  // time with member(handle, index); close(handle) when done.
  async function read(bytes, name, sidecar) {
    const r = decode(bytes, name, sidecar);
    if (r.status !== PNTG_E_CONTAINER) return r;
    const keep = [];
    let c = openCore(bytes, name, keep);
    // This build of the core names an archive but reads none of it.
    const unread = c.status !== PNTG_OK || (c.documents.length === 0 && !c.summary.skipped);
    if (unread && r.identity.container === 'archive') {
      // The core's name for it, or, failing that, the zip's own marks: a
      // local header first, or an end record last.
      const zipped = c.summary.format === 'zip' ||
        (bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && bytes[2] === 3 && bytes[3] === 4) ||
        pntgZipDirectory(bytes) !== null;
      if (zipped) {
        c = await openZip(bytes, name, keep);
      } else {
        c.status = PNTG_E_NOT_READ;
        c.error = 'not read in the browser';
        // "a tar archive, not read": the heading says that already.
        c.summary.reason = (c.summary.reason || 'an archive').replace(/, not read$/, '') +
          ': the page reads disk images and zip archives; unpack it and give the files it holds';
        c.message = c.error + ': ' + c.summary.reason;
        c.documents = [];
      }
    }
    // A disk image or volume of a kind the core names but does not read:
    // said as pntg-convert --identify says it.
    if (c.status === PNTG_E_NOT_CONTAINER) {
      c.error = 'not read';
      c.message = c.error + ': ' + c.summary.reason;
    }
    const handle = nextHandle++;
    opened.set(handle, { name, documents: c.documents });
    cores.set(handle, keep);
    r.container = {
      handle, status: c.status, error: c.error, message: c.message, summary: c.summary,
      documents: c.documents.map((d) => ({ path: d.path, volume: d.volume, identity: d.identity })),
    };
    return r;
  }

  // The document at index of an opened container, as decode gives one.
  function member(handle, index) {
    const c = opened.get(handle);
    if (!c || index < 0 || index >= c.documents.length) throw new Error('no such document');
    const d = c.documents[index];
    if (d.bytes) return decode(d.bytes, d.path, d.sidecar, c.name);
    return withInput(new Uint8Array(0), c.name, null, (data, file) => {
      const pathPtr = copyIn(utf8.encode(d.path));
      const volPtr = copyIn(utf8.encode(d.volume));
      try {
        return reading((image, id) => m._pntg_container_decode(host, d.container, d.index, 0, image, 0, 0, id),
          (id) => json((buf, cap) => m._pntg_member_json(id, file, pathPtr, volPtr, buf, cap)));
      } finally {
        m._free(volPtr);
        m._free(pathPtr);
      }
    });
  }

  function close(handle) {
    const keep = cores.get(handle);
    if (keep) closeCores(keep);
    cores.delete(handle);
    opened.delete(handle);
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

  const strerror = (status) => cString(m._pntg_strerror(status));

  return { version, filterName, decode, identify, strerror, read, member, close, time };
}
