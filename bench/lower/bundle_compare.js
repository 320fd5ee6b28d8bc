// The bundlers that could resolve the modules of kx4pack --lower, on two
// applications that import npm packages: "small" imports what the tests'
// application does (dayjs with a plugin, p-limit with yocto-queue, a
// module of its own), "date-fns" three functions from date-fns's index,
// which re-exports the whole library. For each bundler: time to load it,
// first and median time to resolve the graph and write a one-file bundle
// (ES2020), files in the graph, bundle size. Then what kx4pack --lower
// makes of the same graph (esbuild's resolution, each module lowered by
// SWC as an entry of its own): time, bytes, and bytes once zlib has
// compressed each entry as the package does; beside it the one-file
// esbuild bundle lowered by SWC as one file, the other design.
//
//   NODE_PATH=$(tools/node-deps.sh bench/lower):$(tools/node-deps.sh) \
//     node bench/lower/bundle_compare.js [runs]
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const zlib = require("zlib");
const runs = Number(process.argv[2] || 7);
const nodeModules = path.dirname(path.dirname(require.resolve("dayjs")));

const APPS = {
  small: {
    "scripts/autorun.js": "import dayjs from 'dayjs';\nimport utc from 'dayjs/plugin/utc';\n" +
      "import pLimit from 'p-limit';\nimport { twice } from './util';\n" +
      "dayjs.extend(utc);\nglobalThis.out = [dayjs.utc(0).format(), pLimit(2).concurrency, twice(2)];\n",
    "scripts/util.js": "export function twice(n) { return n * 2; }\n",
  },
  "date-fns": {
    "scripts/autorun.js": "import { format, addDays, differenceInDays } from 'date-fns';\n" +
      "const d = addDays(new Date(0), 3);\nglobalThis.out = [format(d, 'yyyy-MM-dd'), differenceInDays(d, new Date(0))];\n",
  },
};

function timed(fn) {
  const t0 = process.hrtime.bigint();
  const value = fn();
  return { ms: Number(process.hrtime.bigint() - t0) / 1e6, value };
}
async function timedAsync(fn) {
  const t0 = process.hrtime.bigint();
  const value = await fn();
  return { ms: Number(process.hrtime.bigint() - t0) / 1e6, value };
}
const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];

function esbuildBundle(esbuild, root) {
  const r = esbuild.buildSync({
    entryPoints: ["scripts/autorun.js"], absWorkingDir: root, nodePaths: [nodeModules], bundle: true,
    write: false, metafile: true, outdir: "out", format: "iife", platform: "neutral",
    mainFields: ["module", "main"], target: "es2020", logLevel: "silent",
  });
  return { files: Object.keys(r.metafile.inputs).length, code: r.outputFiles[0].text };
}

async function rollupBundle(rollup, resolve, commonjs, root) {
  const bundle = await rollup.rollup({
    input: path.join(root, "scripts/autorun.js"), logLevel: "silent",
    plugins: [resolve({ modulePaths: [nodeModules], mainFields: ["module", "main"], browser: false }),
              commonjs()],
  });
  const { output } = await bundle.generate({ format: "iife" });
  await bundle.close();
  return { files: bundle.watchFiles.length, code: output[0].code };
}

async function main() {
  const loads = {};
  let esbuild, rollup, resolve, commonjs;
  loads.esbuild = timed(() => { esbuild = require("esbuild"); }).ms;
  loads.rollup = timed(() => {
    rollup = require("rollup");
    resolve = require("@rollup/plugin-node-resolve").default;
    commonjs = require("@rollup/plugin-commonjs").default;
  }).ms;
  const lower = require(path.join(__dirname, "../../tools/lower/lower.js"));
  const swc = require("@swc/core");
  console.log(`runs: ${runs}; load: ${os.loadavg()[0].toFixed(1)}; load time: esbuild ${loads.esbuild.toFixed(0)} ms, ` +
              `rollup with node-resolve and commonjs ${loads.rollup.toFixed(0)} ms`);
  for (const [name, files] of Object.entries(APPS)) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), "kx4-bundle-"));
    for (const [file, text] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
      fs.writeFileSync(path.join(root, file), text);
    }
    const rows = [];
    const measure = async (label, fn) => {
      const times = [];
      let value;
      for (let i = 0; i < runs; i++) {
        const t = await timedAsync(fn);
        times.push(t.ms);
        value = t.value;
      }
      rows.push({ label, first: times[0], median: median(times.slice(1).length ? times.slice(1) : times), ...value });
      return value;
    };
    const es = await measure("esbuild bundle", () => esbuildBundle(esbuild, root));
    const ro = await measure("rollup bundle", () => rollupBundle(rollup, resolve, commonjs, root));
    const request = { root, nodeModules, files: Object.entries(files).map(([n, s]) => ({ name: n, source: s })) };
    await measure("kx4pack --lower: an entry per module", () => {
      const answer = lower.lowerAll(request);
      if (answer.errors.length) throw new Error(JSON.stringify(answer.errors));
      const code = answer.files.map((f) => f.code);
      return { files: code.length, code: code.join(""),
               packed: code.reduce((n, c) => n + zlib.deflateSync(Buffer.from(c, "latin1")).length, 0) };
    });
    await measure("one esbuild bundle, lowered as one file", () => {
      const out = swc.transformSync(es.code, { swcrc: false, configFile: false, isModule: false, minify: true,
        jsc: { target: "es5", parser: { syntax: "ecmascript" },
               minify: { compress: false, mangle: false, format: { comments: false, asciiOnly: true } } } });
      return { files: es.files, code: out.code, packed: zlib.deflateSync(Buffer.from(out.code, "latin1")).length };
    });
    console.log(`\n${name}: graph of ${es.files} files (esbuild), ${ro.files} (rollup)`);
    console.log(`${"".padEnd(48)} ${"first ms".padStart(9)} ${"median ms".padStart(9)} ${"files".padStart(6)} ` +
                `${"bytes".padStart(9)} ${"zlib".padStart(8)}`);
    for (const r of rows) {
      console.log(`${r.label.padEnd(48)} ${r.first.toFixed(0).padStart(9)} ${r.median.toFixed(1).padStart(9)} ` +
                  `${String(r.files).padStart(6)} ${String(r.code.length).padStart(9)} ` +
                  `${String(r.packed || zlib.deflateSync(r.code).length).padStart(8)}`);
    }
    console.log(`ratio rollup/esbuild: median x${(rows[1].median / rows[0].median).toFixed(1)}, ` +
                `first x${(rows[1].first / rows[0].first).toFixed(1)}`);
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
