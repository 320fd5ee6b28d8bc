#!/usr/bin/env node
// Lowers ES2015+ and TypeScript sources to ECMAScript 5.1 for kx4's engine.
//
//   node lower.js < request.json > answer.json
//
// request: {"files": [{"name": "scripts/a.ts", "source": "<text>"}],
//           "root": "<application folder>", "nodeModules": "<folder>"}
// answer:  {"files": [{"name": ..., "code": "<text>", "polyfills": [...],
//                      "id": <entry name, for files of node_modules>}],
//           "errors": [{"name": ..., "line": N, "message": "..."}]}
//
// Texts are 8-bit, one character per byte, as kx4 reads scripts; the output
// is ASCII. Every statement of the output stands on the line of the source
// statement it came from, so the engine's error reports name the original
// line without a map (see alignLines). Files that use import, export or
// require are modules: esbuild resolves what they import (their own files
// and the npm packages of nodeModules) at pack time, and each module, the
// packages' files too, is packed as an entry of its own that hands its
// code to a small registry (polyfills/modules.js), so that errors name the
// original file and line there too (see lowerAll).
"use strict";

const fs = require("fs");
const path = require("path");
const swc = require("@swc/core");
const { nodeRefusals } = require("./regex_features");

// Library features the engine lacks (or has only in part) that a small
// script can provide, in the order they must run (collections uses
// Array.from; the module registry comes last, as the code's own first
// statement would).
const POLYFILLS = ["iterators", "array_from", "library", "array_methods", "string_methods",
                   "object_methods", "collections", "reflect", "modules"];

// Globals whose use is refused at pack time: what they need cannot be
// provided by a polyfill on this engine. A feature test (typeof WeakMap)
// is not a use.
const REFUSED_GLOBALS = {
  WeakMap: "WeakMap is not available: the engine has no weak references",
  WeakSet: "WeakSet is not available: the engine has no weak references",
  WeakRef: "WeakRef is not available: the engine has no weak references",
  FinalizationRegistry: "FinalizationRegistry is not available: the engine has no weak references",
  BigInt: "BigInt is not available: the engine has no big integers",
};

// Subtrees that hold types only: no run-time code, so no run-time names.
const TYPE_KEYS = new Set(["typeAnnotation", "returnType", "typeParams", "typeParameters",
                           "superTypeParams", "implements", "typeArguments"]);
const TYPE_NODES = new Set(["TsInterfaceDeclaration", "TsTypeAliasDeclaration", "TsDeclareFunction"]);

function parserFor(name) {
  return /\.ts$/.test(name) ? { syntax: "typescript" } : { syntax: "ecmascript" };
}

// Line (1-based) of a UTF-8 byte offset into text.
function lineAt(text, offset) {
  const before = Buffer.from(text, "utf8").subarray(0, Math.max(0, offset)).toString("utf8");
  const m = before.match(/\r\n|\r|\n/g);
  return (m ? m.length : 0) + 1;
}

// Words without which scanSource's walk can find nothing (a number that
// ends in n may be a BigInt literal).
// The last three find what may be a regular expression the engine
// lacks: a group opened with (?<, a flag after a literal's closing slash.
const SCAN_WORDS = /\b(import|export|require|WeakMap|WeakSet|WeakRef|FinalizationRegistry|BigInt|Map|Set|RegExp)\b|\b\d\w*n\b|\(\?<|\\k<|\/[a-z]*[suydv][a-z]*(?![\w$])/;

// Statements that make a file an ECMAScript module.
const MODULE_DECLARATIONS = new Set(["ImportDeclaration", "ExportDeclaration", "ExportNamedDeclaration",
                                     "ExportDefaultDeclaration", "ExportDefaultExpression",
                                     "ExportAllDeclaration", "TsImportEqualsDeclaration",
                                     "TsExportAssignment"]);

// What the source uses that needs a polyfill or is refused, and whether it
// is a module: "esm" (import or export), "cjs" (calls require with a
// literal text) or "" (a script, as kx4 scripts have always been).
function scanSource(name, text) {
  if (!SCAN_WORDS.test(text)) return { uses: new Set(), refusals: [], kind: "" };
  // "0;" first: the program's span then starts at offset 0 of what was
  // parsed, whatever comments lead the file.
  const marker = "0;";
  const program = swc.parseSync(marker + text, Object.assign({ isModule: "unknown", target: "es2022" },
                                                            parserFor(name)));
  const base = program.span.start + marker.length;
  const uses = new Set();
  const refusals = [];
  const seen = new Set();
  let kind = "";
  function refuse(node, message) {
    const line = lineAt(text, node.span.start - base);
    const key = line + message;
    if (!seen.has(key)) { seen.add(key); refusals.push({ line, message }); }
  }
  (function walk(node) {
    if (Array.isArray(node)) { node.forEach(walk); return; }
    if (!node || typeof node !== "object") return;
    if (TYPE_NODES.has(node.type) || node.declare === true) return;
    if (MODULE_DECLARATIONS.has(node.type) && node.typeOnly !== true) kind = "esm";
    // import() of a module: the module transform makes it a promise of
    // require's result.
    if (node.type === "CallExpression" && node.callee && node.callee.type === "Import") kind = "esm";
    if (node.type === "CallExpression" && node.callee && node.callee.type === "Identifier" &&
        node.callee.value === "require" && node.arguments.length === 1 &&
        node.arguments[0].expression.type === "StringLiteral" && !kind) kind = "cjs";
    if (node.type === "UnaryExpression" && node.operator === "typeof" &&
        node.argument.type === "Identifier") return;
    if (node.type === "Identifier" && "ctxt" in node) {
      if (Object.prototype.hasOwnProperty.call(REFUSED_GLOBALS, node.value)) refuse(node, REFUSED_GLOBALS[node.value]);
      if (node.value === "Map" || node.value === "Set") uses.add("collections");
    }
    if (node.type === "BigIntLiteral") refuse(node, REFUSED_GLOBALS.BigInt);
    for (const message of nodeRefusals(node)) refuse(node, message);
    for (const key of Object.keys(node)) {
      if (key !== "span" && !TYPE_KEYS.has(key)) walk(node[key]);
    }
  })(program.body);
  return { uses, refusals, kind };
}

const BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const DIGIT = new Int8Array(128).fill(-1);
for (let i = 0; i < BASE64.length; i++) DIGIT[BASE64.charCodeAt(i)] = i;

// Source-map mappings as, per generated line, [column, original line] pairs
// (0-based; segments without an original position are left out).
function decodeMappings(mappings) {
  const lines = [];
  let segments = [];
  let genCol = 0, origLine = 0;
  let field = 0, value = 0, shift = 0, delta0 = 0, hasOrig = false;
  function endSegment() {
    if (field > 0) {
      genCol += delta0;
      if (hasOrig) segments.push([genCol, origLine]);
    }
    field = 0; hasOrig = false;
  }
  for (let i = 0; i < mappings.length; i++) {
    const c = mappings.charCodeAt(i);
    if (c === 59 || c === 44) {           // ';' ends a line, ',' a segment
      endSegment();
      if (c === 59) { lines.push(segments); segments = []; genCol = 0; }
      continue;
    }
    const digit = DIGIT[c];
    value += (digit & 31) << shift;
    if (digit & 32) { shift += 5; continue; }
    const v = value & 1 ? -(value >>> 1) : value >>> 1;
    value = 0; shift = 0;
    // fields: column, source, original line, original column, name
    if (field === 0) delta0 = v;
    else if (field === 2) { origLine += v; hasOrig = true; }
    field++;
  }
  endSegment();
  lines.push(segments);
  return lines;
}

// A line break before this point would change what the code means:
// after return/throw/break/continue (the engine would end the statement
// there) and before ++/-- (they would bind to the next operand).
function breakable(before, after) {
  if (/(^|[^\w$])(return|throw|break|continue)\s*$/.test(before)) return false;
  if (/^\s*(\+\+|--)/.test(after)) return false;
  return true;
}

// The compact output re-laid so that each piece of code starts on the line
// of the source it came from. Code moved ahead of its source (helpers,
// hoisted declarations) stays on the line being written; code whose source
// lies further down gets line breaks before it, where a break is safe.
function alignLines(code, map) {
  const mappings = decodeMappings(map.mappings);
  const genLines = code.split("\n");
  const out = [];
  // The last characters written, for the keyword test (joining the
  // pieces for it would copy the whole output again and again).
  let written = "";
  const write = (piece) => { out.push(piece); written = (written + piece.slice(-16)).slice(-16); };
  let line = 0;
  for (let g = 0; g < genLines.length; g++) {
    const text = genLines[g];
    const segments = mappings[g] || [];
    let pos = 0;
    // A source line whose first piece could not get its break keeps the
    // rest of its pieces too, so that one call never spans two lines.
    let blocked = -1;
    if (g > 0) write(" ");
    for (let k = 0; k < segments.length; k++) {
      const col = segments[k][0];
      // The pieces right after this one may come from an earlier line
      // still being written (a template literal's parts are joined by
      // calls that map to its last line): break only as far as the
      // earliest of them. Pieces from lines already passed (a class
      // field's initialiser run in the constructor) cannot move back and
      // are not counted.
      let orig = segments[k][1];
      for (let j = k + 1; j < segments.length && j <= k + 16 && segments[j][1] <= segments[k][1]; j++) {
        if (segments[j][1] >= line) orig = Math.min(orig, segments[j][1]);
      }
      if (orig <= line || orig <= blocked || col < pos) continue;
      let chunk = text.slice(pos, col);
      let at = col;
      // The keyword test needs only the last few characters written.
      const tail = chunk.length >= 16 ? chunk.slice(-16) : written + chunk;
      if (!breakable(tail, text.slice(col, col + 4))) {
        // No break between return (throw, break, continue) and what
        // follows, but one before the keyword changes nothing.
        const kw = chunk.match(/(^|[^\w$.])(return|throw|break|continue)\s*$/);
        if (!kw || /^\s*(\+\+|--)/.test(text.slice(col))) { blocked = orig; continue; }
        at = pos + kw.index + kw[1].length;
        chunk = text.slice(pos, at);
      }
      write(chunk + "\n".repeat(orig - line));
      line = orig;
      pos = at;
    }
    write(text.slice(pos));
  }
  return out.join("");
}

const polyfillCache = {};
function polyfillLine(name) {
  if (!(name in polyfillCache)) {
    const src = fs.readFileSync(path.join(__dirname, "polyfills", name + ".js"), "latin1");
    // One line with no comments, so that it can stand before the first
    // source line without moving any of them.
    polyfillCache[name] = swc.minifySync(src, {
      compress: false, mangle: false, format: { comments: false, asciiOnly: true },
    }).code.replace(/\n/g, " ").trim();
  }
  return polyfillCache[name];
}

function firstLine(message) {
  // swc's messages carry a code frame and a Rust back trace: keep the
  // text and the line the frame marks.
  const text = String(message).replace(/\n\s*Caused by:[\s\S]*/, "").replace(/Stack backtrace:[\s\S]*/, "");
  const head = text.match(/^\s*(?:Error:\s*)?x ([^\n]+)/);
  const lines = text.split("\n");
  let line = 0;
  const at = text.match(/,-\[(?:[^\]]*:)?(\d+):\d+\]/);
  if (at) line = Number(at[1]);
  for (let i = 1; i < lines.length && !line; i++) {
    const source = lines[i - 1].match(/^\s*(\d+)\s*\|/);
    if (source && /^\s*:\s*\^/.test(lines[i])) line = Number(source[1]);
  }
  return { line, message: head ? head[1].trim() : text.trim().split("\n")[0] };
}

// name is the file's name in the application (what errors name); unit,
// for a module, its package entry (id) and its imports resolved at pack
// time (table: the text each require or import names -> entry).
// scan may be given when the caller has scanned the text already.
function lowerOne(name, text, unit, scan) {
  if (/\.json$/.test(name)) return lowerJson(name, text, unit);
  if (!scan) {
    try {
      scan = scanSource(name, text);
    } catch (e) {
      const f = firstLine(e.message || e);
      return { errors: [{ name, line: f.line, message: f.message }] };
    }
  }
  if (scan.refusals.length) {
    return { errors: scan.refusals.map((r) => ({ name, line: r.line, message: r.message })) };
  }
  const esm = scan.kind === "esm";
  let result;
  try {
    result = swc.transformSync(text, {
      filename: name,
      swcrc: false,
      configFile: false,
      isModule: esm,
      sourceMaps: true,
      minify: true,
      // import and export become require and exports, which the module
      // registry provides (polyfills/modules.js).
      module: esm ? { type: "commonjs", importInterop: "swc" } : undefined,
      jsc: {
        parser: parserFor(name),
        target: "es5",
        externalHelpers: false,
        // Private fields (#x) as properties with a key of their own: their
        // usual form needs WeakMap, which the engine lacks.
        assumptions: { privateFieldsAsProperties: true },
        // Packages choose their production code by process.env.NODE_ENV,
        // as bundlers set it; the runtime has no process object.
        transform: unit && unit.id.startsWith("node_modules/") ?
          { optimizer: { simplify: false, globals: { envs: { NODE_ENV: '"production"' } } } } : undefined,
        minify: { compress: false, mangle: false, format: { comments: false, asciiOnly: true } },
        output: { charset: "ascii" },
      },
    });
  } catch (e) {
    const f = firstLine(e.message || e);
    return { errors: [{ name, line: f.line, message: f.message }] };
  }
  let code = alignLines(result.code, JSON.parse(result.map));
  const uses = new Set(scan.uses);
  // The packages' modules are reached only through the registry, which
  // the application's modules (the first to run) define.
  if (unit && !unit.id.startsWith("node_modules/")) uses.add("modules");
  if (/Symbol\.iterator/.test(code) || uses.has("collections")) uses.add("iterators");
  if (/Array\.(from|of)\b/.test(code) || uses.has("collections")) uses.add("array_from");
  if (/Reflect\.(get|set)\b/.test(code)) uses.add("reflect");
  if (/\.(find|findIndex|includes|fill|padStart|padEnd)\(|\bObject\.(entries|values)\b/.test(code)) uses.add("library");
  if (/\.(flat|flatMap)\(|\.(keys|values|entries)\(\)/.test(code)) uses.add("array_methods");
  if (/\.(trimStart|trimEnd|trimLeft|trimRight|matchAll|replaceAll)\(/.test(code)) uses.add("string_methods");
  if (/\bObject\.(fromEntries|getOwnPropertyDescriptors)\b/.test(code)) uses.add("object_methods");
  const polyfills = POLYFILLS.filter((p) => uses.has(p));
  const prefix = polyfills.length ? polyfills.map(polyfillLine).join(" ") + " " : "";
  if (unit) {
    // The module's code becomes the body of its factory, opened on line 1
    // and closed after the last line, so that no line moves; a "use
    // strict" of the code stays the body's first statement.
    code = prefix + moduleHead(name, unit) + code + "\n});";
  } else if (prefix) {
    // A "use strict" directive must stay the first statement.
    const strict = code.match(/^\s*(["'])use strict\1;?/);
    code = strict ? strict[0] + prefix + code.slice(strict[0].length) : prefix + code;
  }
  if (/\.ts$/.test(name)) {
    // Packed as the .js of the same name (what scripts include), the code
    // is evaluated under its own name, so that error reports and crash
    // logs name the .ts file; the string keeps every line where it is.
    code = `System.evaluate(${JSON.stringify(name)}, ${JSON.stringify(code)});`;
  }
  return { file: { name, code: code.endsWith("\n") ? code : code + "\n", polyfills } };
}

function moduleHead(name, unit) {
  return `__kx4Modules.run(${JSON.stringify(unit.id)}, ${JSON.stringify(name)}, ${JSON.stringify(unit.table)}, ` +
         "function (exports, require, module, __filename, __dirname) {";
}

// A JSON file that a module imports: a module whose exports are its value.
function lowerJson(name, text, unit) {
  let value;
  try {
    value = JSON.parse(Buffer.from(text, "latin1").toString("utf8"));
  } catch (e) {
    return { errors: [{ name, line: 1, message: `not JSON: ${e.message}` }] };
  }
  const json = JSON.stringify(value).replace(/[\u007f-\uffff]/g,
    (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
  const registry = unit.id.startsWith("node_modules/") ? "" : polyfillLine("modules") + " ";
  const code = registry + moduleHead(name, unit) + `module.exports = ${json};\n});\n`;
  return { file: { name, code, polyfills: registry ? ["modules"] : [] } };
}

// ------------------------------------------------------------- modules

const NODE_BUILTINS = new Set(require("module").builtinModules);

// The npm package a file of node_modules belongs to ("dayjs",
// "@scope/name"), or "" for the application's own files.
function packageOf(file) {
  const parts = file.split("/");
  const at = parts.lastIndexOf("node_modules");
  if (at < 0 || at + 1 >= parts.length) return "";
  return parts[at + 1].startsWith("@") ? parts.slice(at + 1, at + 3).join("/") : parts[at + 1];
}

// The import graph of the modules among files, resolved by esbuild as
// Node resolves (package.json "exports", "module" and "main"; no
// "browser" or "node" builds): {units: {file name -> {id, table}},
// extra: [{name, id, source}] (files of node_modules the graph reaches),
// errors}. names are the modules to start from, known every file being
// lowered (a script that a module imports is lowered as a module); root
// is the application folder they are relative to, nodeModules the
// node_modules folder of its npm packages.
function moduleGraph(names, known, root, nodeModules) {
  const esbuild = require("esbuild");
  const errors = [];
  const realRoot = fs.realpathSync(root);
  const realModules = nodeModules && fs.existsSync(nodeModules) ? fs.realpathSync(nodeModules) : "";
  const under = (dir, file) => dir && (file + "/").startsWith(dir + "/");
  const posix = (p) => p.split(path.sep).join("/");
  // Where a file stands in the package: its own name for the
  // application's files; node_modules/<package>/... for the packages'.
  function place(file) {
    const abs = fs.realpathSync(path.resolve(realRoot, file));
    if (under(realModules, abs)) return "node_modules/" + posix(path.relative(realModules, abs));
    if (under(realRoot, abs)) return posix(path.relative(realRoot, abs));
    return null;
  }
  let meta;
  try {
    meta = esbuild.buildSync({
      entryPoints: names, absWorkingDir: realRoot, nodePaths: realModules ? [realModules] : [],
      bundle: true, write: false, metafile: true, outdir: "out", format: "esm", platform: "neutral",
      mainFields: ["module", "main"], resolveExtensions: [".ts", ".js", ".mjs", ".cjs", ".json"],
      logLevel: "silent", logLimit: 0,
    }).metafile;
  } catch (e) {
    for (const err of e.errors || [{ text: String(e.message || e) }]) {
      const loc = err.location;
      const from = loc ? place(loc.file) || loc.file : names[0];
      const wanted = (err.text.match(/^Could not resolve "(.*)"$/) || [])[1];
      let message = err.text;
      if (wanted !== undefined && NODE_BUILTINS.has(wanted.replace(/^node:/, ""))) {
        const pkg = packageOf(from);
        message = (pkg ? `the npm package "${pkg}" needs` : "needs") +
                  ` the Node.js built-in module "${wanted}", which kx4 does not have`;
      } else if (wanted !== undefined) {
        message = `cannot find the module "${wanted}"` + (wanted.startsWith(".") ? "" :
                  ` in ${nodeModules || path.join(root, "node_modules")}`);
      }
      errors.push({ name: from, line: loc ? loc.line : 0, message });
    }
    return { units: {}, extra: [], errors };
  }
  const units = {}, extra = [];
  const named = new Set(known);
  // A package's module of which esbuild's bundle keeps nothing (no export
  // of it is used, and it has no side effects, or its package.json says it
  // has none) is left out: its importers get an empty object for it. An
  // index that re-exports a whole library then costs only what is used.
  const live = new Set();
  for (const out of Object.values(meta.outputs)) {
    for (const [input, use] of Object.entries(out.inputs)) if (use.bytesInOutput > 0) live.add(input);
  }
  // A module that only passes on other modules' exports (an index) leaves
  // no bytes of its own: it is kept when something it imports is.
  const passesOn = (input) => {
    const file = path.join(realRoot, input);
    if (!/\.[cm]?[jt]s$/.test(file) || !(place(input) || "").startsWith("node_modules/")) return false;
    try {
      const body = swc.parseSync(fs.readFileSync(file, "latin1"), Object.assign(
        { isModule: true, target: "es2022" }, parserFor(file))).body;
      return body.every((s) => s.type === "ImportDeclaration" || s.type === "ExportAllDeclaration" ||
                               (s.type === "ExportNamedDeclaration" && s.source));
    } catch (e) {
      return false;
    }
  };
  const indexes = new Set(Object.keys(meta.inputs).filter((input) => !live.has(input) && passesOn(input)));
  for (let grew = true; grew;) {
    grew = false;
    for (const [input, info] of Object.entries(meta.inputs)) {
      if (indexes.has(input) && !live.has(input) &&
          info.imports.some((imp) => !imp.external && live.has(imp.path))) {
        live.add(input);
        grew = true;
      }
    }
  }
  const unused = (input, name) => name.startsWith("node_modules/") && !live.has(input);
  for (const [input, info] of Object.entries(meta.inputs)) {
    const name = place(input);
    if (name === null) {
      errors.push({ name: names[0], line: 0, message: `${input} lies outside the application folder and its node_modules` });
      continue;
    }
    if (unused(input, name)) continue;
    const table = {};
    for (const imp of info.imports) {
      if (imp.external || imp.kind === "require-resolve" || imp.original === undefined) continue;
      const target = place(imp.path);
      if (target !== null) table[imp.original] = unused(imp.path, target) ? null : idOf(target, named);
    }
    const id = idOf(name, named);
    units[name] = { id, table };
    if (!named.has(name)) {
      if (!name.startsWith("node_modules/") && !/\.json$/.test(name)) {
        errors.push({ name, line: 0, message: "is imported, but only .js, .ts and .json files can be modules" });
        continue;
      }
      extra.push({ name, id, source: fs.readFileSync(path.join(realRoot, input), "latin1") });
    }
  }
  return { units, extra, errors };
}

// The package entry of a module: a .ts file is packed as its .js; a JSON
// file of the application keeps its own entry as data, its module is
// beside it.
function idOf(name, named) {
  if (/\.ts$/.test(name)) return name.replace(/\.ts$/, ".js");
  if (/\.json$/.test(name) && !name.startsWith("node_modules/")) return name + ".js";
  return name;
}

// request: {files, root?, nodeModules?}. Files that are modules (import,
// export or require), and every file they reach, are lowered as module
// units; the files of node_modules they reach are added to the answer.
function lowerAll(request) {
  const answer = { files: [], errors: [] };
  const scans = new Map();
  const modules = [];
  for (const f of request.files) {
    try {
      const scan = scanSource(f.name, f.source);
      scans.set(f.name, scan);
      if (scan.kind) modules.push(f.name);
    } catch (e) {
      const m = firstLine(e.message || e);
      answer.errors.push({ name: f.name, line: m.line, message: m.message });
    }
  }
  let graph = { units: {}, extra: [], errors: [] };
  if (modules.length) {
    if (!request.root) {
      answer.errors.push(...modules.map((name) => ({ name, line: 0,
        message: "uses import, export or require, which need the application folder to resolve them" })));
    } else {
      graph = moduleGraph(modules, request.files.map((f) => f.name), request.root, request.nodeModules);
      answer.errors.push(...graph.errors);
    }
  }
  const todo = request.files.filter((f) => scans.has(f.name)).concat(graph.extra);
  for (const f of todo) {
    const unit = graph.units[f.name];
    const r = lowerOne(f.name, f.source, unit, scans.get(f.name));
    if (r.file) {
      if (f.id) r.file.id = f.id;
      answer.files.push(r.file);
    }
    if (r.errors) answer.errors.push(...r.errors);
  }
  return answer;
}

function main() {
  const request = JSON.parse(fs.readFileSync(0, "latin1"));
  process.stdout.write(JSON.stringify(lowerAll(request)));
}

if (require.main === module) main();
module.exports = { lowerOne, lowerAll, alignLines, decodeMappings };
