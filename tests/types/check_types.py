#!/usr/bin/env python3
"""Compiles tests/types with tsc --noEmit --strict against types/kx4.d.ts:
usage.ts (and the TypeScript test application) must compile without an
error, and each "@misuse" case of misuse.ts, compiled as a file of its own,
must fail with the error code it names and no other.

    check_types.py [TSC_JS]

TSC_JS defaults to TypeScript's tsc in the packages of tools/node-deps.sh.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
DECLARATIONS = os.path.join(TOP, "types", "kx4.d.ts")
GOOD = [os.path.join(HERE, "usage.ts"),
        os.path.join(TOP, "tests", "lower", "apps", "typescript", "scripts",
                     "autorun.ts")]
ERROR = re.compile(r"^(.*?)\((\d+),(\d+)\): error (TS\d+): (.*)$")


def cases(path):
    """(label, code, text) for each case of the misuse file."""
    out = []
    label = None
    for line in open(path, encoding="utf-8"):
        m = re.match(r"// @misuse (.*) (TS\d+)$", line.rstrip("\n"))
        if m:
            label = [m.group(1), m.group(2), ""]
            out.append(label)
        elif label is not None:
            label[2] += line
    return out


def undeclared_uses():
    """Functions the declarations have that usage.ts never calls."""
    with open(DECLARATIONS, encoding="utf-8") as f:
        declared = set(re.findall(r"^\s+(?:static\s+)?([a-zA-Z]\w*)\??\(", f.read(), re.M))
    with open(GOOD[0], encoding="utf-8") as f:
        used = f.read()
    return sorted(n for n in declared
                  if n != "constructor" and not re.search(r"\b%s\s*(\(|=)" % n, used))


def main(argv):
    if len(argv) > 1:
        tsc = argv[1]
    else:
        sys.path.insert(0, os.path.join(TOP, "tools"))
        import kx4pack
        tsc = os.path.join(kx4pack.node_modules_dir(), "typescript", "bin", "tsc")
    work = tempfile.mkdtemp(prefix="kx4types-")
    try:
        files = list(GOOD)
        table = cases(os.path.join(HERE, "misuse.ts"))
        for i, (label, code, text) in enumerate(table):
            p = os.path.join(work, "case%02d.ts" % i)
            # A function of its own keeps each case's names to itself.
            with open(p, "w", encoding="utf-8") as f:
                f.write("function case%02d() {\n%s}\n" % (i, text))
            files.append(p)
        # The good files are scripts sharing one global scope each: one
        # compilation apiece. The cases share one.
        errors = {}
        for group in [[p] for p in GOOD] + [files[len(GOOD):]]:
            run = subprocess.run(
                ["node", tsc, "--noEmit", "--strict", "--target", "es2021",
                 "--lib", "es2021", "--pretty", "false", DECLARATIONS] + group,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=TOP)
            for line in run.stdout.decode("utf-8", "replace").splitlines():
                m = ERROR.match(line)
                if m:
                    errors.setdefault(os.path.normpath(os.path.join(TOP, m.group(1))),
                                      []).append((m.group(4), line))
                elif line.strip() and not line.startswith(" "):
                    print("tsc:", line)
        failed = 0
        for name in undeclared_uses():
            print("FAIL: usage.ts never calls %s" % name)
            failed += 1
        for p in GOOD:
            for _, line in errors.get(os.path.normpath(p), []):
                print("FAIL: %s must compile: %s" % (os.path.relpath(p, TOP), line))
                failed += 1
        for i, (label, code, _) in enumerate(table):
            got = errors.get(os.path.normpath(os.path.join(work, "case%02d.ts" % i)), [])
            codes = sorted(set(c for c, _ in got))
            if codes == [code]:
                print("ok: %s fails with %s" % (label, code))
            else:
                print("FAIL: %s: want %s, got %s" % (label, code, codes or "no error"))
                for _, line in got:
                    print("      " + line)
                failed += 1
        stray = set(errors) - set(os.path.normpath(p) for p in files)
        for p in stray:
            for _, line in errors[p]:
                print("FAIL: error outside the tested files: " + line)
                failed += 1
        print("%d passed, %d failed" % (len(GOOD) + len(table) - failed, failed))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
