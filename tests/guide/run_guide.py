#!/usr/bin/env python3
"""Runs the commands of docs/getting-started.md as a reader would, from
the marker "<!-- guide: the application -->" on (the one-time set-up and
build before it are the build tree this test belongs to):

    run_guide.py --guide GUIDE.md --top REPO --build TREE --arch x64|x86

In a fresh folder that has the reader's view of the repository (tools,
docs and types of REPO, and TREE as build/<arch>), it writes each file of
a block marked "<!-- guide file: PATH -->", runs each sh block with bash,
a block marked "<!-- guide: in the background -->" in the background, and
a block marked "<!-- guide: until it answers -->" until it succeeds (for
60 s). Then the background command must end with exit code 0, having
printed the lines --expect gives. The guide
names build/x64; for the x86 tree it is read as build/x86.

The page's port is fixed in the guide, and the x64 and x86 suites run at
once: a file lock lets one run of the guide at a time."""
import argparse
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

MARK = re.compile(r'^<!-- guide(?: file: (?P<file>\S+)|: (?P<what>[^>]*?)) -->$')


def blocks(text):
    """(kind, argument, body) of every fenced block after the start marker;
    kind is 'file', 'background', 'until' or 'run'."""
    lines = text.split('\n')
    start = lines.index('<!-- guide: the application -->')
    pending = None
    i = start + 1
    while i < len(lines):
        m = MARK.match(lines[i])
        if m:
            pending = ('file', m.group('file')) if m.group('file') else (
                {'in the background': 'background', 'until it answers': 'until'}[m.group('what')], None)
        elif lines[i].startswith('```'):
            lang = lines[i][3:].strip()
            j = lines.index('```', i + 1)
            body = '\n'.join(lines[i + 1:j]) + '\n'
            if pending:
                yield pending[0], pending[1], body
            elif lang == 'sh':
                yield 'run', None, body
            pending = None
            i = j
        i += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--guide', required=True)
    ap.add_argument('--top', required=True)
    ap.add_argument('--build', required=True)
    ap.add_argument('--arch', required=True, choices=['x64', 'x86'])
    ap.add_argument('--expect', action='append', default=[],
                    help='a line the background command must print (a regular expression)')
    args = ap.parse_args()
    text = open(args.guide, encoding='utf-8').read()
    steps = list(blocks(text))
    if not any(k == 'background' for k, _, _ in steps):
        print('run_guide: the guide has no command to run in the background')
        return 1

    lock = open(os.path.join(tempfile.gettempdir(), 'kx4-guide.lock'), 'w')
    fcntl.flock(lock, fcntl.LOCK_EX)
    work = tempfile.mkdtemp(prefix='guide-', dir=os.getcwd())
    for name in ('tools', 'docs', 'types'):
        os.symlink(os.path.join(args.top, name), os.path.join(work, name))
    os.makedirs(os.path.join(work, 'build'))
    os.symlink(os.path.abspath(args.build), os.path.join(work, 'build', args.arch))

    def command(body):
        return body.replace('build/x64', 'build/' + args.arch)

    background = None
    ok = True
    try:
        for kind, path, body in steps:
            if kind == 'file':
                target = os.path.join(work, path)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, 'w', encoding='utf-8') as f:
                    f.write(body)
                print('run_guide: wrote %s' % path)
            elif kind == 'run':
                print('run_guide: $ ' + command(body).strip().replace('\n', '\n$ '))
                r = subprocess.run(['bash', '-euo', 'pipefail', '-c', command(body)], cwd=work)
                if r.returncode != 0:
                    print('run_guide: that command failed (exit code %d)' % r.returncode)
                    return 1
            elif kind == 'background':
                print('run_guide: $ ' + command(body).strip() + ' &')
                background = subprocess.Popen(['bash', '-euo', 'pipefail', '-c', command(body)], cwd=work,
                                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            elif kind == 'until':
                print('run_guide: $ ' + command(body).strip() + '   (until it answers)')
                end = time.monotonic() + 60
                while True:
                    r = subprocess.run(['bash', '-c', command(body)], cwd=work, capture_output=True, text=True)
                    if r.returncode == 0 and r.stdout:
                        print(r.stdout)
                        break
                    if time.monotonic() > end or (background and background.poll() is not None):
                        print('run_guide: no answer within 60 s')
                        ok = False
                        break
                    time.sleep(0.5)
        out, _ = background.communicate(timeout=150)
        out = out.decode('utf-8', 'replace')
        print(out)
        for want in args.expect:
            if not re.search(want, out, re.M):
                print('run_guide: the application did not print a line like "%s"' % want)
                ok = False
        if background.returncode != 0:
            print('run_guide: the application ended with exit code %d' % background.returncode)
            ok = False
    finally:
        if background and background.poll() is None:
            background.kill()
        if ok:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
