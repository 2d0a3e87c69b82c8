/*
 * test.js - drives the viewer page in Debian's headless Chromium through the
 * DevTools protocol (puppeteer-core), the way a person uses it: files go in
 * through the page's own file input, and what comes out (the canvas pixels,
 * the downloaded PNG, the messages) is checked against the native host core
 * and pntg-convert built from the same sources.
 *
 * Run by web/test.sh, which builds everything and passes, in the environment:
 *   PNTG_WEB_OUT      the build folder (build/web)
 *   PNTG_WEB_SITE     the built site in it (build/web/site)
 *   PNTG_CORPUS       the folder of real MacPaint documents
 *   PNTG_VOLUMES      the folder of real disk images (its test is skipped without it)
 *   PNTG_ONE          the one of them also given wrapped
 *   PNTG_CONVERT      pntg-convert
 *   PNTG_NATIVE       native_bench (the native host core, same sources)
 *   PNTG_NATIVE_ARCHIVE  the same built with libarchive, the core's reading of zips
 *   PNTG_MACPTOPBM    netpbm's macptopbm, which checks pntg-convert's PBM
 *   PNTG_CHROMIUM     the browser
 * Leaves screenshot.png, zoom.png, phone-light.png, phone-dark.png,
 * phone-2x-dark.png, bench.md and the test's own files
 * (test-files/) in PNTG_WEB_OUT.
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
const SITE = process.env.PNTG_WEB_SITE || path.join(OUT, 'site');
const CORPUS = process.env.PNTG_CORPUS;
const CONVERT = process.env.PNTG_CONVERT;
const NATIVE = process.env.PNTG_NATIVE;
const NATIVE_ARCHIVE = process.env.PNTG_NATIVE_ARCHIVE; // the same with libarchive
const MACPTOPBM = process.env.PNTG_MACPTOPBM || 'macptopbm';
const CHROMIUM = process.env.PNTG_CHROMIUM || '/usr/bin/chromium';

const WIDTH = 576;
const HEIGHT = 720;
const IMAGE_BYTES = 51840;
const PNTG_OK = 0;
const PNTG_E_NOT_MACPAINT = 3;
const PNTG_E_TOO_LARGE = 4;
const PNTG_E_DAMAGED = 5;
const PNTG_E_SIDECAR = 6;
const MAX_INPUT = 1 << 20;

const VOLUMES = process.env.PNTG_VOLUMES || '';
const FILES = path.join(OUT, 'test-files'); // made by web/test.sh and here
const DOCS = fs.readdirSync(CORPUS).filter((f) => f.endsWith('.mac')).sort();
const ONE = process.env.PNTG_ONE || 'ciderpress2_tiger.mac'; // the document also given wrapped

// ------------------------------------------------------------- fixtures

// Files that show ONE's picture, or a part of it, each in another form.
// made: by web/test.sh, or by makeFixtures() below; reference: the file
// whose pntg-convert PBM the canvas must equal.
const SHOWN = [
  { file: 'tiger-macutils.hqx', container: 'binhex', reference: ONE }, // macutils binhex
  { file: 'tiger-hfsutils.hqx', container: 'binhex', reference: ONE }, // hfsutils hcopy -b
  { file: 'tiger-hfsutils.bin', container: 'macbinary2', reference: ONE }, // hfsutils hcopy -m
  // The first 9,000 bytes: the rows from where the data end are black.
  { file: 'tiger-short.mac', container: 'raw', reference: 'tiger-short.mac', short: true },
  // A name with quotes, markup and a letter outside ASCII, which goes to the
  // core as UTF-8 and comes back in its JSON.
  { file: 'tiger "café" <b>.mac', container: 'raw', reference: ONE },
];

// The words the page shows for the core's container names.
const CONTAINER_WORDS = {
  raw: 'None (a bare MacPaint file)',
  binhex: 'BinHex 4.0',
  macbinary2: 'MacBinary II',
  'raw+appledouble': 'None (a bare MacPaint file, typed by its AppleDouble "._" file)',
};

// A bare data fork without an extension, and its AppleDouble "._" file
// saying PNTG/MPNT: given together they are one document.
const BARE = 'tiger';
const SIDECAR = '._tiger';

// Files the page must refuse, each with the status the native core gives.
// convert: pntg-convert refuses it with the core's line too (it refuses a
// file past the cap as it reads it, and skips a sidecar, in words of its
// own).
const REFUSED = [
  { file: 'not-macpaint.png', status: PNTG_E_NOT_MACPAINT, convert: true }, // a 1 by 1 PNG
  { file: 'empty.mac', status: PNTG_E_NOT_MACPAINT, convert: true },
  { file: 'too-large.mac', status: PNTG_E_TOO_LARGE }, // ONE, then zeros past the cap
  { file: 'damaged.hqx', status: PNTG_E_DAMAGED, convert: true }, // one character of the BinHex changed
  { file: '._elsewhere', status: PNTG_E_SIDECAR }, // a sidecar given without its file
];

const PNG_1X1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

// An AppleDouble header file with a Finder info entry (type, creator) and
// a real name entry.
function appleDouble(type, creator, name) {
  const entries = [
    { id: 9, body: Buffer.concat([Buffer.from(type + creator, 'latin1'), Buffer.alloc(24)]) },
    { id: 3, body: Buffer.from(name, 'latin1') },
  ];
  const head = Buffer.alloc(26 + 12 * entries.length);
  head.writeUInt32BE(0x00051607, 0);
  head.writeUInt32BE(0x00020000, 4);
  head.writeUInt16BE(entries.length, 24);
  let offset = head.length;
  entries.forEach((e, i) => {
    head.writeUInt32BE(e.id, 26 + 12 * i);
    head.writeUInt32BE(offset, 30 + 12 * i);
    head.writeUInt32BE(e.body.length, 34 + 12 * i);
    offset += e.body.length;
  });
  return Buffer.concat([head, ...entries.map((e) => e.body)]);
}

// Changes one character of the encoded data, well inside the data fork,
// to another of BinHex's 64.
function damageBinHex(text) {
  const ALPHABET = '!"#$%&\'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr';
  const lines = text.split('\n');
  const at = Math.floor(lines.length / 2);
  const line = lines[at];
  const c = line[10];
  const other = ALPHABET[(ALPHABET.indexOf(c) + 7) % ALPHABET.length];
  lines[at] = line.slice(0, 10) + other + line.slice(11);
  return lines.join('\n');
}

// ------------------------------------------------- disk images and zips

// The real floppy: MacBinary III around DiskCopy 4.2 around MFS, holding
// two documents that are corpus documents byte for byte.
const FLOPPY = 'MCUS Free Software Disk.img.bin';
const FLOPPY_DOCS = { 'Tiger (MCUS #7)': 'ciderpress2_tiger.mac', 'Christmas (MCUS #10)': 'ciderpress2_christmas.mac' };

// Four corpus documents (or fewer, repeated) for the images made here.
const PART = (i) => DOCS[i % DOCS.length];

// An 800K HFS volume made with hfsutils: documents typed PNTG in nested
// folders, one left untyped (found by its data fork), and a text file.
const HFS = 'art.hfs';
const HFS_DOCS = { 'Pictures/Tiger': PART(0), 'Pictures/Old/Christmas': PART(1), 'Marbles': PART(2) };

// A zip made with zip, in macOS's layout (__MACOSX/DIR/._NAME) and the
// shared-folder one (DIR/.finf/NAME), one member stored and the others
// deflated, and a text file.  Tiger and Christmas have no extension: their
// type comes from the Finder information paired with them.
const ZIP = 'art.zip';
const ZIP_DOCS = { 'Art/tiger': PART(0), 'Art/marbles.mac': PART(2), 'Shared/christmas': PART(1), 'Stored/porsches.mac': PART(3) };

function run(tool, args, options = {}) {
  return execFileSync(tool, args, Object.assign({ stdio: ['ignore', 'pipe', 'pipe'] }, options));
}

function makeHfs() {
  const home = path.join(FILES, 'hfs-home'); // hfsutils keeps its current volume in $HOME/.hcwd
  fs.mkdirSync(home, { recursive: true });
  const env = Object.assign({}, process.env, { HOME: home });
  const image = path.join(FILES, HFS);
  fs.writeFileSync(image, Buffer.alloc(800 * 1024));
  run('hformat', ['-l', 'Art Disk', image], { env });
  run('hmkdir', [':Pictures'], { env });
  run('hmkdir', [':Pictures:Old'], { env });
  const put = (doc, where, typed) => {
    run('hcopy', ['-r', path.join(CORPUS, doc), where], { env });
    if (typed) run('hattrib', ['-t', 'PNTG', '-c', 'MPNT', where], { env });
  };
  put(HFS_DOCS['Pictures/Tiger'], ':Pictures:Tiger', true);
  put(HFS_DOCS['Pictures/Old/Christmas'], ':Pictures:Old:Christmas', true);
  put(HFS_DOCS.Marbles, ':Marbles', false);
  const text = path.join(FILES, 'read-me.txt');
  fs.writeFileSync(text, 'Pictures for the test.\n');
  run('hcopy', ['-t', text, ':Read Me'], { env });
  run('humount', [], { env });
  fs.rmSync(home, { recursive: true, force: true });
}

// An HFS volume of more documents than the gallery draws at once (50): the
// smallest corpus documents, over and over.
const MANY = 'many.hfs';
const MANY_COUNT = 51;

function makeMany() {
  const home = path.join(FILES, 'hfs-home-many');
  fs.mkdirSync(home, { recursive: true });
  const env = Object.assign({}, process.env, { HOME: home });
  const image = path.join(FILES, MANY);
  fs.writeFileSync(image, Buffer.alloc(800 * 1024));
  run('hformat', ['-l', 'Many', image], { env });
  const small = [...DOCS].sort((a, b) => fs.statSync(path.join(CORPUS, a)).size - fs.statSync(path.join(CORPUS, b)).size)
    .slice(0, 3);
  for (let i = 0; i < MANY_COUNT; i++) {
    const where = `:Picture ${String(i + 1).padStart(2, '0')}`;
    run('hcopy', ['-r', path.join(CORPUS, small[i % small.length]), where], { env });
    run('hattrib', ['-t', 'PNTG', '-c', 'MPNT', where], { env });
  }
  run('humount', [], { env });
  fs.rmSync(home, { recursive: true, force: true });
}

function makeZip() {
  const src = path.join(FILES, 'zip-src');
  fs.rmSync(src, { recursive: true, force: true });
  const put = (rel, bytes) => {
    fs.mkdirSync(path.dirname(path.join(src, rel)), { recursive: true });
    fs.writeFileSync(path.join(src, rel), bytes);
  };
  const doc = (rel) => fs.readFileSync(path.join(CORPUS, ZIP_DOCS[rel]));
  put('Art/tiger', doc('Art/tiger'));
  put('__MACOSX/Art/._tiger', appleDouble('PNTG', 'MPNT', 'Tiger'));
  put('Art/marbles.mac', doc('Art/marbles.mac'));
  put('Shared/christmas', doc('Shared/christmas'));
  put('Shared/.finf/christmas', Buffer.concat([Buffer.from('PNTGMPNT', 'latin1'), Buffer.alloc(24)]));
  put('readme.txt', 'Pictures for the test.\n');
  // Finder information for a file the zip does not hold: neither a
  // document nor another file.
  put('Art/._ghost', appleDouble('PNTG', 'MPNT', 'Ghost'));
  put('Stored/porsches.mac', doc('Stored/porsches.mac'));
  const zip = path.join(FILES, ZIP);
  fs.rmSync(zip, { force: true });
  run('zip', ['-q', '-X', '-r', zip, 'Art', '__MACOSX', 'Shared', 'readme.txt'], { cwd: src });
  run('zip', ['-q', '-X', '-0', '-r', zip, 'Stored'], { cwd: src });
  // A byte of the stored member changed: its CRC fails, the rest is read.
  const bytes = fs.readFileSync(zip);
  const stored = doc('Stored/porsches.mac');
  const at = bytes.indexOf(stored.subarray(600, 640));
  assert.ok(at > 0, 'the stored member is not in the zip as it is');
  const damaged = Buffer.from(bytes);
  damaged[at + 10] ^= 0x55;
  fs.writeFileSync(path.join(FILES, 'crc.zip'), damaged);
  // A member over 1 MiB beside a document: skipped unread.
  const big = path.join(FILES, 'big-src');
  fs.rmSync(big, { recursive: true, force: true });
  fs.mkdirSync(big);
  fs.writeFileSync(path.join(big, 'huge.mac'), Buffer.concat([doc('Art/tiger'), Buffer.alloc(1 << 20)]));
  fs.writeFileSync(path.join(big, 'tiger.mac'), doc('Art/tiger'));
  fs.rmSync(path.join(FILES, 'big.zip'), { force: true });
  run('zip', ['-q', '-X', path.join(FILES, 'big.zip'), 'huge.mac', 'tiger.mac'], { cwd: big });
  // A disk image inside a zip: its documents shown as MEMBER/PATH, as the
  // core reads them.
  fs.copyFileSync(path.join(FILES, HFS), path.join(big, HFS));
  fs.rmSync(path.join(FILES, 'nested.zip'), { force: true });
  run('zip', ['-q', '-X', path.join(FILES, 'nested.zip'), HFS, 'tiger.mac'], { cwd: big });
  // The same image padded past 1 MiB: read whole, as its first bytes say
  // it is a disk image.
  fs.writeFileSync(path.join(big, 'padded.hfs'), Buffer.concat([fs.readFileSync(path.join(FILES, HFS)), Buffer.alloc(1 << 20)]));
  fs.rmSync(path.join(FILES, 'nested-big.zip'), { force: true });
  run('zip', ['-q', '-X', path.join(FILES, 'nested-big.zip'), 'padded.hfs', 'huge.mac'], { cwd: big });
  // The first half of the zip: no directory at all.
  fs.writeFileSync(path.join(FILES, 'cut.zip'), bytes.subarray(0, bytes.length >> 1));
  // A tar of the same files, which the page does not read.
  run('tar', ['-cf', path.join(FILES, 'art.tar'), 'Art', 'readme.txt'], { cwd: src });
}

function makeFixtures() {
  fs.mkdirSync(FILES, { recursive: true });
  const doc = fs.readFileSync(path.join(CORPUS, ONE));
  const write = (name, bytes) => fs.writeFileSync(path.join(FILES, name), bytes);
  write('tiger-short.mac', doc.subarray(0, 9000));
  write(SHOWN[SHOWN.length - 1].file, doc);
  write('empty.mac', Buffer.alloc(0));
  write(BARE, doc);
  write(SIDECAR, appleDouble('PNTG', 'MPNT', 'Tiger'));
  write('not-macpaint.png', Buffer.from(PNG_1X1, 'base64'));
  write('too-large.mac', Buffer.concat([doc, Buffer.alloc(MAX_INPUT + 1 - doc.length + 100)]));
  write('damaged.hqx', damageBinHex(fs.readFileSync(path.join(FILES, 'tiger-hfsutils.hqx'), 'latin1')), 'latin1');
  write('._elsewhere', appleDouble('PNTG', 'MPNT', 'Elsewhere'));
  makeHfs();
  makeMany();
  makeZip();
}

// ------------------------------------------------------------- references

function docPath(name) {
  if (path.isAbsolute(name)) return name;
  return fs.existsSync(path.join(FILES, name)) ? path.join(FILES, name) : path.join(CORPUS, name);
}

function pbmRows(pbm, what) {
  const header = `P4\n${WIDTH} ${HEIGHT}\n`;
  assert.equal(pbm.subarray(0, header.length).toString('latin1'), header, `${what}: not a raw 576x720 PBM`);
  assert.equal(pbm.length, header.length + IMAGE_BYTES, `${what}: wrong length`);
  return pbm.subarray(header.length);
}

// The picture pntg-convert writes for a document, as 51,840 bytes of rows.
// For the corpus documents netpbm's macptopbm must write the same: the page
// is compared with a reference that another reader confirms.
const pbmCache = new Map();
function referenceRows(name) {
  if (!pbmCache.has(name)) {
    const out = path.join(FILES, name + '.pbm');
    execFileSync(CONVERT, [docPath(name), '-o', out], { stdio: ['ignore', 'ignore', 'ignore'] });
    const rows = pbmRows(fs.readFileSync(out), out);
    if (DOCS.includes(name)) {
      const peer = pbmRows(execFileSync(MACPTOPBM, [docPath(name)], { stdio: ['ignore', 'pipe', 'ignore'] }),
        `macptopbm ${name}`);
      assert.equal(firstDifference(rows, peer), null, `pntg-convert and macptopbm read ${name} differently`);
    }
    pbmCache.set(name, rows);
  }
  return pbmCache.get(name);
}

// What the native host core says of a file: { status, error, message,
// identity }, message its line for the file (pntg_message).
function nativeVerdict(name, sidecar) {
  const args = ['identify', docPath(name)];
  if (sidecar) args.push(docPath(sidecar));
  return JSON.parse(execFileSync(NATIVE, args, { encoding: 'utf8' }));
}

// The line native pntg-convert prints when it refuses a file, less its
// "pntg-convert: FILE: " (it writes nothing, and exits 1).
function convertRefusal(name) {
  const file = docPath(name);
  const out = path.join(OUT, 'refused.png');
  let said = null;
  try {
    execFileSync(CONVERT, [file, '-o', out], { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
  } catch (e) {
    assert.equal(e.status, 1, `pntg-convert ${name}: ${e.stderr}`);
    said = e.stderr;
  }
  assert.notEqual(said, null, `pntg-convert converted ${name}`);
  assert.ok(!fs.existsSync(out), `pntg-convert wrote ${out} for ${name}`);
  const lines = said.split('\n').filter((l) => l !== '');
  assert.equal(lines.length, 1, `pntg-convert ${name}: ${said}`);
  const head = `pntg-convert: ${file}: `;
  assert.ok(lines[0].startsWith(head), lines[0]);
  return lines[0].slice(head.length);
}

// What the native host core finds in a disk image: { status, error,
// summary, documents: [{ status, hash, identity }] }.
function nativeContainer(file, tool = NATIVE) {
  return JSON.parse(execFileSync(tool, ['container', docPath(file)], { encoding: 'utf8' }));
}

function fnv1a(bytes) {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 16777619) >>> 0;
  return h;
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

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
const SITE_FILES = new Set(['index.html', 'viewer.css', 'viewer.js', 'worker.mjs', 'vs-pntg/index.js', 'vs-pntg/pntg.mjs',
  'decoder.js', 'zip.js', 'pntg.js']);

// A plain static server of the site; every request is noted, and anything
// but the site's own files is a 404.
const served = [];
function serve() {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname.slice(1)) || 'index.html';
      served.push(name);
      if (!SITE_FILES.has(name)) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(name)], 'Cache-Control': 'no-store' });
      res.end(fs.readFileSync(path.join(SITE, name)));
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
  await page.waitForFunction(() => document.querySelectorAll('#results > li').length === 0);
}

// Gives files to the page's file input, all at once, and waits until the
// page has finished with them: shown items items in all (one for each file
// unless a sidecar goes with its file).
async function give(page, names, items = names.length) {
  const input = await page.$('#files');
  await input.uploadFile(...names.map(docPath));
  await page.waitForFunction(
    (n) => document.querySelectorAll('#results > li').length === n &&
      document.getElementById('results').dataset.pending === '0',
    { timeout: 30000 }, items);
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

// The item shown for a file (heading h2), or for a document in a disk
// image or archive (h3, its path): its text, its classes, the container
// word the page keeps for it, and its details.
async function item(page, name, heading = 'h2') {
  return page.evaluate((n, h) => {
    const li = [...document.querySelectorAll('#results li')].find((e) => {
      const title = e.querySelector(':scope > .meta > ' + h + ', :scope > ' + h);
      return title && title.textContent === n;
    });
    if (!li) return null;
    const details = {};
    const dts = li.querySelectorAll('dt');
    for (const dt of dts) if (dt.closest('li') === li) details[dt.textContent] = dt.nextElementSibling.textContent;
    const c = li.querySelector('canvas');
    const refusal = li.querySelector(':scope > .meta > .refusal, :scope > .refusal');
    return {
      classes: [...li.classList],
      text: li.textContent,
      refusal: refusal && refusal.textContent,
      container: li.dataset.container || null,
      details,
      role: c && c.getAttribute('role'),
      label: c && c.getAttribute('aria-label'),
    };
  }, name, heading);
}

// A disk image's or archive's card: what it says of the whole, and its
// gallery, each document with its path and whether it has a picture.
async function gallery(page, name) {
  return page.evaluate((n) => {
    const li = [...document.querySelectorAll('#results > li')]
      .find((e) => e.querySelector(':scope > .meta > h2').textContent === n);
    if (!li) return null;
    const text = (sel) => {
      const e = li.querySelector(sel);
      return e ? e.textContent : null;
    };
    const details = {};
    for (const dt of li.querySelectorAll(':scope > .meta > dl > dt')) details[dt.textContent] = dt.nextElementSibling.textContent;
    return {
      classes: [...li.classList],
      container: li.dataset.container || null,
      text: li.textContent,
      verdict: text(':scope > .meta > .verdict'),
      notice: text(':scope > .meta > .note'),
      details,
      members: [...li.querySelectorAll(':scope > .gallery > li')].map((m) => ({
        path: m.querySelector('h3').textContent,
        picture: Boolean(m.querySelector('canvas')),
      })),
    };
  }, name);
}

function assertOnlyOwnRequests(page, base) {
  const foreign = page.requests.filter((u) => !u.startsWith(base) && !u.startsWith('data:') && !u.startsWith('blob:'));
  assert.deepEqual(foreign, [], 'requests that leave the page');
  assert.deepEqual(page.problems, [], 'errors on the page');
}

// ------------------------------------------------------------ the cases

// The pixels of the page as the screen shows them, and where a canvas is in
// them: for a check of what the browser draws, not of what the canvas holds.
async function screenPixels(page, canvasIndex, save) {
  const box = await page.evaluate((i) => {
    const c = document.querySelectorAll('#results canvas')[i];
    const view = c.parentElement;
    view.scrollTop = 0;
    view.scrollLeft = 0;
    view.scrollIntoView({ block: 'start' });
    const r = c.getBoundingClientRect();
    const v = view.getBoundingClientRect();
    // What of the canvas the view (within its border) and the window show.
    const left = Math.max(r.left, v.left + view.clientLeft, 0);
    const top = Math.max(r.top, v.top + view.clientTop, 0);
    const right = Math.min(r.right, v.left + view.clientLeft + view.clientWidth, window.innerWidth);
    const bottom = Math.min(r.bottom, v.top + view.clientTop + view.clientHeight, window.innerHeight);
    return { x: r.left, y: r.top, left, top, right, bottom, ratio: window.devicePixelRatio };
  }, canvasIndex);
  const png = readPng(Buffer.from(await page.screenshot(save ? { type: 'png', path: save } : { type: 'png' })));
  return { box, png };
}

describe('web viewer', () => {
  let page;
  let mode;

  before(async () => {
    makeFixtures();
    server = await serve();
    origin = `http://127.0.0.1:${server.address().port}/`;
    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pntg-web-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--force-device-scale-factor=1'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: false, userDataDir: profile, args });
    ({ page, mode } = await openPage(origin + 'index.html'));
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
  });

  test('served over http, the page decodes in a Worker, on the npm package', () => {
    assert.equal(mode, 'worker');
    // The Worker loads the package's module, not the classic build.
    for (const f of ['worker.mjs', 'vs-pntg/index.js', 'vs-pntg/pntg.mjs']) assert.ok(served.includes(f), `${f} not loaded`);
    assert.ok(!served.includes('pntg.js'), 'the classic build was loaded too');
  });

  test('the file input is the first control Tab reaches, and has a label', async () => {
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
    assert.equal(focused, 'files', 'the first Tab does not reach the file input');
    const label = await page.evaluate(() => [...document.getElementById('files').labels].map((l) => l.textContent));
    assert.deepEqual(label, ['Choose MacPaint files']);
  });

  test('a corpus document through the file input: the pixels of pntg-convert, its name as the alternative text',
    async () => {
      await clear(page);
      await give(page, [ONE]);
      assertSameRows(await canvasRows(page, ONE), referenceRows(ONE), `the canvas of ${ONE}`);
      const shown = await item(page, ONE);
      assert.equal(shown.role, 'img');
      assert.ok(shown.label.includes(ONE), `alternative text "${shown.label}" lacks the name`);
      assert.equal(shown.container, nativeVerdict(ONE).identity.container);
      assert.equal(shown.details.Container, CONTAINER_WORDS.raw);
    });

  for (const c of SHOWN) {
    test(`${c.file}: the picture of ${c.reference}, identified as ${c.container}`, async () => {
      const native = nativeVerdict(c.file);
      assert.equal(native.status, PNTG_OK, `the native core does not read ${c.file}: ${JSON.stringify(native)}`);
      assert.equal(native.identity.container, c.container, `the native core takes ${c.file} for another container`);
      assert.equal(Boolean(native.identity.first_uncovered_row), Boolean(c.short));
      await clear(page);
      await give(page, [c.file]);
      assertSameRows(await canvasRows(page, c.file), referenceRows(c.reference), `the canvas of ${c.file}`);
      const shown = await item(page, c.file);
      assert.equal(shown.container, c.container);
      assert.equal(shown.details.Container, CONTAINER_WORDS[c.container]);
      assert.ok(shown.text.includes(native.identity.reason), `"${shown.text}" lacks "${native.identity.reason}"`);
      if (native.identity.name) assert.equal(shown.details['Mac name'], native.identity.name);
      assert.equal(shown.details['MacPaint header version'], String(native.identity.version));
      assert.equal(shown.details.Certainty, `${native.identity.score} of 100`);
      if (c.short) {
        assert.equal(shown.details['Missing rows'], `rows ${native.identity.first_uncovered_row} to 720, drawn black`);
        assert.match(shown.text, /filled in black/);
      } else {
        assert.equal(shown.details['Missing rows'], undefined);
      }
      // Dates in words: "12 April 1986, 09:30", never the record's ISO text.
      for (const key of ['Created', 'Modified']) {
        if (shown.details[key] !== undefined) assert.match(shown.details[key], /^\d{1,2} [A-Z][a-z]+ \d{4}, \d\d:\d\d /);
      }
    });
  }

  test('Download PNG gives the picture', async () => {
    await clear(page);
    await give(page, [SHOWN[0].file]);
    const downloads = path.join(OUT, 'downloads');
    fs.rmSync(downloads, { recursive: true, force: true });
    fs.mkdirSync(downloads);
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.click('#results > li button.download');
    const want = path.join(downloads, 'tiger-macutils.png'); // the name less its last extension
    const deadline = Date.now() + 15000;
    while (!fs.existsSync(want) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.ok(fs.existsSync(want), `no ${want}; downloaded: ${fs.readdirSync(downloads).join(', ')}`);
    const png = readPng(fs.readFileSync(want));
    assert.deepEqual([png.width, png.height], [WIDTH, HEIGHT]);
    assertSameRows(rgbaToRows(png.rgba, want), referenceRows(ONE), 'the downloaded PNG');
  });

  test('files dropped on the page are shown as chosen ones are', async () => {
    await clear(page);
    const names = [ONE, 'not-macpaint.png'];
    const files = names.map((n) => ({ name: n, bytes: [...fs.readFileSync(docPath(n))] }));
    await page.evaluate((list) => {
      const dt = new DataTransfer();
      for (const f of list) dt.items.add(new File([new Uint8Array(f.bytes)], f.name));
      const zone = document.getElementById('drop');
      zone.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
      zone.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    }, files);
    await page.waitForFunction(() => document.querySelectorAll('#results > li').length === 2 &&
      document.getElementById('results').dataset.pending === '0', { timeout: 30000 });
    assertSameRows(await canvasRows(page, ONE), referenceRows(ONE), `the canvas of the dropped ${ONE}`);
    assert.ok((await item(page, 'not-macpaint.png')).classes.includes('refused'));
  });

  test('a file and its "._" sidecar given together are one document, typed by the sidecar', async () => {
    const native = nativeVerdict(BARE, SIDECAR);
    assert.equal(native.status, PNTG_OK, JSON.stringify(native));
    assert.equal(native.identity.container, 'raw+appledouble');
    await clear(page);
    await give(page, [SIDECAR, BARE], 1);
    assertSameRows(await canvasRows(page, BARE), referenceRows(ONE), `the canvas of ${BARE}`);
    const shown = await item(page, BARE);
    assert.equal(shown.container, 'raw+appledouble');
    assert.equal(shown.details.Container, CONTAINER_WORDS['raw+appledouble']);
    assert.equal(shown.details['Type / creator'], 'PNTG / MPNT');
    assert.equal(shown.details['Mac name'], native.identity.name);
  });

  test('files that cannot be shown get the core\'s message and no picture, and nothing that says nothing',
    async () => {
      await clear(page);
      await give(page, REFUSED.map((r) => r.file));
      for (const r of REFUSED) {
        const native = nativeVerdict(r.file);
        assert.equal(native.status, r.status, `the native core says of ${r.file}: ${JSON.stringify(native)}`);
        assert.ok(native.identity.reason.length > 0);
        const shown = await item(page, r.file);
        assert.ok(shown, `nothing shown for ${r.file}`);
        assert.ok(shown.classes.includes('refused'), `${r.file} is not shown as refused`);
        assert.equal(shown.role, null, `${r.file}: a refused file has no picture`);
        if (r.status !== PNTG_E_SIDECAR) {
          // The core's line as it stands, word for word: what it says of
          // the same bytes natively, and what pntg-convert prints.
          assert.ok(native.message.includes(native.identity.reason), JSON.stringify(native));
          assert.equal(shown.refusal, native.message, `${r.file}`);
          if (r.convert) assert.equal(shown.refusal, convertRefusal(r.file), `${r.file}: pntg-convert's line`);
        }
        // On the card it begins with a capital, by the style sheet alone.
        if (r.status !== PNTG_E_SIDECAR) {
          assert.equal(await page.evaluate((n) => {
            const li = [...document.querySelectorAll('#results > li')].find((e) => e.querySelector('h2').textContent === n);
            return getComputedStyle(li.querySelector('.refusal'), '::first-letter').textTransform;
          }, r.file), 'uppercase', r.file);
        }
        // No certainty, no header version that was never read, no "none".
        assert.doesNotMatch(shown.text, /\bnull\b|\bundefined\b|Certainty|of 100/, `${r.file}: "${shown.text}"`);
        assert.equal(shown.details['MacPaint header version'], undefined, `${r.file}`);
        assert.notEqual(shown.details.Container, 'none', `${r.file}`);
        for (const v of Object.values(shown.details)) {
          assert.doesNotMatch(v, /^(none|raw|macbinary\d|applesingle|appledouble|binhex)$/, `${r.file}: a raw key "${v}"`);
        }
      }
      // The damaged BinHex keeps what says something: its container.
      assert.equal((await item(page, 'damaged.hqx')).details.Container, 'BinHex 4.0');
      // A sidecar alone: said once what it is, and which file to give with it.
      const side = await item(page, '._elsewhere');
      assert.match(side.text, /Not a picture: this AppleDouble "\._" file holds the Finder's information for "elsewhere"\. /);
      assert.match(side.text, /together with that file/);
      assert.equal(side.text.match(/AppleDouble/g).length, 1, `"${side.text}" repeats itself`);
      const status = await page.$eval('#status', (e) => e.textContent);
      assert.equal(status, `0 pictures shown, ${REFUSED.length} files not shown.`);
    });

  test('several files at once: a picture for each document, in order, and the message for one that is not',
    async () => {
      await clear(page);
      const names = [...DOCS, 'not-macpaint.png'];
      await give(page, names);
      const order = await page.$$eval('#results > li > .meta > h2', (hs) => hs.map((h) => h.textContent));
      assert.deepEqual(order, names);
      for (const doc of DOCS) assertSameRows(await canvasRows(page, doc), referenceRows(doc), `the canvas of ${doc}`);
      assert.ok((await item(page, 'not-macpaint.png')).classes.includes('refused'));
      const status = await page.$eval('#status', (e) => e.textContent);
      assert.equal(status, `${DOCS.length} ${DOCS.length === 1 ? 'picture' : 'pictures'} shown, 1 file not shown.`);
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: path.join(OUT, 'screenshot.png') });
    });

  // Each case: the window's width, the system's colour scheme, the zoom.
  const ZOOMS = [
    { name: '3x', width: 1400, scheme: 'light', zoom: '3', factor: 3, save: 'zoom.png' },
    { name: '1x', width: 1400, scheme: 'light', zoom: '1', factor: 1 },
    { name: 'fit, on a window with room, is 1x', width: 1400, scheme: 'light', zoom: 'fit', factor: 1 },
    { name: '1x in dark mode', width: 1400, scheme: 'dark', zoom: '1', factor: 1 },
    { name: '2x at phone width in dark mode', width: 390, scheme: 'dark', zoom: '2', factor: 2, save: 'phone-2x-dark.png' },
  ];
  for (const z of ZOOMS) {
    test(`zoom ${z.name}: each picture pixel a square of screen pixels, black or white, nothing smoothed`, async () => {
      const rows = referenceRows(DOCS[0]);
      await page.setViewport({ width: z.width, height: z.width > 600 ? 1000 : 844 });
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: z.scheme }]);
      try {
        await page.select('#zoom', z.zoom);
        const size = await page.$eval('#results canvas', (c) => {
          const r = c.getBoundingClientRect();
          return [r.width, r.height, c.width, c.height];
        });
        assert.deepEqual(size, [z.factor * WIDTH, z.factor * HEIGHT, WIDTH, HEIGHT]);
        const { box, png } = await screenPixels(page, 0, z.save ? path.join(OUT, z.save) : null);
        assert.equal(box.ratio, 1);
        // The layout may place the canvas between device pixels; the browser
        // draws it from the nearest one.
        box.x = Math.round(box.x);
        box.y = Math.round(box.y);
        for (const k of ['left', 'top']) box[k] = Math.ceil(box[k]);
        for (const k of ['right', 'bottom']) box[k] = Math.floor(box[k]);
        assert.ok(box.right - box.left >= 100 && box.bottom - box.top >= 100, 'too little of the canvas in view');
        let checked = 0;
        for (let y = box.top; y < box.bottom; y++) {
          for (let x = box.left; x < box.right; x++) {
            const ix = Math.floor((x - box.x) / z.factor), iy = Math.floor((y - box.y) / z.factor);
            const black = (rows[iy * 72 + (ix >> 3)] >> (7 - (ix & 7))) & 1;
            const o = 4 * (y * png.width + x);
            const want = black ? 0 : 255;
            const got = [png.rgba[o], png.rgba[o + 1], png.rgba[o + 2]];
            if (got[0] !== want || got[1] !== want || got[2] !== want) {
              assert.fail(`zoom ${z.name}: screen ${x},${y} (picture ${ix},${iy}) is ${got}, not ${want}`);
            }
            checked++;
          }
        }
        assert.ok(checked > 10000);
      } finally {
        await page.select('#zoom', 'fit');
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
        await page.setViewport({ width: 1400, height: 1000 });
      }
    });
  }

  // The colours of the page around the pictures: [r, g, b] of computed styles.
  async function colours(p) {
    return p.evaluate(() => {
      const rgb = (c) => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
      const style = (e) => getComputedStyle(e);
      const card = document.querySelector('#results > li');
      return {
        page: rgb(style(document.documentElement).backgroundColor),
        text: rgb(style(document.body).color),
        card: rgb(style(card).backgroundColor),
        scheme: style(document.documentElement).colorScheme,
      };
    });
  }
  const light = (c) => (c[0] + c[1] + c[2]) / 3;

  test('at phone width, Fit shows the whole picture across the screen, in the light and the dark scheme', async () => {
    await page.setViewport({ width: 390, height: 844 });
    try {
      await clear(page);
      await page.select('#zoom', 'fit');
      await give(page, [ONE, '._elsewhere', 'damaged.hqx']);
      for (const scheme of ['light', 'dark']) {
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
        await page.evaluate(() => window.scrollTo(0, 0));
        const geometry = await page.evaluate(() => {
          const c = document.querySelector('#results canvas');
          const r = c.getBoundingClientRect();
          return {
            left: r.left, right: r.right, width: r.width, height: r.height, frame: c.parentElement.clientWidth,
            shrunk: c.classList.contains('shrunk'), page: document.documentElement.scrollWidth, window: window.innerWidth,
          };
        });
        assert.ok(geometry.page <= geometry.window, `${scheme}: the page is ${geometry.page} wide in a ${geometry.window} window`);
        assert.ok(geometry.left >= 0 && geometry.right <= geometry.window, `${scheme}: the picture is cut off: ${JSON.stringify(geometry)}`);
        assert.ok(geometry.width < WIDTH && geometry.width >= 340, `${scheme}: the picture is ${geometry.width} wide`);
        assert.ok(Math.abs(geometry.width - geometry.frame) < 1, `${scheme}: the picture does not fill its frame`);
        assert.ok(Math.abs(geometry.height - geometry.width * HEIGHT / WIDTH) < 1, `${scheme}: the picture is distorted`);
        assert.ok(geometry.shrunk, `${scheme}: the narrowed picture is not smoothed`);
        // The picture itself is the same in either scheme.
        assertSameRows(await canvasRows(page, ONE), referenceRows(ONE), `the canvas of ${ONE}, ${scheme}`);
        const c = await colours(page);
        if (scheme === 'dark') {
          assert.ok(light(c.page) < 60 && light(c.card) < 60, `dark scheme, light page: ${JSON.stringify(c)}`);
          assert.ok(light(c.text) > 180, `dark scheme, dark text: ${JSON.stringify(c)}`);
        } else {
          assert.ok(light(c.page) > 200 && light(c.card) > 200, `light scheme, dark page: ${JSON.stringify(c)}`);
          assert.ok(light(c.text) < 60, `light scheme, light text: ${JSON.stringify(c)}`);
        }
        await page.screenshot({ path: path.join(OUT, `phone-${scheme}.png`), fullPage: true });
      }
    } finally {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
      await page.setViewport({ width: 1400, height: 1000 });
    }
  });

  // A disk image given alone: the same documents, in the same order, with
  // the same pictures, as the native core finds in it; each picture also
  // that of the corpus document it was made from (macptopbm's, through
  // referenceRows).
  async function assertImageShown(file, expected) {
    const native = nativeContainer(file);
    assert.equal(native.status, PNTG_OK, `the native core does not open ${file}: ${JSON.stringify(native.summary)}`);
    const paths = native.documents.map((d) => d.identity.member);
    assert.deepEqual([...paths].sort(), Object.keys(expected).sort(), `the native core finds other documents in ${file}`);
    await clear(page);
    await give(page, [file]);
    const name = path.basename(file);
    const g = await gallery(page, name);
    assert.ok(g, `nothing shown for ${name}`);
    assert.equal(g.container, 'volume');
    assert.equal(g.verdict, native.summary.reason);
    assert.equal(g.details['MacPaint documents'], String(native.summary.documents));
    assert.equal(g.details['Other files'], String(native.summary.skipped));
    if (native.summary.volume) assert.equal(g.details.Volume, native.summary.volume);
    assert.deepEqual(g.members, paths.map((p) => ({ path: p, picture: true })));
    for (const d of native.documents) {
      const rows = await canvasRows(page, d.identity.member);
      assertSameRows(rows, referenceRows(expected[d.identity.member]), `${name}: ${d.identity.member}`);
      assert.equal(fnv1a(rows), d.hash, `${name}: ${d.identity.member} differs from the native core's`);
      const shown = await item(page, d.identity.member, 'h3');
      assert.equal(shown.details.Path, d.identity.member);
      // A bare file on a volume: its container is the volume, said above.
      if (d.identity.wrapping === 'raw') assert.equal(shown.details.Container, undefined);
      assert.equal(shown.details['Type / creator'], `${d.identity.type || '····'} / ${d.identity.creator || '····'}`);
      if (d.identity.volume) assert.equal(shown.details.Volume, d.identity.volume);
    }
    const status = await page.$eval('#status', (e) => e.textContent);
    assert.equal(status, `${paths.length} pictures shown.`);
    return g;
  }

  test('the real floppy (MacBinary III, DiskCopy 4.2, MFS): its two documents in a gallery, by their names',
    async (t) => {
      const file = path.join(VOLUMES, FLOPPY);
      if (!VOLUMES || !fs.existsSync(file)) {
        t.skip(`no ${file}`);
        return;
      }
      if (!Object.values(FLOPPY_DOCS).every((d) => DOCS.includes(d))) {
        t.skip('the corpus documents the floppy holds are not in the corpus folder');
        return;
      }
      const g = await assertImageShown(file, FLOPPY_DOCS);
      assert.match(g.details.Format, /DiskCopy 4\.2/);
      assert.match(g.details.Format, /MFS/);
    });

  test('an HFS volume made with hfsutils: the documents in its folders, labelled with their paths', async () => {
    const g = await assertImageShown(path.join(FILES, HFS), HFS_DOCS);
    assert.match(g.details.Format, /HFS/);
    assert.equal(g.details.Volume, 'Art Disk');
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(OUT, 'gallery.png') });
  });

  test(`a volume of ${MANY_COUNT} documents: 50 drawn, the rest when asked for`, async () => {
    const native = nativeContainer(MANY);
    assert.equal(native.documents.length, MANY_COUNT);
    await clear(page);
    await give(page, [MANY]);
    let g = await gallery(page, MANY);
    assert.equal(g.members.length, 50);
    assert.equal(await page.$eval('#status', (e) => e.textContent), '50 pictures shown.');
    assert.equal(await page.$eval('#results > li > button.more', (b) => b.textContent), 'Show the 1 document left');
    await page.click('#results > li > button.more');
    await page.waitForFunction((n) => document.querySelectorAll('#results .gallery > li').length === n &&
      document.getElementById('results').dataset.pending === '0', { timeout: 30000 }, MANY_COUNT);
    g = await gallery(page, MANY);
    assert.deepEqual(g.members, native.documents.map((d) => ({ path: d.identity.member, picture: true })));
    assert.equal(await page.$('#results > li > button.more'), null, 'the button stays when all are drawn');
    const last = native.documents[MANY_COUNT - 1];
    assert.equal(fnv1a(await canvasRows(page, last.identity.member)), last.hash);
    assert.equal(await page.$eval('#status', (e) => e.textContent), `${MANY_COUNT} pictures shown.`);
  });

  // The page reads zips itself; the core built with libarchive reads them
  // natively.  Both must find the same documents, in the same order, with
  // the same records and pictures.
  async function assertZipAsNative(file) {
    const native = nativeContainer(file, NATIVE_ARCHIVE);
    assert.equal(native.status, PNTG_OK, `the native core does not open ${file}: ${JSON.stringify(native.summary)}`);
    const g = await gallery(page, file);
    assert.ok(g, `nothing shown for ${file}`);
    assert.equal(g.container, 'archive');
    assert.equal(g.details.Format, native.summary.format);
    assert.equal(g.verdict, native.summary.reason);
    assert.deepEqual(g.members.map((m) => m.path), native.documents.map((d) => d.identity.member));
    for (const d of native.documents) {
      const rows = await canvasRows(page, d.identity.member);
      assert.equal(fnv1a(rows), d.hash, `${file}: ${d.identity.member} differs from the native core's`);
      const shown = await item(page, d.identity.member, 'h3');
      assert.equal(shown.details['Type / creator'], d.identity.type || d.identity.creator
        ? `${d.identity.type || '····'} / ${d.identity.creator || '····'}` : undefined, d.identity.member);
      assert.equal(shown.details['Mac name'], d.identity.name || undefined, d.identity.member);
    }
    return { g, native };
  }

  test('a zip made with zip: every document, its Finder information paired from __MACOSX and .finf', async () => {
    await clear(page);
    await give(page, [ZIP]);
    const { g } = await assertZipAsNative(ZIP);
    assert.equal(g.verdict, `a zip archive: ${Object.keys(ZIP_DOCS).length} MacPaint documents, 1 other file`);
    assert.equal(g.notice, null);
    assert.deepEqual(g.members.map((m) => m.path).sort(), Object.keys(ZIP_DOCS).sort());
    assert.ok(g.members.every((m) => m.picture));
    for (const [member, doc] of Object.entries(ZIP_DOCS)) {
      assertSameRows(await canvasRows(page, member), referenceRows(doc), `${ZIP}: ${member}`);
    }
    const tiger = await item(page, 'Art/tiger', 'h3');
    assert.equal(tiger.details['Type / creator'], 'PNTG / MPNT');
    assert.equal(tiger.details['Mac name'], 'Tiger');
    assert.equal((await item(page, 'Shared/christmas', 'h3')).details['Type / creator'], 'PNTG / MPNT');
  });

  // Zips with a fault: what is sound is still shown, the fault in one line.
  const BAD_ZIPS = [
    { file: 'crc.zip', name: 'a stored member changed', documents: Object.keys(ZIP_DOCS).length - 1,
      notice: /^"Stored\/porsches\.mac" is damaged: its CRC-32 does not match$/ },
    { file: 'big.zip', name: 'a member over 1 MiB', documents: 1, notice: /^1 member larger than 1 MiB, skipped unread$/ },
    { file: 'nested.zip', name: 'a disk image in it', documents: 1 + Object.keys(HFS_DOCS).length, notice: null },
    { file: 'nested-big.zip', name: 'a disk image over 1 MiB beside a document over it', documents: Object.keys(HFS_DOCS).length,
      notice: /^1 member larger than 1 MiB, skipped unread$/ },
  ];
  for (const z of BAD_ZIPS) {
    test(`a zip with ${z.name}: the documents shown, as the core reads them, any fault said once`, async () => {
      await clear(page);
      await give(page, [z.file]);
      const { g } = await assertZipAsNative(z.file);
      assert.equal(g.details['MacPaint documents'], String(z.documents));
      assert.equal(g.members.filter((m) => m.picture).length, z.documents);
      if (z.notice) assert.match(g.notice || '', z.notice);
      else assert.equal(g.notice, null);
    });
  }

  // Archives the page cannot read: one line each, and no picture.
  const UNREAD = [
    { file: 'cut.zip', line: 'damaged container: a zip archive: its directory is missing (the file is cut short)' },
    // The core's line for the archive, and what to do about it.
    { file: 'art.tar', line: (native) => `not read in the browser: ${native.summary.reason.replace(/, not read$/, '')}: ` +
      'the page reads disk images and zip archives; unpack it and give the files it holds' },
  ];
  for (const u of UNREAD) {
    test(`${u.file}: refused in one line, with no picture`, async () => {
      assert.equal(nativeVerdict(u.file).identity.container, 'archive', `the native core does not name ${u.file} an archive`);
      const line = typeof u.line === 'function' ? u.line(nativeContainer(u.file)) : u.line;
      await clear(page);
      await give(page, [u.file]);
      const shown = await item(page, u.file);
      assert.ok(shown.classes.includes('refused'), JSON.stringify(shown));
      assert.equal(shown.role, null);
      assert.equal(shown.refusal, line);
      assert.equal(await page.$eval('#status', (e) => e.textContent), '0 pictures shown, 1 file not shown.');
    });
  }

  test('nothing is fetched but the page\'s own files, and nothing goes wrong on the page', () => {
    assertOnlyOwnRequests(page, origin);
    assert.deepEqual(served.filter((n) => !SITE_FILES.has(n)), [], 'requests for files the site does not have');
  });

  test('from file:// the page reads a document too', async () => {
    const { page: local, mode: localMode } = await openPage('file://' + path.join(SITE, 'index.html'));
    try {
      console.log(`# from file:// the page decodes ${localMode === 'worker' ? 'in a Worker' : 'on its own thread'}`);
      await give(local, [ONE]);
      assertSameRows(await canvasRows(local, ONE), referenceRows(ONE), `the canvas of ${ONE} from file://`);
      // The Worker's refusal under file:// is expected; anything else is not.
      local.problems = local.problems.filter((p) => !/worker\.mjs/.test(p));
      assertOnlyOwnRequests(local, 'file://');
    } finally {
      await local.close();
    }
  });

  // No time is asserted: the figures go to bench.md for docs/web.md.  The
  // machine is shared, so the native program and the page take turns, five
  // times for each document (PNTG_BENCH_TURNS), and the least of each is kept.
  test('decode time: the page against the native core, side by side', async () => {
    const TURNS = Number(process.env.PNTG_BENCH_TURNS || 5);
    await page.bringToFront(); // the page the file:// test opened is closed
    const rows = [];
    for (const doc of DOCS) {
      const bytes = [...fs.readFileSync(docPath(doc))];
      let native = null;
      let wasm = null;
      for (let turn = 0; turn < TURNS; turn++) {
        const n1 = JSON.parse(execFileSync(NATIVE, ['time', docPath(doc)], { encoding: 'utf8' }));
        assert.equal(n1.status, PNTG_OK, `${doc}: the native decode failed`);
        if (!native || n1.ms_min < native.ms_min) native = n1;
        const w1 = await page.evaluate(async (name, data) => {
          const buf = () => new Uint8Array(data).buffer;
          // Calls per round: enough for a round of about 50 ms, as natively.
          let n = 1;
          for (;;) {
            const r = await window.pntgViewer.time(name, buf(), n);
            if (r.status !== 0) return r;
            if (r.ms * n >= 12.5 || n >= 1 << 20) { n = Math.max(1, Math.round(50 / Math.max(r.ms, 1e-6))); break; }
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
        assert.equal(w1.status, PNTG_OK, `${doc}: the page's decode failed`);
        assert.equal(w1.hash, n1.hash, `${doc}: the page and the native core decode differently`);
        if (!wasm || w1.ms_min < wasm.ms_min) wasm = w1;
      }
      rows.push({ doc, native, wasm });
    }
    const chrome = await browser.version();
    const cpu = (os.cpus()[0] || {}).model || 'unknown CPU';
    const lines = [
      `Decode time per document, ${new Date().toISOString().slice(0, 10)}, ${cpu} (${os.cpus().length} threads, shared),`,
      `${chrome} (WebAssembly -O3, in the page's Worker) against native g++ -O3, the same sources, one run.`,
      `Per document the two took turns ${TURNS} times, 7 rounds of about 50 ms each a turn; the least round is`,
      'given (the median of its turn in brackets), in milliseconds per pntg_decode call.',
      '',
      '| document | bytes | native ms | wasm ms | wasm / native |',
      '|---|---:|---:|---:|---:|',
    ];
    let logSum = 0;
    let worst = 0;
    for (const { doc, native, wasm } of rows) {
      const ratio = wasm.ms_min / native.ms_min;
      logSum += Math.log(ratio);
      worst = Math.max(worst, ratio);
      lines.push(`| ${doc} | ${fs.statSync(docPath(doc)).size} | ${native.ms_min.toFixed(4)} (${native.ms_median.toFixed(4)}) ` +
        `| ${wasm.ms_min.toFixed(4)} (${wasm.ms_median.toFixed(4)}) | ${ratio.toFixed(2)} |`);
    }
    lines.push('', `wasm / native: geometric mean ${Math.exp(logSum / rows.length).toFixed(2)}, largest ${worst.toFixed(2)}.`);
    fs.writeFileSync(path.join(OUT, 'bench.md'), lines.join('\n') + '\n');
    console.log(lines.map((l) => '# ' + l).join('\n'));
  });
});
