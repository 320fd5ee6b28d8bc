#!/usr/bin/env python3
"""Runs a command with a simulated UPS on the wine prefix's COM ports.

    run_serial.py [--timeout SECS] [--md-example FILE.md] -- COMMAND...

Sets up, in the build tree's wine session (KX4_WINE_DIR, as for
tools/wine-run.sh):

  - a pseudo-terminal pair joined by socat: end A for the host, end B for
    the device;
  - ups_sim.py on B;
  - the prefix's COM5 and COM1 mapped onto A (dosdevices/com5, com1);
  - an empty file whose Windows path is in KX4_SERIAL_LOCK_FILE, for the
    exclusive-open tests (wine does not keep two handles of a serial port
    from coexisting, but it does for a file).

Then it runs COMMAND (typically tools/wine-run.sh kx4test.exe ...) with its
output passed through, and undoes everything, whatever happened; the exit
code is COMMAND's. With --md-example, the first ```js block after the
"## Example" heading of FILE.md is written to a script whose path replaces
the argument @EXAMPLE@ in COMMAND.

The link and the simulator are tests/peers.py's SerialLink.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SESSION = os.path.join(ROOT, 'tools', 'wine-session.sh')
PORTS = ('com5', 'com1')
sys.path.insert(0, os.path.dirname(HERE))
from peers import SerialLink, stop  # noqa: E402
from common import windows_path, write_docs_example  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--timeout', type=int, default=300)
    parser.add_argument('--md-example')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    opts = parser.parse_args()
    command = opts.command[1:] if opts.command[:1] == ['--'] else opts.command
    if not command:
        parser.error('no command')

    wine_dir = os.path.realpath(os.environ.get('KX4_WINE_DIR', os.path.join(os.getcwd(), 'wine')))
    os.environ['KX4_WINE_DIR'] = wine_dir
    os.makedirs(wine_dir, exist_ok=True)
    # Started before the links are made (it may rewrite com1); reused if running.
    started = subprocess.run([SESSION, 'start'], timeout=600, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if started.returncode:
        sys.stderr.write(started.stderr)
        return 125
    work = tempfile.mkdtemp(prefix='serial-', dir=wine_dir)
    try:
        with SerialLink(wine_dir, work, PORTS):
            lock_file = os.path.join(work, 'lockfile')
            open(lock_file, 'w').close()
            env = dict(os.environ, KX4_SERIAL_LOCK_FILE=windows_path(lock_file), KX4_SERIAL_PORT='COM5')
            if opts.md_example:
                script = os.path.join(work, 'example.js')
                write_docs_example(opts.md_example, script)
                command = [script if a == '@EXAMPLE@' else a for a in command]

            child = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL)
            try:
                return child.wait(opts.timeout)
            except subprocess.TimeoutExpired:
                # TERM first: tools/wine-run.sh then kills its wine processes.
                print('run_serial: time-out after %d s' % opts.timeout, file=sys.stderr)
                stop(child)
                return 124
    finally:
        if os.environ.get('KX4_SERIAL_KEEP'):
            print('run_serial: kept ' + work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
