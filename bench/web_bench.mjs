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
//
// BASELINE names a second module's pntg.mjs (another build's, say the one
// before a change): it is timed in the same turns, and its columns follow.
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

// A module, with its host and its buffers.
async function load(file) {
  const { default: createPntgModule } = await import(pathToFileURL(path.resolve(file)).href);
  const m = await createPntgModule();
  const host = m._pntg_web_host(m._malloc(256), 256);
  if (host === 0) throw new Error(`${file}: no host`);
  return { m, host, image: m._malloc(IMAGE_BYTES), identity: m._malloc(IDENTITY_BYTES) };
}
const modules = [await load(modulePath)];
if (process.env.BASELINE) modules.push(await load(process.env.BASELINE));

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

const columns = ['wasm decode', 'wasm / native', 'wasm identify'];
const head = ['file', 'native decode', ...columns, ...(modules.length > 1 ? columns.map((c) => `baseline ${c}`) : [])];
console.log(`| ${head.join(' | ')} |`);
console.log(`|---|${head.slice(1).map(() => '---:').join('|')}|`);
for (const file of files) {
  const bytes = fs.readFileSync(file);
  const calls = modules.map(({ m, host, image, identity }) => {
    const data = m._malloc(bytes.length);
    m.HEAPU8.set(bytes, data);
    const decode = () => m._pntg_decode(host, data, bytes.length, 0, 0, 0, 0, image, 0, 0, identity);
    const status = decode();
    return {
      status,
      hash: fnv1a(m.HEAPU8.subarray(image, image + IMAGE_BYTES)),
      decode,
      identify: () => m._pntg_identify(data, bytes.length, 0, 0, 0, identity),
      free: () => m._free(data),
      wasm: Infinity,
      ident: Infinity,
    };
  });
  let native = Infinity;
  let same = calls.every((c) => c.status === 0 && c.hash === calls[0].hash);
  for (let turn = 0; turn < TURNS && same; turn++) {
    const n = JSON.parse(execFileSync(nativeBench, ['time', file], { encoding: 'utf8' }));
    same = n.status === 0 && n.hash === calls[0].hash;
    native = Math.min(native, n.ms_min * 1e3);
    for (const c of calls) {
      c.wasm = Math.min(c.wasm, rounds(c.decode));
      c.ident = Math.min(c.ident, rounds(c.identify));
    }
  }
  for (const c of calls) c.free();
  if (!same) {
    const statuses = calls.map((c) => c.status).join(', ');
    console.error(`${file}: the modules and the native core do not all give the same image (status ${statuses})`);
    process.exitCode = 1;
    continue;
  }
  const cells = calls.flatMap((c) => [c.wasm.toFixed(1), (c.wasm / native).toFixed(2), c.ident.toFixed(1)]);
  console.log(`| ${path.basename(file)} | ${native.toFixed(1)} | ${cells.join(' | ')} |`);
}
