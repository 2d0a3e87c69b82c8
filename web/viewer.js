/*
 * viewer.js - the page: takes files from the chooser or a drop, has each one
 * decoded (in a Worker, or on this thread where a Worker cannot start, as
 * under file://), and shows each picture with what identification found.
 *
 * Layout: the decoder (Worker or in-page); reading files; showing a picture;
 * showing a refusal; zoom; the chooser and the drop; start-up.
 * Nothing here makes a network request: files are read with the File API
 * and pictures leave only as a PNG the person downloads.
 */
'use strict';

(() => {
  const WIDTH = 576;
  const HEIGHT = 720;
  const ROW_BYTES = 72;
  const MAX_INPUT = 1 << 20;

  const results = document.getElementById('results');
  const status = document.getElementById('status');
  const zoom = document.getElementById('zoom');
  const chooser = document.getElementById('files');

  // ------------------------------------------------------------ the decoder

  // Resolves to { mode, version, filterName, decode(name, bytes, sidecar),
  // time(name, bytes, n) }; decode and time take ArrayBuffers and resolve to
  // the decoder's result.
  function startWorker() {
    return new Promise((resolve, reject) => {
      let worker;
      try {
        worker = new Worker('worker.js');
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
            decode: (name, bytes, sidecar) =>
              call({ op: 'decode', name, bytes, sidecar }, sidecar ? [bytes, sidecar] : [bytes]),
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
    await loadScript('decoder.js');
    const d = await pntgOpenDecoder();
    return {
      mode: 'page',
      version: d.version,
      filterName: d.filterName,
      decode: async (name, bytes, sidecar) =>
        d.decode(new Uint8Array(bytes), name, sidecar ? new Uint8Array(sidecar) : null),
      time: async (name, bytes, n) => d.time(new Uint8Array(bytes), name, n),
    };
  }

  const decoder = startWorker().catch(() => startInPage());

  // ---------------------------------------------------------- reading files

  // The core refuses more than MAX_INPUT bytes without reading them whole;
  // one byte past the cap is all it needs to say so.
  function readHead(file) {
    return file.slice(0, MAX_INPUT + 1).arrayBuffer();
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
    let shown = 0;
    let refused = 0;
    for (const job of jobs) {
      const item = document.createElement('li');
      item.className = 'doc';
      results.appendChild(item);
      try {
        const bytes = await readHead(job.file);
        const sidecar = job.sidecar ? await readHead(job.sidecar) : null;
        const r = await d.decode(job.file.name, bytes, sidecar);
        if (r.image) {
          showPicture(item, job.file.name, r);
          shown++;
        } else {
          showRefusal(item, job.file.name, r.identity.reason || r.error, r);
          refused++;
        }
      } catch (e) {
        showRefusal(item, job.file.name, 'cannot read the file: ' + e.message, null);
        refused++;
      }
      setPending(-1);
    }
    status.textContent = shown + (shown === 1 ? ' picture' : ' pictures') + ' shown' +
      (refused ? ', ' + refused + (refused === 1 ? ' file' : ' files') + ' not shown' : '') + '.';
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

  function dateText(iso) {
    return iso === null || iso === undefined ? null : iso;
  }

  // The record's fields a person cares about, in order; empty ones are left out.
  function details(id) {
    const rows = [
      ['Container', id.container],
      ['Mac name', id.name || null],
      ['Type / creator', id.type || id.creator ? (id.type || '····') + ' / ' + (id.creator || '····') : null],
      ['Created', dateText(id.created)],
      ['Modified', dateText(id.modified)],
      ['Header version', id.version >= 0 ? String(id.version) : null],
      ['Certainty', id.score + ' of 100'],
      ['Rows re-cut', id.realigned_rows ? String(id.realigned_rows) : null],
      ['Data end before row', id.first_uncovered_row ? String(id.first_uncovered_row) : null],
      ['Bytes after the picture', id.trailing_bytes ? String(id.trailing_bytes) : null],
    ];
    const dl = element('dl', 'details');
    for (const [label, value] of rows) {
      if (value === null || value === undefined || value === '') continue;
      dl.appendChild(element('dt', null, label));
      dl.appendChild(element('dd', null, value));
    }
    return dl;
  }

  function showPicture(item, name, r) {
    const id = r.identity;
    item.classList.add('picture');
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
    setZoom(canvas, Number(zoom.value));
    view.appendChild(canvas);

    const meta = element('div', 'meta');
    meta.appendChild(element('h2', null, name));
    meta.appendChild(element('p', 'verdict', id.reason));
    if (id.first_uncovered_row) {
      meta.appendChild(element('p', 'note',
        'The data end before row ' + id.first_uncovered_row + '; the rows from there on are filled in black.'));
    }
    meta.appendChild(details(id));
    const button = element('button', 'download', 'Download PNG');
    button.type = 'button';
    button.setAttribute('aria-label', 'Download ' + name + ' as PNG');
    button.addEventListener('click', () => download(canvas, name));
    meta.appendChild(button);

    item.appendChild(view);
    item.appendChild(meta);
  }

  // ------------------------------------------------------ showing a refusal

  function showRefusal(item, name, reason, r) {
    item.classList.add('refused');
    const meta = element('div', 'meta');
    meta.appendChild(element('h2', null, name));
    const p = element('p', 'refusal');
    p.appendChild(element('strong', null, (r ? r.error[0].toUpperCase() + r.error.slice(1) : 'Not read') + ': '));
    p.appendChild(document.createTextNode(reason));
    meta.appendChild(p);
    if (r && r.identity) meta.appendChild(details(r.identity));
    item.appendChild(meta);
  }

  // ------------------------------------------------------------------ zoom

  function setZoom(canvas, factor) {
    canvas.style.width = WIDTH * factor + 'px';
    canvas.style.height = HEIGHT * factor + 'px';
  }

  zoom.addEventListener('change', () => {
    for (const c of results.querySelectorAll('canvas')) setZoom(c, Number(zoom.value));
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
