/*
 * package.test.js - the npm package as a user gets it: web/test.sh packs it
 * (npm pack), installs the tarball into a scratch project (npm install
 * ./vs-pntg-VERSION.tgz) and runs this file there with node --test, so that
 * 'vs-pntg' is resolved as any program resolves it.  Pictures are compared
 * with pntg-convert's PBM, records with the native host core's.
 *
 * Environment (from web/test.sh):
 *   PNTG_TGZ       the tarball          PNTG_VERSION   the top CMakeLists.txt's version
 *   PNTG_CORPUS    real documents       PNTG_FILES     the browser test's files (test-files/)
 *   PNTG_CONVERT   pntg-convert         PNTG_NATIVE    native_bench (identify, container)
 *   PNTG_SITE      the built site, whose Worker runs on the package
 */
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { identify, decode, documents, toRGBA, version, PntgError, Status, WIDTH, HEIGHT } from 'vs-pntg';

const CORPUS = process.env.PNTG_CORPUS;
const FILES = process.env.PNTG_FILES;
const CONVERT = process.env.PNTG_CONVERT;
const NATIVE = process.env.PNTG_NATIVE;
const DOCS = fs.readdirSync(CORPUS).filter((f) => f.endsWith('.mac')).sort();
const IMAGE_BYTES = 51840;

const read = (p) => new Uint8Array(fs.readFileSync(p));
const fixture = (name) => path.join(FILES, name);

// pntg-convert's picture of a file, as 51,840 bytes of rows.
function pbmRows(file) {
  const pbm = execFileSync(CONVERT, [file, '-o', '-'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const header = `P4\n${WIDTH} ${HEIGHT}\n`;
  assert.equal(pbm.subarray(0, header.length).toString('latin1'), header, `${file}: not a raw 576x720 PBM`);
  return new Uint8Array(pbm.subarray(header.length));
}

function native(...args) {
  return JSON.parse(execFileSync(NATIVE, args, { encoding: 'utf8' }));
}

function fnv1a(bytes) {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 16777619) >>> 0;
  return h;
}

function assertRows(got, want, what) {
  assert.equal(got.length, IMAGE_BYTES, `${what}: ${got.length} bytes`);
  for (let i = 0; i < IMAGE_BYTES; i++) {
    if (got[i] !== want[i]) assert.fail(`${what}: row ${Math.floor(i / 72)}, byte ${i % 72}: ${got[i]} against ${want[i]}`);
  }
}

test('the tarball carries the module with its WebAssembly, the types and the version of CMakeLists.txt', async () => {
  const listed = execFileSync('tar', ['tzf', process.env.PNTG_TGZ], { encoding: 'utf8' }).trim().split('\n').sort();
  assert.deepEqual(listed, ['package/README.md', 'package/index.d.ts', 'package/index.js', 'package/package.json',
    'package/pntg.mjs']);
  const require = createRequire(import.meta.url);
  const installed = require('vs-pntg/package.json');
  assert.equal(installed.version, process.env.PNTG_VERSION);
  const v = await version();
  assert.equal(v.core, process.env.PNTG_VERSION);
  assert.equal(v.filter, 'Macintosh Paint');
});

test('the page runs this very package: the site\'s vs-pntg/ holds the installed index.js and module', () => {
  const require = createRequire(import.meta.url);
  const installed = path.dirname(require.resolve('vs-pntg/package.json'));
  for (const f of ['index.js', 'pntg.mjs']) {
    assert.ok(fs.readFileSync(path.join(process.env.PNTG_SITE, 'vs-pntg', f)).equals(fs.readFileSync(path.join(installed, f))),
      `the site's vs-pntg/${f} is not the package's`);
  }
});

for (const doc of DOCS) {
  test(`${doc}: the rows of pntg-convert, the record of the native core, RGBA to match`, async () => {
    const file = path.join(CORPUS, doc);
    const bytes = read(file);
    const want = pbmRows(file);
    const { identity, rows } = await decode(bytes, { name: doc });
    assertRows(rows, want, doc);
    assert.deepEqual(identity, native('identify', file).identity);
    // identify reads no rows: what it gives of the record is decode's.
    const seen = await identify(bytes, { name: doc });
    for (const key of ['macpaint', 'container', 'score', 'reason', 'name', 'type', 'creator', 'created', 'version']) {
      assert.deepEqual(seen[key], identity[key], `${doc}: identify and decode differ in ${key}`);
    }
    const rgba = await decode(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length), { output: 'rgba' });
    assert.deepEqual([rgba.width, rgba.height, rgba.data.length], [WIDTH, HEIGHT, WIDTH * HEIGHT * 4]);
    assert.ok(rgba.data instanceof Uint8ClampedArray);
    for (let p = 0; p < WIDTH * HEIGHT; p += 997) {
      const black = (want[p >> 3] >> (7 - (p & 7))) & 1;
      assert.deepEqual([...rgba.data.subarray(4 * p, 4 * p + 4)], black ? [0, 0, 0, 255] : [255, 255, 255, 255], `pixel ${p}`);
    }
    assert.deepEqual(toRGBA(rows), rgba.data);
  });
}

// Wrapped copies the browser test makes, and a bare fork with its sidecar.
const WRAPPED = [
  { file: 'tiger-macutils.hqx', container: 'binhex' },
  { file: 'tiger-hfsutils.hqx', container: 'binhex' },
  { file: 'tiger-hfsutils.bin', container: 'macbinary2' },
  { file: 'tiger', sidecar: '._tiger', container: 'raw+appledouble' },
];
for (const w of WRAPPED) {
  test(`${w.file}: unwrapped as ${w.container}, the picture of pntg-convert`, async () => {
    const options = { name: w.file, sidecar: w.sidecar ? read(fixture(w.sidecar)) : undefined };
    const { identity, rows } = await decode(read(fixture(w.file)), options);
    assert.equal(identity.container, w.container);
    assertRows(rows, pbmRows(fixture(w.file)), w.file);
    if (w.sidecar) assert.deepEqual([identity.type, identity.creator], ['PNTG', 'MPNT']);
  });
}

// pntg-convert's one line when it refuses a file, less "pntg-convert: FILE: ".
function convertRefusal(file) {
  try {
    execFileSync(CONVERT, [file, '-o', '-'], { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
  } catch (e) {
    assert.equal(e.status, 1, e.stderr);
    const head = `pntg-convert: ${file}: `;
    assert.ok(e.stderr.startsWith(head) && e.stderr.indexOf('\n') === e.stderr.length - 1, e.stderr);
    return e.stderr.slice(head.length, -1);
  }
  assert.fail(`pntg-convert converted ${file}`);
}

// Files that are not pictures: one PntgError each, with the core's status
// and its line (pntg_message), word for word; convert: pntg-convert
// refuses it with that line too (it refuses a file past the cap as it
// reads it, skips a sidecar and opens a disk image, in words of its own).
const REFUSED = [
  { file: 'not-macpaint.png', status: Status.NOT_MACPAINT, convert: true },
  { file: 'empty.mac', status: Status.NOT_MACPAINT, convert: true },
  { file: 'too-large.mac', status: Status.TOO_LARGE },
  { file: 'damaged.hqx', status: Status.DAMAGED, convert: true },
  { file: '._elsewhere', status: Status.SIDECAR },
  { file: 'art.hfs', status: Status.CONTAINER },
];
for (const r of REFUSED) {
  test(`${r.file}: decode rejects with status ${r.status} and the core's line`, async () => {
    const want = native('identify', fixture(r.file));
    assert.equal(want.status, r.status);
    await assert.rejects(decode(read(fixture(r.file)), { name: r.file }), (e) => {
      assert.ok(e instanceof PntgError, String(e));
      assert.equal(e.status, r.status);
      assert.ok(want.message.includes(want.identity.reason), JSON.stringify(want));
      assert.equal(e.message, want.message);
      if (r.convert) assert.equal(e.message, convertRefusal(fixture(r.file)));
      assert.equal(e.identity.reason, want.identity.reason);
      return true;
    });
  });
}

test('identify answers for a file that is not a picture; wrong arguments are a TypeError', async () => {
  const png = await identify(read(fixture('not-macpaint.png')), { name: 'x.png' });
  assert.equal(png.macpaint, false);
  assert.equal(png.reason, native('identify', fixture('not-macpaint.png')).identity.reason);
  await assert.rejects(identify('not bytes'), TypeError);
  await assert.rejects(decode(new Uint8Array(4), { output: 'png' }), TypeError);
  assert.throws(() => toRGBA(new Uint8Array(10)), RangeError);
});

// Disk images and zips: the documents the native core finds, with its pictures.
const CONTAINERS = [
  { file: 'art.hfs', tool: NATIVE },
  { file: 'art.zip', tool: process.env.PNTG_NATIVE_ARCHIVE },
];
for (const c of CONTAINERS) {
  test(`${c.file}: documents() yields what the native core finds, in its order`, async () => {
    const want = JSON.parse(execFileSync(c.tool, ['container', fixture(c.file)], { encoding: 'utf8' }));
    assert.equal(want.status, 0);
    const got = [];
    for await (const d of documents(read(fixture(c.file)), { name: c.file })) got.push(d);
    assert.deepEqual(got.map((d) => d.path), want.documents.map((d) => d.identity.member));
    got.forEach((d, i) => {
      assert.equal(d.error, null, d.path);
      assert.equal(fnv1a(d.rows), want.documents[i].hash, d.path);
      assert.equal(d.identity.type, want.documents[i].identity.type, d.path);
    });
  });
}

// Damaged zips and disk images: a few bytes changed anywhere, many times
// over (the same seeds each run).  Each must end, with documents or one
// PntgError, and never with another exception or a picture of another size.
const MANGLED = [
  { file: 'art.zip', rounds: 300 },
  { file: 'art.hfs', rounds: 100 },
];
for (const m of MANGLED) {
  test(`${m.file} with bytes changed, ${m.rounds} times: documents or one PntgError, nothing else`, async () => {
    const good = read(fixture(m.file));
    let seed = 12345;
    const random = (n) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return seed % n;
    };
    let refused = 0;
    for (let round = 0; round < m.rounds; round++) {
      const bytes = good.slice();
      // Half the rounds in the last 1 KiB, where a zip keeps its directory.
      const from = round % 2 ? Math.max(0, bytes.length - 1024) : 0;
      for (let k = 1 + random(4); k > 0; k--) bytes[from + random(bytes.length - from)] ^= 1 + random(255);
      try {
        for await (const d of documents(bytes, { name: m.file })) {
          if (d.rows !== null) assert.equal(d.rows.length, IMAGE_BYTES, `round ${round}: ${d.path}`);
          else assert.ok(d.error, `round ${round}: ${d.path} has neither rows nor an error`);
        }
      } catch (e) {
        assert.ok(e instanceof PntgError, `round ${round}: ${e && e.stack}`);
        refused++;
      }
    }
    console.log(`${m.file}: ${refused} of ${m.rounds} mangled copies refused`);
  });
}
