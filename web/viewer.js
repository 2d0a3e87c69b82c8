/*
 * viewer.js - the page: takes files from the chooser or a drop, has each one
 * read (in a Worker, through the npm package, or on this thread where a
 * Worker cannot start, as under file://), and shows each picture with what identification found; a
 * disk image or a zip shows every document in it, in a gallery, each
 * labelled with its path.
 *
 * Layout: the decoder (Worker or in-page); reading files; what the record
 * says, in words; showing a picture; showing a refusal; showing a disk
 * image or archive; zoom; the chooser and the drop; start-up.
 * Nothing here makes a network request: files are read with the File API
 * and pictures leave only as a PNG the person downloads.
 */
'use strict';

(() => {
  const WIDTH = 576;
  const HEIGHT = 720;
  // A disk image or archive may be this large (PNTG_MAX_CONTAINER); one
  // byte past it is all the core needs to refuse a larger file.
  const MAX_CONTAINER = 64 << 20;
  const PNTG_E_SIDECAR = 6;
  const GALLERY_PAGE = 50; // documents of a disk image or archive drawn at a time
  const opened = new Set(); // containers with documents not yet drawn: { close() }

  const results = document.getElementById('results');
  const status = document.getElementById('status');
  const zoom = document.getElementById('zoom');
  const chooser = document.getElementById('files');

  // ------------------------------------------------------------ the decoder

  // Resolves to { mode, version, filterName, read(name, bytes, sidecar),
  // member(handle, index), close(handle), time(name, bytes, n) }; read and
  // time take ArrayBuffers; all resolve to the decoder's result.
  function startWorker() {
    return new Promise((resolve, reject) => {
      let worker;
      try {
        // A module Worker over the npm package (vs-pntg/); where modules
        // cannot load (file://), the page decodes on its own thread with
        // the classic build of the same decoder.
        worker = new Worker('worker.mjs', { type: 'module' });
      } catch (e) {
        reject(e);
        return;
      }
      const waiting = new Map();
      let next = 1;
      const call = (msg, transfer) => new Promise((res, rej) => {
        const id = next++;
        waiting.set(id, { res, rej });
        worker.postMessage(Object.assign({ id }, msg), transfer);
      });
      worker.onerror = (e) => {
        e.preventDefault();
        const error = new Error(e.message || 'the Worker failed');
        reject(error); // before it is ready: the page decodes on its own thread instead
        for (const w of waiting.values()) w.rej(error);
        waiting.clear();
      };
      worker.onmessage = (event) => {
        const msg = event.data;
        if ('ready' in msg) {
          if (!msg.ready) {
            reject(new Error(msg.error));
            return;
          }
          resolve({
            mode: 'worker',
            version: msg.version,
            filterName: msg.filterName,
            read: (name, bytes, sidecar) =>
              call({ op: 'read', name, bytes, sidecar }, sidecar ? [bytes, sidecar] : [bytes]),
            member: (handle, index) => call({ op: 'member', handle, index }, []),
            close: (handle) => call({ op: 'close', handle }, []),
            time: (name, bytes, n) => call({ op: 'time', name, bytes, n }, [bytes]),
          });
          return;
        }
        const w = waiting.get(msg.id);
        if (!w) return;
        waiting.delete(msg.id);
        if (msg.failure) w.rej(new Error(msg.failure));
        else w.res(msg.result);
      };
    });
  }

  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = src;
      s.onload = resolve;
      s.onerror = () => reject(new Error('cannot load ' + src));
      document.head.appendChild(s);
    });
  }

  async function startInPage() {
    await loadScript('pntg.js');
    await loadScript('zip.js');
    await loadScript('decoder.js');
    const d = await pntgOpenDecoder();
    return {
      mode: 'page',
      version: d.version,
      filterName: d.filterName,
      read: async (name, bytes, sidecar) =>
        d.read(new Uint8Array(bytes), name, sidecar ? new Uint8Array(sidecar) : null),
      member: async (handle, index) => d.member(handle, index),
      close: async (handle) => d.close(handle),
      time: async (name, bytes, n) => d.time(new Uint8Array(bytes), name, n),
    };
  }

  const decoder = startWorker().catch(() => startInPage());

  // ---------------------------------------------------------- reading files

  // A document is at most 1 MiB and a disk image or archive at most
  // MAX_CONTAINER; the core refuses anything larger from its first
  // MAX_CONTAINER + 1 bytes, so no more is read of any file.
  function readHead(file) {
    return file.slice(0, MAX_CONTAINER + 1).arrayBuffer();
  }

  // Pairs each "._NAME" given with NAME given at the same time: the sidecar
  // goes to the document as evidence and is not shown on its own.
  function plan(files) {
    const byName = new Map();
    for (const f of files) byName.set(f.name, f);
    const jobs = [];
    for (const f of files) {
      if (f.name.startsWith('._') && byName.has(f.name.slice(2))) continue;
      jobs.push({ file: f, sidecar: byName.get('._' + f.name) || null });
    }
    return jobs;
  }

  let pending = 0;
  function setPending(delta) {
    pending += delta;
    results.dataset.pending = String(pending);
    results.setAttribute('aria-busy', pending > 0 ? 'true' : 'false');
  }

  // Pictures shown and files not shown, for the status line.
  let shown = 0;
  let refused = 0;
  function tell() {
    status.textContent = shown + (shown === 1 ? ' picture' : ' pictures') + ' shown' +
      (refused ? ', ' + refused + (refused === 1 ? ' file' : ' files') + ' not shown' : '') + '.';
  }

  async function openFiles(fileList) {
    const files = Array.from(fileList);
    if (files.length === 0) return;
    const jobs = plan(files);
    setPending(jobs.length);
    status.textContent = 'Reading ' + jobs.length + (jobs.length === 1 ? ' file…' : ' files…');
    let d;
    try {
      d = await decoder;
    } catch (e) {
      status.textContent = 'The decoder could not start: ' + e.message;
      setPending(-jobs.length);
      return;
    }
    shown = 0;
    refused = 0;
    for (const job of jobs) {
      const item = document.createElement('li');
      item.className = 'doc';
      results.appendChild(item);
      try {
        const bytes = await readHead(job.file);
        const sidecar = job.sidecar ? await readHead(job.sidecar) : null;
        const r = await d.read(job.file.name, bytes, sidecar);
        if (r.image) {
          showPicture(item, job.file.name, r, 'h2');
          shown++;
        } else if (r.container && r.container.status === 0) {
          await showContainer(item, job.file.name, r.container, d);
        } else if (r.container) {
          showRefusal(item, job.file.name, r.container.message, r.identity, r.container.status);
          d.close(r.container.handle);
          refused++;
        } else {
          showRefusal(item, job.file.name, r.message, r.identity, r.status);
          refused++;
        }
      } catch (e) {
        showRefusal(item, job.file.name, 'cannot read the file: ' + e.message, null, -1);
        refused++;
      }
      setPending(-1);
      tell();
    }
    tell();
  }

  // ------------------------------------------------------ showing a picture

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // Rows of 72 bytes, the first pixel in the high bit, a set bit black.
  function paint(canvas, rows) {
    const ctx = canvas.getContext('2d');
    const picture = ctx.createImageData(WIDTH, HEIGHT);
    const px = new Uint32Array(picture.data.buffer);
    // RGBA in memory order; on a little-endian machine 0xAABBGGRR.
    const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
    const black = little ? 0xff000000 : 0x000000ff;
    const white = 0xffffffff;
    for (let i = 0, p = 0; i < rows.length; i++) {
      const b = rows[i];
      for (let bit = 7; bit >= 0; bit--) px[p++] = (b >> bit) & 1 ? black : white;
    }
    ctx.putImageData(picture, 0, 0);
  }

  function stem(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  function download(canvas, name) {
    canvas.toBlob((blob) => {
      if (!blob) return;
      const url = URL.createObjectURL(blob);
      const a = document.createElement('a');
      a.href = url;
      a.download = stem(name) + '.png';
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    }, 'image/png');
  }

  // ------------------------------------------ what the record says, in words

  const CONTAINERS = {
    raw: 'None (a bare MacPaint file)',
    macbinary1: 'MacBinary I',
    macbinary2: 'MacBinary II',
    macbinary3: 'MacBinary III',
    applesingle: 'AppleSingle',
    appledouble: 'AppleDouble',
    binhex: 'BinHex 4.0',
    'raw+appledouble': 'None (a bare MacPaint file, typed by its AppleDouble "._" file)',
    volume: 'Disk image',
    archive: 'Archive',
  };

  const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
    'October', 'November', 'December'];

  // "1986-04-12T09:30:00Z" as "12 April 1986, 09:30 UTC"; without a zone
  // the time is the writer's own (MacBinary keeps local time).
  function dateText(iso) {
    if (iso === null || iso === undefined) return null;
    const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::\d\d)?(Z?)$/.exec(iso);
    if (!m) return iso;
    return Number(m[3]) + ' ' + MONTHS[Number(m[2]) - 1] + ' ' + m[1] + ', ' + m[4] + ':' + m[5] +
      (m[6] ? ' UTC' : ' (local time, zone unknown)');
  }

  function count(n, one, many) {
    return n.toLocaleString('en') + ' ' + (n === 1 ? one : many);
  }

  // The record's fields a person cares about, in order; for a picture also
  // how sure identification is and what the reading found.  Fields that
  // say nothing (no container, no header read) are left out.
  function details(id, picture) {
    // A document in a disk image or archive names its own wrapping so,
    // "container" being the file it lies in.
    const wrapping = 'wrapping' in id ? id.wrapping : id.container;
    // "raw" says something of a file given alone, not of one in a disk
    // image or archive, nor of a file that is refused.
    const wrapped = wrapping && wrapping !== 'none' && (wrapping !== 'raw' || (picture && !id.member));
    const rows = [
      ['Path', id.member || null],
      ['Volume', id.volume || null],
      ['Container', wrapped ? CONTAINERS[wrapping] || wrapping : null],
      ['Mac name', id.name || null],
      ['Type / creator', id.type || id.creator ? (id.type || '····') + ' / ' + (id.creator || '····') : null],
      ['Created', dateText(id.created)],
      ['Modified', dateText(id.modified)],
      ['MacPaint header version', typeof id.version === 'number' && id.version >= 0 ? String(id.version) : null],
      ['Certainty', picture ? id.score + ' of 100' : null],
      ['Rows repaired', picture && id.realigned_rows ? count(id.realigned_rows, 'row', 'rows') +
        ' whose data ran across the row end, re-cut' : null],
      ['Missing rows', picture && id.first_uncovered_row ? 'rows ' + id.first_uncovered_row + ' to 720, drawn black' : null],
      ['Extra data', picture && id.trailing_bytes ? count(id.trailing_bytes, 'byte', 'bytes') +
        ' after the picture, not part of it' : null],
    ];
    const dl = element('dl', 'details');
    for (const [label, value] of rows) {
      if (value === null || value === undefined || value === '') continue;
      dl.appendChild(element('dt', null, label));
      dl.appendChild(element('dd', null, value));
    }
    return dl;
  }

  // ------------------------------------------------------ showing a picture

  // heading: 'h2' for a file given, 'h3' for a document in a disk image or
  // archive, whose name is its path there.
  function showPicture(item, name, r, heading) {
    const id = r.identity;
    item.classList.add('picture');
    item.dataset.container = 'wrapping' in id ? id.wrapping : id.container;
    const view = element('div', 'view');
    view.tabIndex = 0; // scrollable by keyboard when zoomed
    view.setAttribute('aria-label', 'picture ' + name + ', scrollable');
    const canvas = element('canvas');
    canvas.width = WIDTH;
    canvas.height = HEIGHT;
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', 'MacPaint picture ' + name + ', ' + WIDTH + ' by ' + HEIGHT + ' pixels');
    canvas.dataset.name = name;
    paint(canvas, r.image);
    view.appendChild(canvas);
    setZoom(canvas, zoom.value);

    const meta = element('div', 'meta');
    meta.appendChild(element(heading, null, name));
    meta.appendChild(element('p', 'verdict', id.reason));
    if (id.first_uncovered_row) {
      meta.appendChild(element('p', 'note',
        'The data end before row ' + id.first_uncovered_row + '; the rows from there on are filled in black.'));
    }
    meta.appendChild(details(id, true));
    const button = element('button', 'download', 'Download PNG');
    button.type = 'button';
    button.setAttribute('aria-label', 'Download ' + name + ' as PNG');
    button.addEventListener('click', () => download(canvas, name.slice(name.lastIndexOf('/') + 1)));
    meta.appendChild(button);

    item.appendChild(view);
    item.appendChild(meta);
  }

  // ------------------------------------------------------ showing a refusal

  // The file an AppleDouble "._NAME" file belongs to: NAME, or the name it
  // keeps inside.
  function sidecarOwner(name, id) {
    if (name.startsWith('._') && name.length > 2) return name.slice(2);
    return id && id.name ? id.name : null;
  }

  // line: the core's one line on this file, as every host prints it ("not
  // a MacPaint document: it is a PNG image"), shown as it stands (the
  // style sheet capitalises its first letter); status: the status itself.
  function showRefusal(item, name, line, id, status) {
    item.classList.add('refused');
    const meta = element('div', 'meta');
    meta.appendChild(element('h2', null, name));
    const p = element('p', 'refusal');
    if (status === PNTG_E_SIDECAR) {
      // The core's two lines would say "sidecar" twice; what the person
      // needs is the file to give with it.
      const owner = sidecarOwner(name, id);
      p.appendChild(element('strong', null, 'Not a picture: '));
      p.appendChild(document.createTextNode('this AppleDouble "._" file holds the Finder\'s information for ' +
        (owner ? '"' + owner + '"' : 'another file') + '. Choose or drop it together with ' +
        (owner ? 'that file' : 'the file it belongs to') + ' to see the picture.'));
    } else {
      p.classList.add('line');
      p.textContent = line;
    }
    meta.appendChild(p);
    if (id) {
      // A sidecar's container is what the line above has said.
      const dl = details(status === PNTG_E_SIDECAR ? Object.assign({}, id, { container: null }) : id, false);
      if (dl.childElementCount > 0) meta.appendChild(dl);
    }
    item.appendChild(meta);
  }

  // ---------------------------------------- showing a disk image or archive

  // The container's own card: its name, what the core says of it, and a
  // gallery of its documents, each read in turn.
  async function showContainer(item, name, c, d) {
    const s = c.summary;
    item.classList.add('container');
    item.dataset.container = s.container;
    const meta = element('div', 'meta');
    meta.appendChild(element('h2', null, name));
    meta.appendChild(element('p', 'verdict', s.reason));
    if (s.notice) meta.appendChild(element('p', 'note', s.notice));
    const dl = element('dl', 'details');
    const rows = [
      ['Format', s.format],
      ['Volume', s.volume],
      ['MacPaint documents', String(s.documents)],
      ['Other files', String(s.skipped)],
    ];
    for (const [label, value] of rows) {
      if (!value) continue;
      dl.appendChild(element('dt', null, label));
      dl.appendChild(element('dd', null, value));
    }
    meta.appendChild(dl);
    item.appendChild(meta);
    const gallery = element('ol', 'gallery');
    gallery.setAttribute('aria-label', 'Documents in ' + name);
    item.appendChild(gallery);
    // A hard disk may hold hundreds of documents, each canvas 1.6 MB of
    // pixels: they are drawn GALLERY_PAGE at a time, the rest on request.
    // The container stays open in the decoder until all are drawn or the
    // page is cleared.
    const handle = { close: () => d.close(c.handle) };
    opened.add(handle);
    const finish = () => {
      if (opened.delete(handle)) handle.close();
    };
    let next = 0;
    const more = element('button', 'more');
    more.type = 'button';
    const drawSome = async () => {
      more.remove();
      const end = Math.min(next + GALLERY_PAGE, c.documents.length);
      try {
        for (; next < end && opened.has(handle); next++) {
          const doc = element('li', 'doc member');
          gallery.appendChild(doc);
          const r = await d.member(c.handle, next);
          if (r.image) {
            r.identity.member = c.documents[next].path;
            r.identity.volume = c.documents[next].volume;
            showPicture(doc, c.documents[next].path, r, 'h3');
            shown++;
          } else {
            doc.classList.add('refused');
            doc.appendChild(element('h3', null, c.documents[next].path));
            doc.appendChild(element('p', 'refusal line', r.message));
            refused++;
          }
          tell();
        }
      } catch (e) {
        finish();
        throw e;
      }
      const left = c.documents.length - next;
      if (left > 0 && opened.has(handle)) {
        more.textContent = 'Show ' + (left > GALLERY_PAGE ? 'the next ' + GALLERY_PAGE + ' of the ' : 'the ') +
          count(left, 'document', 'documents') + ' left';
        item.appendChild(more);
      } else {
        finish();
      }
    };
    more.addEventListener('click', () => {
      setPending(1);
      drawSome().catch((e) => {
        status.textContent = 'Cannot read ' + name + ': ' + e.message;
      }).finally(() => setPending(-1));
    });
    await drawSome();
  }

  // ------------------------------------------------------------------ zoom

  // "fit": 1x where the picture fits, narrower where it does not (a phone),
  // smoothed only then; otherwise a whole factor, every picture pixel a
  // square of screen pixels.
  const shrunk = new ResizeObserver((entries) => {
    for (const e of entries) e.target.classList.toggle('shrunk', e.contentRect.width < WIDTH - 0.5);
  });

  function setZoom(canvas, value) {
    const view = canvas.parentElement;
    if (value === 'fit') {
      canvas.style.width = '';
      canvas.style.height = '';
      canvas.classList.add('fit');
      shrunk.observe(canvas);
    } else {
      const factor = Number(value);
      shrunk.unobserve(canvas);
      canvas.classList.remove('fit', 'shrunk');
      canvas.style.width = WIDTH * factor + 'px';
      canvas.style.height = HEIGHT * factor + 'px';
    }
    if (view) view.classList.toggle('fit', value === 'fit');
  }

  zoom.addEventListener('change', () => {
    for (const c of results.querySelectorAll('canvas')) setZoom(c, zoom.value);
  });

  // -------------------------------------------------- the chooser and the drop

  chooser.addEventListener('change', () => {
    openFiles(chooser.files);
    chooser.value = '';
  });

  const zone = document.getElementById('drop');
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('over');
  });
  document.addEventListener('dragleave', (e) => {
    if (e.relatedTarget === null) zone.classList.remove('over');
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    if (e.dataTransfer && e.dataTransfer.files) openFiles(e.dataTransfer.files);
  });

  document.getElementById('clear').addEventListener('click', () => {
    for (const h of opened) h.close();
    opened.clear();
    results.replaceChildren();
    status.textContent = '';
  });

  // --------------------------------------------------------------- start-up

  setPending(0);
  decoder.then(
    (d) => {
      document.getElementById('about').textContent =
        d.filterName + ' filter, host core ' + d.version + ', decoding ' +
        (d.mode === 'worker' ? 'in a Worker' : 'on the page') + '.';
      document.body.dataset.decoder = d.mode;
    },
    (e) => {
      status.textContent = 'The decoder could not start: ' + e.message;
      document.body.dataset.decoder = 'none';
    });

  // For the page's own tests and benchmark: the time of one decode of the
  // given bytes, through the same decoder the page uses.
  window.pntgViewer = {
    ready: decoder.then((d) => d.mode),
    time: async (name, bytes, n) => (await decoder).time(name, bytes, n),
  };
})();
