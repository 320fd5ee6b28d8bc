#!/usr/bin/env python3
"""Serial.list() against the COM ports of a wine prefix.

    run_ports.py --session DIR --kx4test EXE --check-js JS --list-js JS
                 --device EXE [--doc MD] SCENARIO

A prefix maps its COM ports in HKLM\\Software\\Wine\\Ports (COM5 = a Unix
device); wine's mount manager reads them when the session starts, makes the
dosdevices links, and enters each port in the serial map
(HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM), where Serial.list finds it. It
also maps the host's own serial devices (/dev/ttyS*, /dev/ttyUSB*,
/dev/ttyACM*) to the lowest free numbers. Changing the mapping means
restarting the session, so these runs use a wine session of their own
(DIR, its prefix kept for the next run) and never share it.

Scenarios:
  mapped        COM3, COM5 and COM12 on pseudo-terminals (the simulated UPS
                on COM5), devices with a friendly name and hardware id for
                COM5, a hardware id only for COM12, none for COM3, and two
                devices whose ports are not in the map (COM9, LPT1); then
                entries of other drivers added to the map
  none          no ports mapped: only the host's own devices are listed;
                then, with the serial map gone as on a machine without
                serial ports, nothing at all
  docs_example  the example of docs/serial.md's Serial.list section, its
                printed lines checked against its comments, on the
                "mapped" prefix
  command       runs the command given after "--" on the "mapped" prefix,
                with KX4_WINE_DIR naming the session (bench/serial_list_run.sh)
"""
import argparse
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from scenario import run_scenario  # noqa: E402 - tests/scenario.py
ROOT = os.path.dirname(os.path.dirname(HERE))
SESSION = os.path.join(ROOT, 'tools', 'wine-session.sh')
WINE_RUN = os.path.join(ROOT, 'tools', 'wine-run.sh')
EXPECT_PRINTED = os.path.join(ROOT, 'tests', 'expect_printed.py')
WINE_PORTS_KEY = 'HKLM\\Software\\Wine\\Ports'
SERIAL_MAP_KEY = 'HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM'

# What the mapped prefix holds: port -> (friendly name, hardware id) of its
# device, None for a port without a device.
MAPPED = {
    'COM3': None,
    'COM5': ('USB Serial Port (COM5)', 'USB\\VID_1A2B&PID_0001&REV_0100'),
    'COM12': ('-', 'ACPI\\PNP0501'),
}
# Devices of the Ports class whose ports are not in the serial map.
UNMAPPED_DEVICES = [('COM9', 'USB Serial Port (COM9)', 'USB\\VID_1A2B&PID_0001&REV_0100'),
                    ('LPT1', 'Printer Port (LPT1)', 'ACPI\\PNP0401')]


def host_ports(mapped_numbers):
    """The names wine gives the host's serial devices: in the order it finds
    them, each the lowest number that no mapped port has."""
    found = []
    for pattern in ('/dev/ttyS%d', '/dev/ttyUSB%d', '/dev/ttyACM%d'):
        i = 0
        while os.path.exists(pattern % i):
            found.append(pattern % i)
            i += 1
    names, n = [], 1
    for _ in found:
        while n in mapped_numbers:
            n += 1
        names.append('COM%d' % n)
        n += 1
    return names


def port_number(name):
    return int(name[3:])


class Run:
    def __init__(self, args):
        self.args = args
        self.failures = 0
        self.env = dict(os.environ, KX4_WINE_DIR=os.path.realpath(args.session))
        self.work = None
        self.processes = []

    def fail(self, message):
        self.failures += 1
        print('FAIL ' + message)

    def session(self, command):
        proc = subprocess.run([SESSION, command], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
        if proc.returncode:
            raise RuntimeError('wine-session.sh %s: %s' % (command, proc.stderr))

    def wine(self, *argv, env=None, check=True):
        proc = subprocess.run([WINE_RUN, '--timeout', '120'] + list(argv), env=env or self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = proc.stdout.decode('utf-8', 'replace')
        if check and proc.returncode:
            raise RuntimeError('%s: exit code %d\n%s' % (' '.join(argv), proc.returncode, out))
        return proc.returncode, out

    def reg(self, *argv):
        # reg.exe fails for a key that is not there; that is fine here.
        return self.wine('reg.exe', *argv, check=False)[0]

    def pty_pair(self, name):
        """Two joined pseudo-terminals; the Unix path of each end."""
        a, b = os.path.join(self.work, name + 'A'), os.path.join(self.work, name + 'B')
        proc = subprocess.Popen(['socat', 'pty,raw,echo=0,link=' + a, 'pty,raw,echo=0,link=' + b],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(proc)
        end = time.monotonic() + 10
        while not (os.path.exists(a) and os.path.exists(b)):
            if proc.poll() is not None or time.monotonic() > end:
                raise RuntimeError('socat did not make ' + name)
            time.sleep(0.02)
        return a, b

    def start_ups(self, device_end, host_end):
        log = os.path.join(self.work, 'sim.log')
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, 'ups_sim.py'), '--device', device_end,
                                 '--host-tty', host_end, '--log', log], stdin=subprocess.DEVNULL)
        self.processes.append(proc)
        end = time.monotonic() + 10
        while not os.path.exists(log):
            if proc.poll() is not None or time.monotonic() > end:
                raise RuntimeError('the simulator did not start')
            time.sleep(0.02)

    def map_ports(self, ports):
        """The prefix's mapping becomes `ports` (name -> Unix path), in force
        once the session has restarted."""
        self.reg('delete', WINE_PORTS_KEY, '/f')
        for name, path in sorted(ports.items()):
            self.reg('add', WINE_PORTS_KEY, '/v', name, '/t', 'REG_SZ', '/d', path, '/f')
        self.session('stop')
        self.session('start')

    def devices(self, entries):
        self.wine(self.args.device, 'remove')
        for port, friendly, hardware_id in entries:
            self.wine(self.args.device, 'add', port, friendly, hardware_id)

    def list_test(self, expected, ups_port=None, what='', openable=()):
        env = dict(self.env, KX4_PORTS_EXPECTED=json.dumps(expected), KX4_PORTS_OPEN=','.join(openable))
        if ups_port:
            env['KX4_UPS_PORT'] = ups_port
        rc, out = self.wine(self.args.kx4test, self.args.check_js, self.args.list_js, env=env, check=False)
        for line in out.splitlines():
            print('  [%s] %s' % (what, line))
        if rc:
            self.fail('%s: list.js ended with exit code %d' % (what, rc))

    def setup_mapped(self):
        """The "mapped" prefix; returns the expected list."""
        ups_host, ups_device = self.pty_pair('ups')
        self.start_ups(ups_device, ups_host)
        paths = {'COM5': ups_host, 'COM3': self.pty_pair('com3')[0], 'COM12': self.pty_pair('com12')[0]}
        self.map_ports(paths)
        self.devices([(port, d[0], d[1]) for port, d in MAPPED.items() if d] + UNMAPPED_DEVICES)
        expected = [{'name': n} for n in host_ports({port_number(p) for p in MAPPED})]
        for port, device in MAPPED.items():
            entry = {'name': port}
            if device and device[0] != '-':
                entry['friendlyName'] = device[0]
            if device and device[1] != '-':
                entry['hardwareId'] = device[1]
            expected.append(entry)
        return sorted(expected, key=lambda e: port_number(e['name']))

    def cleanup(self):
        try:
            self.wine(self.args.device, 'remove', check=False)
            self.reg('delete', WINE_PORTS_KEY, '/f')
        finally:
            self.session('stop')
            for proc in reversed(self.processes):  # the simulator before its terminal
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
            # The links the mount manager made point into the work folder.
            dosdevices = os.path.join(self.env['KX4_WINE_DIR'], 'prefix', 'dosdevices')
            for name in os.listdir(dosdevices) if os.path.isdir(dosdevices) else []:
                link = os.path.join(dosdevices, name)
                if os.path.islink(link) and os.readlink(link).startswith(self.work + os.sep):
                    os.remove(link)
            shutil.rmtree(self.work, ignore_errors=True)


# Entries other drivers make in the serial map (virtual port pairs name
# their ports as they like), added beside wine's own.
OTHER_MAP_ENTRIES = [
    ('\\Device\\kx4VirtualB', 'REG_SZ', 'CNCB0'),
    ('\\Device\\kx4VirtualA', 'REG_SZ', 'CNCA0'),
    ('\\Device\\kx4Again', 'REG_SZ', 'COM5'),   # a second entry for COM5: listed once
    ('\\Device\\kx4Number', 'REG_DWORD', '7'),  # not a port name
]


def mapped(r):
    expected = r.setup_mapped()
    r.list_test(expected, ups_port='COM5', what='mapped', openable=sorted(MAPPED, key=port_number))
    for value, kind, data in OTHER_MAP_ENTRIES:
        r.reg('add', SERIAL_MAP_KEY, '/v', value, '/t', kind, '/d', data, '/f')
    # Names that are not COM<n> come after the numbered ones, by name.
    r.list_test(expected + [{'name': 'CNCA0'}, {'name': 'CNCB0'}], what='other drivers\' names')


def none(r):
    r.map_ports({})
    r.devices(UNMAPPED_DEVICES)
    r.list_test([{'name': n} for n in host_ports(set())], what='no ports mapped')
    # A machine without serial ports has no serial map at all.
    r.reg('delete', SERIAL_MAP_KEY, '/f')
    r.list_test([], what='no serial map')


def docs_example(r):
    r.setup_mapped()
    with open(r.args.doc, encoding='utf-8') as f:
        text = f.read()
    m = re.search(r'^### Example: finding the port\b.*?^```js\n(.*?)^```', text, re.S | re.M)
    if not m:
        r.fail('no ```js block under "### Example: finding the port" in ' + r.args.doc)
        return
    script = os.path.join(r.work, 'example.js')
    with open(script, 'w', encoding='latin-1') as f:
        f.write(m.group(1))
    proc = subprocess.run([sys.executable, EXPECT_PRINTED, script, '--', WINE_RUN, '--timeout', '120',
                           r.args.kx4test, script], env=r.env, stdin=subprocess.DEVNULL)
    if proc.returncode:
        r.fail('the example did not print what its comments say')


def command(r):
    r.setup_mapped()
    if subprocess.run(r.args.command, env=r.env, stdin=subprocess.DEVNULL).returncode:
        r.fail('the command failed')


SCENARIOS = {'mapped': mapped, 'none': none, 'docs_example': docs_example, 'command': command}


def main():
    parser = argparse.ArgumentParser()
    for option in ('session', 'kx4test', 'check-js', 'list-js', 'device'):
        parser.add_argument('--' + option, required=True)
    parser.add_argument('--doc')
    parser.add_argument('scenario', choices=sorted(SCENARIOS))
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    args.command = args.command[1:] if args.command[:1] == ['--'] else args.command
    if (args.scenario == 'command') != bool(args.command):
        parser.error('a command goes with the scenario "command" only')
    os.makedirs(args.session, exist_ok=True)
    # One run at a time per session: each rewrites its mapping.
    lock = open(os.path.join(args.session, 'ports.lock'), 'w')
    fcntl.flock(lock, fcntl.LOCK_EX)
    run = Run(args)
    run.work = tempfile.mkdtemp(prefix='ports-', dir=os.path.realpath(args.session))

    def scenario(r):
        r.session('start')
        SCENARIOS[args.scenario](r)
    return run_scenario(run, args.scenario, scenario)


if __name__ == '__main__':
    sys.exit(main())
