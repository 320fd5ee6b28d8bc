#!/usr/bin/env python3
"""Runs a program and checks its output against a script's comments.

Every line of the script that calls System.print(...) and ends with a
comment `// text` expects `text` as the next line of output, in order.
A line that prints something of the architecture gives each text:
`// on x64: text; on x86: text`, and the one of KX4_WINE_ARCH (the
architecture the tests run) is expected.

    expect_printed.py SCRIPT -- COMMAND...
"""
import os
import re
import subprocess
import sys

PER_ARCH = re.compile(r'on (x64|x86): (.*?)(?=; on (?:x64|x86): |$)')


def expectation(text):
    """The output line a comment's text expects on this architecture."""
    if not PER_ARCH.match(text):
        return text
    arch = os.environ.get('KX4_WINE_ARCH')
    texts = dict(PER_ARCH.findall(text))
    if arch not in texts:
        sys.exit('expect_printed.py: "%s" needs KX4_WINE_ARCH, x64 or x86 (it is %r)' % (text, arch))
    return texts[arch]


def main():
    script, command = sys.argv[1], sys.argv[sys.argv.index('--') + 1:]
    expected = []
    for line in open(script, encoding='latin-1'):
        m = re.search(r'System\.print\(.*\)[;\s}]*//\s?(.*)$', line)
        if m:
            expected.append(expectation(m.group(1).rstrip()))
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    got = run.stdout.decode('latin-1').replace('\r\n', '\n').splitlines()
    ok = run.returncode == 0 and got == expected
    if not ok:
        print('exit code %d' % run.returncode)
        for i in range(max(len(got), len(expected))):
            e = expected[i] if i < len(expected) else '<nothing>'
            g = got[i] if i < len(got) else '<nothing>'
            print('%s expected: %s\n   got:      %s' % ('  ' if e == g else '!!', e, g))
    else:
        print('%d lines as expected' % len(expected))
    return 0 if ok else 1

sys.exit(main())
