#!/usr/bin/env python3
"""Starts without a person at the screen, under wine: output redirected to a
file or a pipe (wine-run.sh gives the program /dev/null as its input).

  unattended_test.py --apps DIR CASE

DIR holds the packaged test applications (apps/<name>/ on kx4.exe, as
<name>.exe). Cases:

  error_file, error_pipe   an uncaught error in autorun (throws.exe): its
                           report is written to the redirected output, and
                           the process ends at once with exit code 1 (no
                           console, no wait for a key)
  null_file                a thrown null (throws_null.exe): the error
                           reporter's TypeError, exit code 1, no wait
  live_file, live_pipe     System.print reaches the file or pipe at once
                           (live.exe prints a line every 200 ms): the first
                           line is there while the program runs, and
                           everything printed is there after it is killed
"""
import argparse
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, '..', '..', 'tools', 'wine-run.sh')

# A hang used to be the failure: a run gets this long, far more than it needs.
LIMIT = 20


def fail(message, output=b''):
    print('FAIL ' + message)
    if output:
        print('---- output ----')
        print(output.decode('latin-1'))
    return 1


def lines_of(data):
    return data.decode('latin-1').replace('\r\n', '\n').splitlines()


def run_to_end(exe, to_pipe):
    """(exit code, output, seconds) of a run with stdout a file or a pipe."""
    start = time.monotonic()
    if to_pipe:
        proc = subprocess.run([WINE_RUN, '--timeout', str(LIMIT), exe], stdout=subprocess.PIPE)
        return proc.returncode, proc.stdout, time.monotonic() - start
    with tempfile.TemporaryFile() as out:
        rc = subprocess.call([WINE_RUN, '--timeout', str(LIMIT), exe], stdout=out)
        out.seek(0)
        return rc, out.read(), time.monotonic() - start


def error_case(exe, to_pipe, expected):
    rc, out, seconds = run_to_end(exe, to_pipe)
    if rc == 124:
        return fail('%s hung: killed after %d s (the start-up error waits for a key)' % (exe, LIMIT), out)
    if rc != 1:
        return fail('exit code %d, expected 1' % rc, out)
    got = lines_of(out)
    if not any(re.fullmatch(expected, line) for line in got):
        return fail('no line matching %r' % expected, out)
    print('exit code 1 after %.1f s; printed %r' % (seconds, got))
    return 0


def live_case(exe, to_pipe):
    """The first line must arrive while the program runs; then it is killed."""
    out_file = None if to_pipe else tempfile.NamedTemporaryFile(delete=False)
    proc = subprocess.Popen([WINE_RUN, '--timeout', str(LIMIT * 2), exe],
                            stdout=subprocess.PIPE if to_pipe else out_file)
    seen = b''
    deadline = time.monotonic() + LIMIT
    try:
        while b'line 2' not in seen:
            if proc.poll() is not None:
                return fail('the program ended (code %d) before it was killed' % proc.returncode, seen)
            if time.monotonic() > deadline:
                return fail('after %d s of running, the output holds only %d bytes' % (LIMIT, len(seen)), seen)
            if to_pipe:
                ready, _, _ = select.select([proc.stdout], [], [], 0.1)
                if ready:
                    chunk = os.read(proc.stdout.fileno(), 4096)
                    if chunk:
                        seen += chunk
            else:
                time.sleep(0.1)
                with open(out_file.name, 'rb') as f:
                    seen = f.read()
        print('while it runs: %r' % lines_of(seen))
    finally:
        proc.send_signal(signal.SIGTERM)  # wine-run kills the program's whole tree
        try:
            rest, _ = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            rest, _ = proc.communicate()
        if to_pipe:
            seen += rest or b''
        else:
            with open(out_file.name, 'rb') as f:
                seen = f.read()
            os.unlink(out_file.name)
    got = lines_of(seen)
    # Every line whole, in order, none lost or torn by the kill.
    if not got or got[0] != 'first line':
        return fail('the output does not start with "first line"', seen)
    for i, line in enumerate(got[1:], 1):
        if line != 'line %d' % i:
            return fail('line %d is %r' % (i + 1, line), seen)
    print('after the kill: %d lines, all whole' % len(got))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--apps', required=True)
    parser.add_argument('case', choices=['error_file', 'error_pipe', 'null_file', 'live_file', 'live_pipe'])
    args = parser.parse_args()
    app = lambda name: os.path.join(args.apps, name + '.exe')
    if args.case.startswith('error_'):
        return error_case(app('throws'), args.case == 'error_pipe',
                          re.escape('(new Error("boom", "scripts/autorun.js", 3))'))
    if args.case == 'null_file':
        return error_case(app('throws_null'), False,
                          re.escape("startupScript:1 TypeError: cannot read property 'toSource' of null"))
    return live_case(app('live'), args.case == 'live_pipe')


if __name__ == '__main__':
    sys.exit(main())
