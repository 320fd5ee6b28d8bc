#!/usr/bin/env python3
"""Runs an application whose autorun makes one error per case and checks
the file and line each error names against the marks in its scripts.

A script line that ends with `// error: <case>` must be the place that
case's error names: that file (its name under the application folder) and
that line. `// error: <case> @ <file>:<line>` names the place outright (for
text the script evaluates itself). `// no error: <case>` expects the case
to run through. The application prints one line per case:

    <case> | <fileName>:<lineNumber> | <Name>: <message>
    <case> | no error

    error_lines.py APP_DIR -- COMMAND...
"""
import os
import re
import subprocess
import sys

MARK = re.compile(r'//\s*(no error|error): (.+?)(?:\s+@\s+(\S+):(\d+))?\s*$')
PRINTED = re.compile(r'^(.+?) \| (?:no error|(.*):(\d+) \| (.*))$')


def expectations(app):
    """{case: (file, line) or None for no error}, from the marks."""
    expected = {}
    scripts = os.path.join(app, 'scripts')
    for name in sorted(os.listdir(scripts)):
        path = 'scripts/' + name
        with open(os.path.join(scripts, name), encoding='latin-1') as f:
            for number, text in enumerate(f, 1):
                m = MARK.search(text)
                if not m:
                    continue
                kind, case, file, line = m.groups()
                if case in expected:
                    sys.exit('error_lines.py: case "%s" is marked twice' % case)
                if kind == 'no error':
                    expected[case] = None
                else:
                    expected[case] = (file, int(line)) if file else (path, number)
    return expected


def main():
    app, command = sys.argv[1], sys.argv[sys.argv.index('--') + 1:]
    expected = expectations(app)
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    output = run.stdout.decode('latin-1').replace('\r\n', '\n').splitlines()
    got, other = {}, []
    for text in output:
        m = PRINTED.match(text)
        if m and m.group(1) in expected:
            case, file, line, error = m.groups()
            got[case] = ((file, int(line)), error) if file is not None else (None, 'no error')
        else:
            other.append(text)
    bad = 0
    width = max(len(c) for c in expected)
    for case, place in expected.items():
        want = 'no error' if place is None else '%s:%d' % place
        if case not in got:
            verdict, seen = '!!', '<not printed>'
        else:
            at, error = got[case]
            seen = 'no error' if at is None else '%s:%d  (%s)' % (at[0], at[1], error)
            verdict = '  ' if at == place else '!!'
        bad += verdict != '  '
        print('%s %-*s  expected %-28s got %s' % (verdict, width, case, want, seen))
    for text in other:
        print('   other output: %s' % text)
    if run.returncode != 0:
        print('exit code %d' % run.returncode)
        bad += 1
    print('%d of %d cases name their place' % (len(expected) - bad, len(expected)) if not bad
          else '%d failed' % bad)
    return 1 if bad else 0


sys.exit(main())
