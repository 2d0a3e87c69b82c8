/*
 * test.js - drives the viewer page in Debian's headless Chromium through the
 * DevTools protocol (puppeteer-core), the way a person uses it: files go in
 * through the page's own file input, and what comes out (the canvas pixels,
 * the downloaded PNG, the messages) is checked against the native host core
 * and pntg-convert built from the same sources.
 *
 * Run by web/test.sh, which builds everything and passes, in the environment:
 *   PNTG_WEB_OUT      the built site (build/web)
 *   PNTG_CORPUS       the folder of real MacPaint documents
 *   PNTG_CONVERT      pntg-convert
 *   PNTG_NATIVE       native_bench (the native host core, same sources)
 *   PNTG_CHROMIUM     the browser
 * Leaves screenshot.png, bench.md and the test's own files in PNTG_WEB_OUT.
 */
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const puppeteer = require('puppeteer-core');

const OUT = process.env.PNTG_WEB_OUT;
const CORPUS = process.env.PNTG_CORPUS;
const CONVERT = process.env.PNTG_CONVERT;
const NATIVE = process.env.PNTG_NATIVE;
const CHROMIUM = process.env.PNTG_CHROMIUM || '/usr/bin/chromium';

const WIDTH = 576;
const HEIGHT = 720;
const IMAGE_BYTES = 51840;
const PNTG_E_NOT_MACPAINT = 3;

const FILES = path.join(OUT, 'test-files'); // made by web/test.sh and here
const DOCS = fs.readdirSync(CORPUS).filter((f) => f.endsWith('.mac')).sort();
const ONE = 'ciderpress2_tiger.mac'; // the document also given as BinHex
const HQX = ONE + '.hqx';
// A 1 by 1 PNG: a file that is plainly not MacPaint.
const NOT_MACPAINT = 'not-macpaint.png';
const PNG_1X1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

// ------------------------------------------------------------- references

function docPath(name) {
  return fs.existsSync(path.join(FILES, name)) ? path.join(FILES, name) : path.join(CORPUS, name);
}

// The picture pntg-convert writes for a document, as 51,840 bytes of rows.
const pbmCache = new Map();
function referenceRows(name) {
  if (!pbmCache.has(name)) {
    const out = path.join(FILES, name + '.pbm');
    execFileSync(CONVERT, [docPath(name), '-o', out], { stdio: ['ignore', 'ignore', 'inherit'] });
    const pbm = fs.readFileSync(out);
    const header = `P4\n${WIDTH} ${HEIGHT}\n`;
    assert.equal(pbm.subarray(0, header.length).toString('latin1'), header, `${out}: not a raw 576x720 PBM`);
    assert.equal(pbm.length, header.length + IMAGE_BYTES, `${out}: wrong length`);
    pbmCache.set(name, pbm.subarray(header.length));
  }
  return pbmCache.get(name);
}

// What the native host core says of a file: { status, error, identity }.
function nativeVerdict(name) {
  return JSON.parse(execFileSync(NATIVE, ['identify', docPath(name)], { encoding: 'utf8' }));
}

function firstDifference(a, b) {
  for (let i = 0; i < IMAGE_BYTES; i++) {
    if (a[i] !== b[i]) return `row ${Math.floor(i / 72)}, byte ${i % 72}: ${a[i]} against ${b[i]}`;
  }
  return null;
}

function assertSameRows(got, want, what) {
  assert.equal(got.length, IMAGE_BYTES, `${what}: ${got.length} bytes`);
  const diff = firstDifference(got, want);
  assert.equal(diff, null, `${what} differs from pntg-convert's PBM at ${diff}`);
}

// RGBA pixels to rows of bits, a set bit black; every pixel must be opaque
// black or white.
function rgbaToRows(rgba, what) {
  const rows = new Uint8Array(IMAGE_BYTES);
  for (let p = 0; p < WIDTH * HEIGHT; p++) {
    const r = rgba[4 * p], g = rgba[4 * p + 1], b = rgba[4 * p + 2], a = rgba[4 * p + 3];
    const black = r === 0 && g === 0 && b === 0 && a === 255;
    const white = r === 255 && g === 255 && b === 255 && a === 255;
    if (!black && !white) assert.fail(`${what}: pixel ${p % WIDTH},${Math.floor(p / WIDTH)} is ${r},${g},${b},${a}`);
    if (black) rows[p >> 3] |= 0x80 >> (p & 7);
  }
  return rows;
}

// The pixels of an 8-bit RGB or RGBA, non-interlaced PNG (what canvas.toBlob writes).
function readPng(buf) {
  assert.equal(buf.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', 'not a PNG');
  let pos = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.subarray(pos + 4, pos + 8).toString('latin1');
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'PNG bit depth');
      assert.ok(body[9] === 2 || body[9] === 6, `PNG colour type ${body[9]}`);
      assert.equal(body[12], 0, 'PNG interlace');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = new Uint8Array(width * height * 4);
  let prev = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const cur = new Uint8Array(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? cur[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      let v;
      switch (filter) {
        case 0: v = 0; break;
        case 1: v = a; break;
        case 2: v = b; break;
        case 3: v = (a + b) >> 1; break;
        case 4: {
          const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
          v = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: assert.fail(`PNG filter ${filter}`);
      }
      cur[i] = (line[i] + v) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      for (let k = 0; k < 4; k++) out[(y * width + x) * 4 + k] = k < channels ? cur[x * channels + k] : 255;
    }
    prev = cur;
  }
  return { width, height, rgba: out };
}

// ------------------------------------------------------------ the server

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
const SITE = new Set(['index.html', 'viewer.css', 'viewer.js', 'decoder.js', 'worker.js', 'pntg.js']);

function serve() {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname.slice(1)) || 'index.html';
      if (!SITE.has(name)) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(name)], 'Cache-Control': 'no-store' });
      res.end(fs.readFileSync(path.join(OUT, name)));
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// ------------------------------------------------------------ the page

let browser, server, origin, profile;

async function openPage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1000 });
  page.requests = [];
  page.problems = [];
  page.on('request', (r) => page.requests.push(r.url()));
  page.on('pageerror', (e) => page.problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') page.problems.push('console: ' + m.text());
  });
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.goto(url, { waitUntil: 'load' });
  const mode = await page.evaluate(() => window.pntgViewer.ready);
  return { page, mode };
}

async function clear(page) {
  await page.click('#clear');
  await page.waitForFunction(() => document.querySelectorAll('#results li').length === 0);
}

// Gives files to the page's file input and waits until all are shown.
async function give(page, names) {
  const input = await page.$('#files');
  await input.uploadFile(...names.map(docPath));
  await page.waitForFunction(
    (n) => document.querySelectorAll('#results li').length === n &&
      document.getElementById('results').dataset.pending === '0',
    { timeout: 30000 }, names.length);
}

async function canvasRows(page, name) {
  const rgba = await page.evaluate((n) => {
    const c = [...document.querySelectorAll('#results canvas')].find((e) => e.dataset.name === n);
    if (!c) return null;
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
  }, name);
  assert.ok(rgba, `no picture for ${name}`);
  assert.equal(rgba.length, WIDTH * HEIGHT * 4, `${name}: canvas size`);
  return rgbaToRows(rgba, name);
}

// The item shown for a file: its text, its classes and its details.
async function item(page, name) {
  return page.evaluate((n) => {
    const li = [...document.querySelectorAll('#results li')].find((e) => e.querySelector('h2').textContent === n);
    if (!li) return null;
    const details = {};
    const dts = li.querySelectorAll('dt');
    for (const dt of dts) details[dt.textContent] = dt.nextElementSibling.textContent;
    const c = li.querySelector('canvas');
    return {
      classes: [...li.classList],
      text: li.textContent,
      details,
      role: c && c.getAttribute('role'),
      label: c && c.getAttribute('aria-label'),
    };
  }, name);
}

function assertOnlyOwnRequests(page, base) {
  const foreign = page.requests.filter((u) => !u.startsWith(base) && !u.startsWith('data:') && !u.startsWith('blob:'));
  assert.deepEqual(foreign, [], 'requests that leave the page');
  assert.deepEqual(page.problems, [], 'errors on the page');
}

// ------------------------------------------------------------ the cases

describe('web viewer', () => {
  let page;
  let mode;

  before(async () => {
    fs.mkdirSync(FILES, { recursive: true });
    fs.writeFileSync(path.join(FILES, NOT_MACPAINT), Buffer.from(PNG_1X1, 'base64'));
    assert.ok(fs.existsSync(path.join(FILES, HQX)), `${HQX} was not made`);
    server = await serve();
    origin = `http://127.0.0.1:${server.address().port}/`;
    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pntg-web-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: false, userDataDir: profile, args });
    ({ page, mode } = await openPage(origin + 'index.html'));
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
  });

  test('served over http, the page decodes in a Worker', () => {
    assert.equal(mode, 'worker');
  });

  test('the file input is reached from the keyboard and has a label', async () => {
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    let reached = false;
    for (let i = 0; i < 5 && !reached; i++) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate(() => document.activeElement && document.activeElement.id === 'files');
    }
    assert.ok(reached, 'Tab does not reach the file input');
    const label = await page.evaluate(() => [...document.getElementById('files').labels].map((l) => l.textContent));
    assert.deepEqual(label, ['Choose MacPaint files']);
  });

  test('a document through the file input: the pixels of pntg-convert, its name as the alternative text', async () => {
    await clear(page);
    await give(page, [ONE]);
    assertSameRows(await canvasRows(page, ONE), referenceRows(ONE), `the canvas of ${ONE}`);
    const shown = await item(page, ONE);
    assert.equal(shown.role, 'img');
    assert.match(shown.label, new RegExp(ONE.replace(/\./g, '\\.')));
    assert.equal(shown.details.Container, nativeVerdict(ONE).identity.container);
  });

  test('the same document as BinHex shows the same picture, named as BinHex', async () => {
    await clear(page);
    await give(page, [HQX]);
    const native = nativeVerdict(HQX);
    assert.equal(native.identity.container, 'binhex', 'the native core does not take the .hqx as BinHex');
    assertSameRows(await canvasRows(page, HQX), referenceRows(ONE), `the canvas of ${HQX}`);
    assert.equal((await item(page, HQX)).details.Container, 'binhex');
  });

  test('Download PNG gives the picture', async () => {
    const downloads = path.join(OUT, 'downloads');
    fs.rmSync(downloads, { recursive: true, force: true });
    fs.mkdirSync(downloads);
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.click('#results li button.download');
    const want = path.join(downloads, ONE + '.png'); // "tiger.mac.hqx" less its last extension
    const deadline = Date.now() + 15000;
    while (!fs.existsSync(want) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.ok(fs.existsSync(want), `no ${want}; downloaded: ${fs.readdirSync(downloads).join(', ')}`);
    const png = readPng(fs.readFileSync(want));
    assert.deepEqual([png.width, png.height], [WIDTH, HEIGHT]);
    assertSameRows(rgbaToRows(png.rgba, want), referenceRows(ONE), 'the downloaded PNG');
  });

  test('several files at once: a picture for each document and the core\'s reason for a file that is not MacPaint',
    async () => {
      await clear(page);
      await give(page, [...DOCS, NOT_MACPAINT]);
      for (const doc of DOCS) assertSameRows(await canvasRows(page, doc), referenceRows(doc), `the canvas of ${doc}`);
      const native = nativeVerdict(NOT_MACPAINT);
      assert.equal(native.status, PNTG_E_NOT_MACPAINT, `the native core says of the PNG: ${JSON.stringify(native)}`);
      const refused = await item(page, NOT_MACPAINT);
      assert.ok(refused.classes.includes('refused'));
      assert.equal(refused.role, null, 'a refused file has no picture');
      assert.ok(native.identity.reason.length > 0);
      assert.ok(refused.text.includes(native.identity.reason), `"${refused.text}" lacks "${native.identity.reason}"`);
      const status = await page.$eval('#status', (e) => e.textContent);
      assert.equal(status, `${DOCS.length} pictures shown, 1 file not shown.`);
      await page.screenshot({ path: path.join(OUT, 'screenshot.png') });
    });

  test('zoom by whole factors, pixelated', async () => {
    await page.select('#zoom', '3');
    const size = await page.$eval('#results canvas', (c) => {
      const r = c.getBoundingClientRect();
      return [r.width, r.height, getComputedStyle(c).imageRendering, c.width, c.height];
    });
    assert.deepEqual(size, [3 * WIDTH, 3 * HEIGHT, 'pixelated', WIDTH, HEIGHT]);
    await page.select('#zoom', '1');
  });

  test('nothing is fetched but the page\'s own files, and nothing goes wrong on the page', () => {
    assertOnlyOwnRequests(page, origin);
  });

  test('from file:// the page reads a document too', async () => {
    const { page: local, mode: localMode } = await openPage('file://' + path.join(OUT, 'index.html'));
    try {
      console.log(`# from file:// the page decodes ${localMode === 'worker' ? 'in a Worker' : 'on its own thread'}`);
      await give(local, [ONE]);
      assertSameRows(await canvasRows(local, ONE), referenceRows(ONE), `the canvas of ${ONE} from file://`);
      // The Worker's refusal under file:// is expected; anything else is not.
      local.problems = local.problems.filter((p) => !/worker\.js/.test(p));
      assertOnlyOwnRequests(local, 'file://');
    } finally {
      await local.close();
    }
  });

  test('decode time: the page against the native core, side by side', async () => {
    const rows = [];
    for (const doc of DOCS) {
      const native = JSON.parse(execFileSync(NATIVE, ['time', docPath(doc)], { encoding: 'utf8' }));
      const bytes = [...fs.readFileSync(docPath(doc))];
      const wasm = await page.evaluate(async (name, data) => {
        const buf = () => new Uint8Array(data).buffer;
        let n = 1;
        for (;;) {
          const r = await window.pntgViewer.time(name, buf(), n);
          if (r.status !== 0) return r;
          if (r.ms * n >= 40 || n >= 1 << 20) { n = Math.max(1, Math.round(150 / Math.max(r.ms, 1e-6))); break; }
          n *= 4;
        }
        const ms = [];
        let hash = 0;
        for (let i = 0; i < 7; i++) {
          const r = await window.pntgViewer.time(name, buf(), n);
          ms.push(r.ms);
          hash = r.hash;
        }
        ms.sort((a, b) => a - b);
        return { status: 0, hash, ms_min: ms[0], ms_median: ms[3], n };
      }, doc, bytes);
      assert.equal(wasm.status, 0, `${doc}: the page's decode failed`);
      assert.equal(wasm.hash, native.hash, `${doc}: the page and the native core decode differently`);
      rows.push({ doc, native, wasm });
    }
    const chrome = await browser.version();
    const cpu = (os.cpus()[0] || {}).model || 'unknown CPU';
    const lines = [
      `Decode time per document, ${new Date().toISOString().slice(0, 10)}, ${cpu} (${os.cpus().length} threads, shared),`,
      `${chrome} (WebAssembly, in the page's Worker) against native g++ -O2, the same sources, one run.`,
      'Minimum of 7 rounds of about 150 ms each (median in brackets), milliseconds per pntg_decode call.',
      '',
      '| document | bytes | native ms | wasm ms | wasm / native |',
      '|---|---:|---:|---:|---:|',
    ];
    let logSum = 0;
    for (const { doc, native, wasm } of rows) {
      const ratio = wasm.ms_min / native.ms_min;
      logSum += Math.log(ratio);
      lines.push(`| ${doc} | ${fs.statSync(docPath(doc)).size} | ${native.ms_min.toFixed(4)} (${native.ms_median.toFixed(4)}) ` +
        `| ${wasm.ms_min.toFixed(4)} (${wasm.ms_median.toFixed(4)}) | ${ratio.toFixed(2)} |`);
    }
    lines.push('', `Geometric mean of wasm / native: ${Math.exp(logSum / rows.length).toFixed(2)}.`);
    fs.writeFileSync(path.join(OUT, 'bench.md'), lines.join('\n') + '\n');
    console.log(lines.map((l) => '# ' + l).join('\n'));
  });
});
