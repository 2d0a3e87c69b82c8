// web_bench.mjs - pntg_decode and pntg_identify in the WebAssembly module,
// timed in Node beside the same call of the native core (web/native_bench),
// in turns, as web/test.sh times the page.
//
//   node bench/web_bench.mjs MODULE NATIVE_BENCH FILE...
//
// MODULE is the package's pntg.mjs (web/build.sh OUT writes OUT/package/
// pntg.mjs); NATIVE_BENCH the native timing program.  For each file the
// native program and the module take turns (TURNS, 5 by default), each turn
// 7 rounds of about 50 ms; the least round of all is kept, since the noise
// of a shared machine only adds time.  Both sides must give the same image
// (FNV-1a hash of the 51,840 bytes), or nothing is printed for the file.
// The module's pntg_identify of the file is timed the same way.  Times are
// µs per call.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modulePath, nativeBench, ...files] = process.argv.slice(2);
if (!modulePath || !nativeBench || files.length === 0) {
  console.error('usage: node web_bench.mjs MODULE NATIVE_BENCH FILE...');
  process.exit(2);
}
const TURNS = Number(process.env.TURNS || 5);
const IMAGE_BYTES = 51840;
const IDENTITY_BYTES = 4096; // more than the record takes

const { default: createPntgModule } = await import(pathToFileURL(path.resolve(modulePath)).href);
const m = await createPntgModule();
const why = m._malloc(256);
const host = m._pntg_web_host(why, 256);
if (host === 0) throw new Error('no host');
const image = m._malloc(IMAGE_BYTES);
const identity = m._malloc(IDENTITY_BYTES);

function fnv1a(bytes) {
  let h = 2166136261;
  for (const b of bytes) h = Math.imul(h ^ b, 16777619) >>> 0;
  return h >>> 0;
}

// The fastest of 7 rounds of about 50 ms of fn, in µs per call.
function rounds(fn) {
  let n = 1;
  for (;;) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) fn();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (ms >= 12.5 || n >= 1 << 20) {
      n = Math.max(1, Math.round((50 * n) / Math.max(ms, 1e-6)));
      break;
    }
    n *= 4;
  }
  let best = Infinity;
  for (let r = 0; r < 7; r++) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) fn();
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e3 / n);
  }
  return best;
}

console.log('| file | native decode | wasm decode | wasm / native | wasm identify |');
console.log('|---|---:|---:|---:|---:|');
for (const file of files) {
  const bytes = fs.readFileSync(file);
  const data = m._malloc(bytes.length);
  m.HEAPU8.set(bytes, data);
  const decode = () => m._pntg_decode(host, data, bytes.length, 0, 0, 0, 0, image, 0, 0, identity);
  const identify = () => m._pntg_identify(data, bytes.length, 0, 0, 0, identity);
  const status = decode();
  const hash = fnv1a(m.HEAPU8.subarray(image, image + IMAGE_BYTES));
  let native = Infinity;
  let wasm = Infinity;
  let ident = Infinity;
  let same = status === 0;
  for (let turn = 0; turn < TURNS && same; turn++) {
    const n = JSON.parse(execFileSync(nativeBench, ['time', file], { encoding: 'utf8' }));
    same = n.status === 0 && n.hash === hash;
    native = Math.min(native, n.ms_min * 1e3);
    wasm = Math.min(wasm, rounds(decode));
    ident = Math.min(ident, rounds(identify));
  }
  m._free(data);
  if (!same) {
    console.error(`${file}: the module and the native core do not give the same image (status ${status})`);
    process.exitCode = 1;
    continue;
  }
  const name = path.basename(file);
  console.log(`| ${name} | ${native.toFixed(1)} | ${wasm.toFixed(1)} | ${(wasm / native).toFixed(2)} | ${ident.toFixed(1)} |`);
}
