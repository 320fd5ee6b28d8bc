#!/usr/bin/env python3
"""Tests of kx4pack's --lower that need no wine: what is refused, which
polyfills are added, names, and that every piece of code keeps its line.
Needs node and the packages of tools/node-deps.sh.

    python3 tests/lower/lower_test.py
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import kx4pack as kp  # noqa: E402


def lower(files):
    """{name: source} -> {name: lowered text}; raises PackageError."""
    entries = [kp.Entry(n.encode(), s.encode("latin-1"), 0, {})
               for n, s in files.items()]
    out = kp.lower_entries(entries)
    return {e.name.decode(): e.data.decode("latin-1") for e in out}


def lower_folder(files):
    """{path: source} written to a new application folder (npm packages
    under node_modules/), packed as kx4pack build --lower packs it ->
    {entry name: text}; raises PackageError."""
    with tempfile.TemporaryDirectory() as root:
        for name, source in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="latin-1") as f:
                f.write(source)
        entries = kp.collect_entries(root, kp.Manifest(), 0, skip_dirs=("node_modules",))
        out = kp.lower_entries(entries, root=root, node_modules=os.path.join(root, "node_modules"),
                               fixed_time=0)
    return {e.name.decode(): e.data.decode("latin-1") for e in out}


def run_in_node(entries, main="scripts/autorun.js"):
    """The lines lowered entries print when Node.js runs them as kx4's
    start-up script would (run_lowered.js)."""
    node = os.environ.get("KX4_NODE") or "node"
    run = subprocess.run([node, os.path.join(HERE, "run_lowered.js")], capture_output=True, timeout=60,
                         input=json.dumps({"entries": entries, "main": main}).encode())
    if run.returncode != 0:
        raise AssertionError(run.stderr.decode())
    return run.stdout.decode().splitlines()


def unwrap(code):
    """The code a lowered .ts entry evaluates under its own name."""
    if code.startswith("System.evaluate("):
        return json.loads(code[code.index(", ") + 2:code.rindex(");")])
    return code


def refused(source, name="a.js"):
    try:
        lower({name: source})
    except kp.PackageError as exc:
        return str(exc)
    return None


# (label, source, message fragment with file and line)
REFUSALS = [
    ("WeakMap", "const w = new WeakMap();\n", "a.js:1: WeakMap is not available"),
    ("WeakRef", "\nnew WeakRef({});\n", "a.js:2: WeakRef is not available"),
    ("BigInt literal", "const big = 10n;\n", "a.js:1: BigInt is not available"),
    ("hexadecimal BigInt literal", "\nconst big = 0x1Fn;\n", "a.js:2: BigInt is not available"),
    ("regular-expression named group", "var a;\nvar m = /(?<year>\\d{4})/.exec(s);\n",
     "a.js:2: regular-expression named groups are not available"),
    ("named back reference", "var r = /(a)\\k<n>/;\n", "a.js:1: regular-expression named groups"),
    ("named group in TypeScript", "let s: string = '';\n\nconst r: RegExp = /(?<x>a)/;\n",
     "a.ts:3: regular-expression named groups"),
    ("lookbehind", "\nvar r = /(?<!-)\\d+/g;\n", "a.js:2: regular-expression lookbehind"),
    ("flag s", "var r = /a.b/s;\n", "a.js:1: the regular-expression flag s (dotAll) is not available"),
    ("flag u", "var r = /\\p{L}/u;\n", "a.js:1: the regular-expression flag u"),
    ("flag y", "var r = /x/gy;\n", "a.js:1: the regular-expression flag y"),
    ("new RegExp with a literal flag", "var r = new RegExp('a', 's');\n", "a.js:1: the regular-expression flag s"),
    ("RegExp with a literal named group", "var r = RegExp('(?<n>a)');\n", "a.js:1: regular-expression named groups"),
    ("syntax error", "var a = ;\n", "a.js:1: Expression expected"),
    ("WeakMap in TypeScript beside a feature test",
     "if (typeof WeakMap === 'function') {}\nlet w: object = new WeakMap();\n", "a.ts:2: WeakMap is not available"),
]

# Names that are not uses of the refused globals.
ALLOWED = [
    ("property names", "var o = { Promise: 1, WeakMap: 2 };\no.Promise = o.WeakMap;\n"),
    ("a type only", "let p: Promise<number> | undefined;\ninterface I { w: WeakMap<object, number> }\n"),
    ("declare", "declare const Promise: any;\n"),
    ("string", "var s = 'Promise async';\n"),
    ("regular expressions of ES5", "var a = /\\(?<b>/g, c = /[(?<]/i, d = x / s, e = y/u/2;\n"
                                   "var f = new RegExp(pattern, flags), g = /a/gim;\n"),
    ("names of Object.prototype", "function f(constructor, toString) { return constructor === toString; }\n"),
    ("feature tests", "var weak = typeof WeakMap !== 'undefined' && typeof BigInt === 'function';\n"),
    ("async function, arrow, method, for await and Promise",
     "async function f() { for await (const x of g()) await x; }\nconst h = async () => 1;\n"
     "class A { async go() { return Promise.resolve(1); } }\nasync function* g() { yield 1; }\n"),
    ("private fields (without WeakMap)", "class A { #x = 1; #m() { return this.#x; } get x() { return this.#m(); } }\n"),
]


class RefusalTest(unittest.TestCase):
    def test_refused_with_file_and_line(self):
        for label, source, message in REFUSALS:
            name = "a.ts" if "a.ts" in message else "a.js"
            with self.subTest(label):
                err = refused(source, name)
                self.assertIsNotNone(err)
                self.assertIn("cannot lower to ECMAScript 5.1", err)
                self.assertIn(message, err)

    def test_not_refused(self):
        for label, source in ALLOWED:
            name = "a.ts" if ":" in source and "let p" in source or "declare" in source else "a.js"
            with self.subTest(label):
                self.assertIsNone(refused(source, name))

    def test_every_refusal_is_listed(self):
        err = refused("var p = WeakRef;\n\nvar b = 1n;\nnew WeakSet();\n")
        self.assertEqual(re.findall(r"a\.js:(\d+):", err), ["1", "3", "4"])

    def test_private_fields_need_no_weak_map(self):
        code = lower({"a.js": "class A { #x = 1; get x() { return this.#x; } }\n"})["a.js"]
        self.assertNotIn("WeakMap", code)


POLYFILL_CASES = [
    # (label, source, polyfills expected, by their marker text)
    ("plain ES5", "var a = [1, 2];\nfunction f(x) { return x; }\n", []),
    ("for-of over a call", "for (const x of list()) print(x);\n", ["iterators"]),
    ("spread of an iterable", "function f(s) { return [...s]; }\n", ["iterators", "array_from"]),
    ("Array.from in the source", "var a = Array.from('ab');\n", ["array_from"]),
    ("Map", "var m = new Map();\n", ["iterators", "array_from", "collections"]),
    ("Set in TypeScript", "const s: Set<number> = new Set<number>();\n",
     ["iterators", "array_from", "collections"]),
    ("a library function the engine lacks", "var k = Object.entries({}).find(function (e) { return e; });\n",
     ["library"]),
    ("flat", "var a = [[1]].flat();\n", ["array_methods"]),
    ("array iterators", "for (var e = list.entries(), s; !(s = e.next()).done;) f(s);\n", ["array_methods"]),
    ("fromEntries", "var o = Object.fromEntries(pairs);\n", ["object_methods"]),
    ("string methods of ES2019 to ES2021", "var t = s.trimEnd().replaceAll('a', 'b');\n", ["string_methods"]),
    ("super property in a getter",
     "class A { get x() { return 1; } }\nclass B extends A { get x() { return super.x; } }\n",
     ["reflect"]),
]
MARKERS = {"iterators": "define(Array.prototype,function", "array_from": 'defineProperty(Array,"from"',
           "library": 'define(AP,"find"', "array_methods": 'define("flat"',
           "string_methods": 'define("trimStart"', "object_methods": 'define("getOwnPropertyDescriptors"',
           "collections": "function Store()", "reflect": 'get({},"x",{})'}


class PolyfillTest(unittest.TestCase):
    def test_added_only_when_used(self):
        for label, source, want in POLYFILL_CASES:
            name = "a.ts" if ": Set" in source else "a.js"
            with self.subTest(label):
                code = unwrap(lower({name: source})["a.js"])
                got = [p for p, marker in MARKERS.items() if marker in code]
                self.assertEqual(got, want)
                # all on the first line: no source line moves
                first = code.split("\n")[0]
                for p in got:
                    self.assertIn(MARKERS[p], first)

    def test_use_strict_stays_first(self):
        code = lower({"a.js": "'use strict';\nconst m = new Map();\n"})["a.js"]
        self.assertTrue(code.startswith('"use strict";'), code[:40])


class NamesTest(unittest.TestCase):
    def test_ts_becomes_js_and_declarations_are_left_out(self):
        out = lower({"scripts/a.ts": "let a: number = 1;\n", "types/kx4.d.ts":
                     "declare const x: number;\n", "web/page.html": "<p>"})
        self.assertEqual(sorted(out), ["scripts/a.js", "web/page.html"])
        self.assertEqual(out["web/page.html"], "<p>")

    def test_ts_code_is_evaluated_under_its_own_name(self):
        code = lower({"scripts/a.ts": "let a: number = 1;\nthrow new Error('x');\n"})["scripts/a.js"]
        self.assertEqual(code.count("\n"), 1)
        self.assertTrue(code.startswith('System.evaluate("scripts/a.ts", "'), code)
        self.assertIn('throw new Error("x")', unwrap(code).split("\n")[1])

    def test_ts_and_js_of_one_name_conflict(self):
        with self.assertRaises(kp.PackageError) as cm:
            lower({"a.ts": "let a = 1;\n", "a.js": "var a = 1;\n"})
        self.assertIn("a.ts and a.js would both become a.js", str(cm.exception))

    def test_bytes_above_127_keep_their_codes(self):
        code = lower({"a.js": "var s = '\xe9\xff';\n"})["a.js"]
        self.assertTrue(all(ord(c) < 128 for c in code))
        self.assertRegex(code, r"\\xe9\\xff|\\u00e9\\u00ff")


# Async functions and generators, lowered and run by Node.js: each case
# prints what it prints on the engine once the run-time has Promise.
ASYNC_SOURCE = """\
const log = [];
async function twice(x) { await null; return x * 2; }
async function* numbers() { yield 1; await null; yield 2; }
async function main() {
  log.push('start');
  log.push('a=' + await twice(2));
  try { await Promise.reject(new Error('no')); } catch (e) { log.push('caught ' + e.message); }
  for await (const v of numbers()) log.push('v=' + v);
  const obj = { n: 5, m: async function () { return this.n; }, arrow() { return (async () => this.n + 1)(); } };
  log.push('m=' + await obj.m() + ' arrow=' + await obj.arrow());
  class K { async k() { return 'k'; } static async s() { return 's'; } }
  log.push(await new K().k() + await K.s());
  const [p, q] = await Promise.all([twice(1), (async (x: number) => x)(3)]);
  log.push('all=' + p + q);
  return log;
}
function* inner() { const got = yield 'i1'; log.push('got ' + got); return 'inner done'; }
function* outer() {
  try { const r = yield* inner(); yield r; yield 'never'; } finally { log.push('cleanup'); }
}
const it = outer();
log.push(it.next().value, it.next('x').value);
it.return('early');
for (const v of outer()) { log.push(v); break; }
System.print(log.splice(0).join(','));
main().then((l) => System.print(l.join(',')), (e) => System.print('failed ' + e));
async function fails() { await null; throw new TypeError('late'); }
fails().catch((e) => System.print(e.name + ': ' + e.message));
System.print('sync end');
"""


class AsyncTest(unittest.TestCase):
    def test_async_and_generators_run(self):
        out = run_in_node(lower({"scripts/autorun.ts": ASYNC_SOURCE}))
        self.assertEqual(out, [
            "got x,i1,inner done,cleanup,i1,cleanup",
            "sync end",
            "TypeError: late",
            "start,a=4,caught no,v=1,v=2,m=5 arrow=6,ks,all=23",
        ])

    def test_async_error_names_its_line(self):
        source = "async function f() {\n  await null;\n  null.x;\n}\nf();\n"
        self.assertEqual(run_in_node(lower({"scripts/autorun.js": source})),
                         ["uncaught scripts/autorun.js:3 Cannot read properties of null (reading 'x')"])


# An application with modules of its own and two npm packages (a CommonJS
# one with a JSON file, an ECMAScript-module-only one with "exports").
APP = {
    "scripts/autorun.ts": """\
import greet, { counter, bump } from './lib/greet';
import * as esm from 'esm-only';
import cjs from 'cjs-pkg';
const { version } = require('cjs-pkg/package.json');
System.print(greet('kx4') + ' ' + counter);
bump();
System.print('live binding ' + counter);
System.print(esm.default() + ' ' + esm.named + ' ' + cjs(2) + ' ' + version);
try { require('./lib/fails'); } catch (e) { System.print('first: ' + e.message); }
try { require('./lib/fails'); } catch (e) { System.print('again: ' + e.message); }
import { a } from './lib/cycle_a';
System.print(a);
import('./lib/lazy').then((m) => System.print('import() ' + m.default));
System.print('before the job');
""",
    "scripts/lib/lazy.js": "export default 'lazy';\n",
    "scripts/lib/greet.ts": """\
export let counter = 1;
export function bump(): void { counter++; }
export default (name: string): string => `hello ${name}`;
""",
    "scripts/lib/fails.js": "var x = 1;\nthrow new Error('fails at load');\n",
    "scripts/lib/cycle_a.js": "import { b } from './cycle_b';\nexport const a = 'a+' + b();\n",
    "scripts/lib/cycle_b.js": "import * as A from './cycle_a';\nexport function b() { return 'b sees a ' + typeof A.a; }\n",
    "scripts/plain.js": "var stillGlobal = 1;\n",
    "node_modules/cjs-pkg/package.json": '{"name": "cjs-pkg", "version": "1.2.3", "main": "lib/main.js"}',
    "node_modules/cjs-pkg/lib/main.js": "if (process.env.NODE_ENV !== 'production') throw new Error('dev');\n"
                                        "module.exports = function (x) { return x * 21; };\n",
    "node_modules/cjs-pkg/README.md": "not packed\n",
    "node_modules/esm-only/package.json": '{"name": "esm-only", "type": "module", "exports": {".": "./index.js"}}',
    "node_modules/esm-only/index.js": "export default () => 'esm';\nexport const named = 'named';\n",
    "node_modules/esm-only/unused.js": "export const no = 1;\n",
}


class ModulesTest(unittest.TestCase):
    def test_only_what_is_imported_is_packed(self):
        out = lower_folder(APP)
        self.assertEqual(sorted(out), [
            "node_modules/cjs-pkg/lib/main.js", "node_modules/cjs-pkg/package.json",
            "node_modules/esm-only/index.js", "scripts/autorun.js", "scripts/lib/cycle_a.js",
            "scripts/lib/cycle_b.js", "scripts/lib/fails.js", "scripts/lib/greet.js", "scripts/lib/lazy.js",
            "scripts/plain.js"])
        # A script without import, export or require stays a script.
        self.assertEqual(out["scripts/plain.js"], "var stillGlobal=1;\n")

    def test_modules_run(self):
        self.assertEqual(run_in_node(lower_folder(APP)), [
            "hello kx4 1", "live binding 2", "esm named 42 1.2.3",
            "first: fails at load", "again: fails at load", "a+b sees a undefined",
            "before the job", "import() lazy"])

    def test_modules_of_a_package_that_nothing_uses_are_left_out(self):
        app = {"scripts/autorun.js": "import { used, noted } from 'lib';\nSystem.print(used() + ' ' + noted);\n",
               "node_modules/lib/package.json": '{"name": "lib", "module": "index.js"}',
               "node_modules/lib/index.js": "export * from './used.js';\nexport * from './unused.js';\n"
                                            "export { noted } from './effect.js';\nexport * from './unused_effect.js';\n",
               "node_modules/lib/used.js": "export function used() { return 'used'; }\n",
               "node_modules/lib/unused.js": "export function unused() { return 1; }\n",
               "node_modules/lib/effect.js": "export const noted = 'noted';\n",
               "node_modules/lib/unused_effect.js": "globalThis.effect = 'ran';\nexport const e = 1;\n"}
        out = lower_folder(app)
        self.assertNotIn("node_modules/lib/unused.js", out)
        self.assertIn("node_modules/lib/unused_effect.js", out)
        app["scripts/autorun.js"] += "System.print(effect);\n"
        self.assertEqual(run_in_node(lower_folder(app)), ["used noted", "ran"])

    def test_errors_name_the_module_and_line(self):
        app = {"scripts/autorun.js": "import { f } from './lib/f';\nf();\n",
               "scripts/lib/f.ts": "export function f(): void {\n  const o: any = null;\n  o.x;\n}\n"}
        self.assertEqual(run_in_node(lower_folder(app)),
                         ["uncaught scripts/lib/f.ts:3 Cannot read properties of null (reading 'x')"])

    def test_lines_kept_in_modules(self):
        source = ALIGN_SOURCE.replace("'use strict';", "import x from './x'; export const y = L(1) + x;", 1)
        source = source.replace("class Base", "export class Base", 1)
        for name in ("scripts/a.js", "scripts/a.ts"):
            with self.subTest(name):
                out = lower_folder({name: source, "scripts/x.js": "export default 1;\n"})
                AlignTest.check(self, out["scripts/a.js"], source)

    def test_refused_with_package_file_and_line(self):
        cases = [
            ("a Node built-in in a package",
             {"scripts/autorun.js": "import p from 'needs-fs';\n",
              "node_modules/needs-fs/package.json": '{"main": "index.js"}',
              "node_modules/needs-fs/index.js": "var a = 1;\nvar fs = require('fs');\n"},
             'node_modules/needs-fs/index.js:2: the npm package "needs-fs" needs the Node.js built-in module "fs"'),
            ("a scoped package asking with node:",
             {"scripts/autorun.js": "import p from '@me/net';\n",
              "node_modules/@me/net/package.json": '{"main": "index.js"}',
              "node_modules/@me/net/index.js": "import net from 'node:net';\n"},
             'node_modules/@me/net/index.js:1: the npm package "@me/net" needs the Node.js built-in module "node:net"'),
            ("a Node built-in in the application",
             {"scripts/autorun.ts": "let a = 1;\nimport cp from 'child_process';\ncp.exec('x');\n"},
             'scripts/autorun.ts:2: needs the Node.js built-in module "child_process", which kx4 does not have'),
            ("a package that is not installed",
             {"scripts/autorun.js": "\nconst x = require('not-installed');\n"},
             'scripts/autorun.js:2: cannot find the module "not-installed"'),
            ("a missing file of the application",
             {"scripts/autorun.js": "export {};\nimport './nope';\n"},
             'scripts/autorun.js:2: cannot find the module "./nope"'),
            ("what a package's code cannot do",
             {"scripts/autorun.js": "require('weak');\n",
              "node_modules/weak/index.js": "module.exports = new WeakMap();\n"},
             "node_modules/weak/index.js:1: WeakMap is not available"),
        ]
        for label, files, message in cases:
            with self.subTest(label):
                with self.assertRaises(kp.PackageError) as cm:
                    lower_folder(files)
                self.assertIn(message, str(cm.exception))

    def test_module_without_folder_is_refused(self):
        self.assertIn("a.js: uses import, export or require", refused("import x from 'y';\n"))


# Each line calls L(n) with its own number (some more than once, some
# lines none); after lowering, every L(n) must still stand on line n.
ALIGN_SOURCE = """\
'use strict';
class Base { constructor(a = L(2)) { this.a = a; } }
class Child extends Base {
  static made = 4;
  field = 5;
  constructor({ x = L(6), ...rest } = {}) {
    super(L(7));
    this.rest = rest;
  }
  get value() { return L(10); }
  *gen(n) {
    for (let i = 0; i < n; i++) yield L(12);
  }
}
const [a, , b = L(15), ...c] = [L(15), L(15)];
const o = {
  k: L(17),
  ...c,
  m() { return L(19) },
};
for (const v of [L(21)]) {
  L(22);
}
const f = (p = L(24)) =>
  `text ${L(25)} and ${
    L(26)}`;
label: for (const x of new Set([L(27)])) {
  if (x) continue label;
  L(29)?.y ?? L(29);
}
L(31) ** L(31);
switch (L(32)) {
  case 1:
    L(34);
    break;
}
try { L(37); } catch { L(37); } finally { L(37); }
"""


class AlignTest(unittest.TestCase):
    def check(self, code, source):  # also called with another TestCase
        code = unwrap(code)
        want = sorted(set(int(n) for n in re.findall(r"L\((\d+)\)", source)))
        seen = set()
        for i, line in enumerate(code.split("\n"), 1):
            for n in re.findall(r"L\((\d+)\)", line):
                self.assertEqual(int(n), i, "L(%s) stands on line %d" % (n, i))
                seen.add(int(n))
        self.assertEqual(sorted(seen), want)

    def test_lines_kept(self):
        for name in ("a.js", "a.ts"):
            with self.subTest(name):
                self.check(lower({name: ALIGN_SOURCE})["a.js"], ALIGN_SOURCE)

    def test_no_break_after_return(self):
        source = "function f(x) {\n  return (\n    L(3)\n  );\n}\n"
        code = lower({"a.js": source})["a.js"]
        self.assertRegex(code, r"return\(?\s*L\(3\)")
        self.assertNotRegex(code, r"return\s*\n")


if __name__ == "__main__":
    unittest.main()
