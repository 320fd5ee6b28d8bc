#!/usr/bin/env python3
"""console under wine, its output redirected to files: log, info and debug
go to standard output, warn and error to standard error, each as UTF-8,
and each call is written out before it returns (with both streams in one
file the lines stand in call order).

  streams_test.py <kx4test.exe> <streams.js>
  streams_test.py --threads <kx4test.exe> <threads.js>

With --threads, three script threads write at once, both streams into one
file: every line must arrive whole.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, '..', '..', 'tools', 'wine-run.sh')

OUT = ['log \u00e9', 'info \U0001F600', 'debug 5', 'print', "[ '\u00e9' ] { s: '\U0001F600' }",
       'Error: boom', re.compile(r'    at .*streams\.js:12\b.*'), 'last']
ERR = ['error \u4e2d', 'warn \u20ac', 'lone \ufffd.']
BOTH = ['log \u00e9', 'error \u4e2d', 'info \U0001F600', 'warn \u20ac', 'debug 5', 'print',
        "[ '\u00e9' ] { s: '\U0001F600' }", 'lone \ufffd.', 'Error: boom', re.compile(r'    at .*'), 'last']


def run(args, stdout, stderr):
    return subprocess.call([WINE_RUN] + args, stdout=stdout, stderr=stderr)


def lines(data, what):
    if b'\r\n' not in data or re.search(b'[^\r]\n', data):
        raise ValueError('%s: lines do not all end with CR LF: %r' % (what, data))
    return data.decode('utf-8').split('\r\n')[:-1]


def matches(got, expected, what):
    ok = len(got) == len(expected) and all(
        e.fullmatch(g) if hasattr(e, 'fullmatch') else g == e for g, e in zip(got, expected))
    if not ok:
        print('FAIL %s:\n  got      %r\n  expected %r' % (what, got, expected))
    return ok


def threads(args):
    with tempfile.TemporaryFile() as both:
        if run(args, both, both) != 0:
            print('FAIL kx4test did not end with code 0')
            return 1
        both.seek(0)
        got = lines(both.read(), 'both')
    text = '\u00e9' * 59
    expected = sorted('%s %d %s' % (name, i, text) for name in 'ABC' for i in range(200))
    if sorted(got) != expected:
        torn = [line for line in got if line not in set(expected)]
        print('FAIL %d lines, %d not whole, first: %r' % (len(got), len(torn), torn[:3]))
        return 1
    print('%d lines from three threads, all whole' % len(got))
    return 0


def main():
    if sys.argv[1] == '--threads':
        return threads([os.path.abspath(a) for a in sys.argv[2:4]])
    args = [os.path.abspath(a) for a in sys.argv[1:3]]
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as both:
        if run(args, out, err) != 0 or run(args, both, both) != 0:
            print('FAIL kx4test did not end with code 0')
            return 1
        data = {}
        for name, f in (('stdout', out), ('stderr', err), ('both', both)):
            f.seek(0)
            data[name] = f.read()
    try:
        got = {name: lines(raw, name) for name, raw in data.items()}
    except (ValueError, UnicodeDecodeError) as e:
        print('FAIL %s' % e)
        return 1
    # The bytes themselves, once: UTF-8, four bytes for the emoji.
    if b'info \xf0\x9f\x98\x80\r\n' not in data['stdout'] or b'lone \xef\xbf\xbd.\r\n' not in data['stderr']:
        print('FAIL not UTF-8: %r %r' % (data['stdout'], data['stderr']))
        return 1
    ok = matches(got['stdout'], OUT, 'standard output')
    ok = matches(got['stderr'], ERR, 'standard error') and ok
    ok = matches(got['both'], BOTH, 'both in one file, in call order') and ok
    if ok:
        print('stdout %r\nstderr %r' % (got['stdout'], got['stderr']))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
