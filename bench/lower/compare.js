// Babel (preset-env) against SWC on a 2,000-line ES2020 application: time
// to load the compiler, first and median compile time, and what the ES5
// output is like (bytes, lines, whether it parses as ECMAScript 5, whether
// every source line keeps its number, helper functions).
//
//   NODE_PATH=$(tools/node-deps.sh bench/lower) node bench/lower/compare.js [runs]
//
// The SWC figures are for the whole of what kx4pack --lower does per file
// (tools/lower/lower.js: scan, compile, line alignment, polyfills).
"use strict";

const path = require("path");
const runs = Number(process.argv[2] || 7);

// The application: 40 blocks of device, polling and configuration code in
// the style of an agent, 53 lines each, plus a few lines that run it.
function application() {
  function block(i) {
    return `
class Device${i} extends Base {
  constructor(name, { port = ${i}, speed = 9600, ...rest } = {}) {
    super(name);
    this.port = port;
    this.speed = speed;
    this.extra = { ...rest, index: ${i} };
    this.readings = [];
  }
  get label() { return \`\${this.name}@COM\${this.port} (\${this.speed} baud)\`; }
  static of(list) { return list.map((n, k) => new Device${i}(n, { port: k })); }
  record(...values) {
    for (const v of values) {
      const [volts, amps = 0] = Array.isArray(v) ? v : [v];
      this.readings.push({ volts, amps, watts: volts * amps });
    }
    return this;
  }
  summary() {
    let total = 0, peak = -Infinity;
    for (const { watts } of this.readings) { total += watts; peak = Math.max(peak, watts); }
    const avg = this.readings.length ? total / this.readings.length : 0;
    return { label: this.label, total, peak, avg, count: this.readings.length };
  }
  find(pred = (r) => r.watts > 100) { return this.readings.filter(pred).map(({ volts }) => volts); }
  describe() {
    const { total, peak, avg, count } = this.summary();
    const parts = [\`count=\${count}\`, \`total=\${total.toFixed(1)}\`, \`peak=\${peak}\`, \`avg=\${avg.toFixed(2)}\`];
    return parts.join(", ");
  }
  merge(other) {
    const merged = new Device${i}(\`\${this.name}+\${other.name}\`, { port: this.port, ...other.extra });
    merged.readings = [...this.readings, ...other.readings];
    return merged;
  }
  toJSON() { return { name: this.name, port: this.port, readings: this.readings.length, ...this.extra }; }
}
const poll${i} = (devices, limit = 10) => {
  const results = [];
  let n = 0;
  for (const d of devices) {
    if (n++ >= limit) break;
    const { label, avg } = d.summary();
    results.push(\`\${label}: \${avg}\`);
  }
  return results;
};
function config${i}(opts) {
  const defaults = { retries: 3, timeout: 1000, verbose: false };
  const { retries, timeout, verbose, ...others } = { ...defaults, ...opts };
  const keys = Object.keys(others);
  return { retries, timeout, verbose, keys, text: \`retries=\${retries} timeout=\${timeout}\` };
}
`;
  }
  let out = "class Base { constructor(name) { this.name = name; } }\n";
  for (let i = 0; i < 40; i++) out += block(i);
  out += "const all = Device0.of(['a', 'b', 'c']);\n";
  out += "all.forEach((d) => d.record(230, [231, 2], [229, 3]));\n";
  out += "if (poll0(all).length !== 3) throw new Error('line ' + 2124);\n";
  return out;
}

function time(fn) {
  const t = process.hrtime.bigint();
  const r = fn();
  return [Number(process.hrtime.bigint() - t) / 1e6, r];
}

function median(list) {
  const s = list.slice().sort((a, b) => a - b);
  return s[s.length >> 1];
}

// What the output is like: size, lines, ES5 or not, line keeping.
function quality(source, code) {
  const acorn = require("acorn");
  let es5 = "yes";
  try { acorn.parse(code, { ecmaVersion: 5 }); } catch (e) { es5 = "no: " + e.message; }
  // The throw on the last source line must stay on its line.
  const want = source.split("\n").findIndex((l) => l.includes("'line ' + 2124")) + 1;
  const got = code.split("\n").findIndex((l) => l.includes("2124")) + 1;
  const helpers = (code.match(/function _[a-z_A-Z]+\(/g) || []).length;
  return { bytes: code.length, lines: code.split("\n").length, es5, throwLine: `${got} (source ${want})`, helpers };
}

function main() {
  const source = application();
  const lines = source.split("\n").length;
  const results = [];

  let babel;
  const [babelLoad] = time(() => { babel = require("@babel/core"); require("@babel/preset-env"); });
  for (const retainLines of [false, true]) {
    const options = {
      babelrc: false, configFile: false, sourceType: "script", retainLines, compact: false,
      presets: [[require.resolve("@babel/preset-env"), { targets: { ie: "11" }, forceAllTransforms: true, modules: false }]],
    };
    const times = [];
    let code;
    for (let i = 0; i < runs; i++) {
      const [ms, r] = time(() => babel.transformSync(source, options).code);
      times.push(ms);
      code = r;
    }
    results.push({ compiler: "Babel preset-env" + (retainLines ? " retainLines" : ""), load: babelLoad,
                   first: times[0], median: median(times.slice(1)), ...quality(source, code) });
  }

  let lower;
  const [swcLoad] = time(() => { lower = require(path.join(__dirname, "..", "..", "tools", "lower", "lower.js")); });
  {
    const times = [];
    let code;
    for (let i = 0; i < runs; i++) {
      const [ms, r] = time(() => lower.lowerOne("app.js", source).file.code);
      times.push(ms);
      code = r;
    }
    results.push({ compiler: "SWC (kx4pack --lower)", load: swcLoad, first: times[0],
                   median: median(times.slice(1)), ...quality(source, code) });
  }

  console.log(`application: ${lines} lines, ${source.length} bytes; ${runs} runs each`);
  for (const r of results) {
    console.log(`${r.compiler}: load ${r.load.toFixed(0)} ms, first ${r.first.toFixed(0)} ms, ` +
                `median ${r.median.toFixed(1)} ms; output ${r.bytes} bytes, ${r.lines} lines, ` +
                `ES5 ${r.es5}, the throw on line ${r.throwLine}, ${r.helpers} helpers`);
  }
  const swc = results[results.length - 1];
  for (const r of results.slice(0, -1)) {
    console.log(`${r.compiler} / SWC: median x${(r.median / swc.median).toFixed(1)}, ` +
                `output x${(r.bytes / swc.bytes).toFixed(2)}`);
  }
}

main();
