#!/usr/bin/env python3
"""console's formatting against Node's own: one script of cases
(format_cases.js) runs under the node installed here and under kx4test in
wine, and what each writes to standard output must be the same bytes
(kx4's line ends aside: its output is in text mode, CR LF).

  format_test.py <kx4test.exe> <format_cases.js>

Exit code 77 (a skip) when node is not installed.
"""
import difflib
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, '..', '..', 'tools', 'wine-run.sh')


def main():
    kx4test, cases = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    node = shutil.which('node')
    if not node:
        print('SKIP no node to compare with')
        return 77
    expected = subprocess.run([node, cases], stdout=subprocess.PIPE, check=True).stdout
    run = subprocess.run([WINE_RUN, kx4test, cases], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    got = run.stdout.replace(b'\r\n', b'\n')
    if run.returncode != 0:
        print('FAIL kx4test ended with code %d' % run.returncode)
        sys.stdout.write(run.stderr.decode('utf-8', 'replace'))
        return 1
    if got != expected:
        print('FAIL the output differs from node\'s (--- node, +++ kx4):')
        sys.stdout.writelines(difflib.unified_diff(expected.decode('utf-8', 'replace').splitlines(True),
                                                   got.decode('utf-8', 'replace').splitlines(True),
                                                   'node', 'kx4'))
        return 1
    print('%d lines as node prints them' % expected.count(b'\n'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
