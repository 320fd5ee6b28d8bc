#!/usr/bin/env python3
"""Tests of kx4pack's --lower that need no wine: what is refused, which
polyfills are added, names, and that every piece of code keeps its line.
Needs node and the packages of tools/node-deps.sh.

    python3 tests/lower/lower_test.py
"""

import json
import os
import re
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
    ("async function", "var a = 1;\nasync function f() {}\n",
     "a.js:2: async functions are not available"),
    ("async arrow", "\n\nconst f = async () => 1;\n", "a.js:3: async functions"),
    ("async method", "class A {\n  async go() {}\n}\n", "a.js:2: async functions"),
    ("Promise", "// note\nvar p = Promise.resolve(1);\n",
     "a.js:2: Promise is not available: the engine has no job queue"),
    ("new Promise in TypeScript", "let x: number = 1;\n\nnew Promise<void>(() => {});\n",
     "a.ts:3: Promise is not available"),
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
    ("module syntax", "import x from 'y';\n", "a.js:1:"),
]

# Names that are not uses of the refused globals.
ALLOWED = [
    ("property names", "var o = { Promise: 1, WeakMap: 2 };\no.Promise = o.WeakMap;\n"),
    ("a type only", "let p: Promise<number> | undefined;\ninterface I { w: WeakMap<object, number> }\n"),
    ("declare", "declare const Promise: any;\n"),
    ("string", "var s = 'Promise async';\n"),
    ("regular expressions of ES5", "var a = /\\(?<b>/g, c = /[(?<]/i, d = x / s, e = y/u/2;\n"
                                   "var f = new RegExp(pattern, flags), g = /a/gim;\n"),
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
        err = refused("var p = Promise;\n\nasync function f() {}\nnew WeakSet();\n")
        self.assertEqual(re.findall(r"a\.js:(\d+):", err), ["1", "3", "4"])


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
    def check(self, code, source):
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
