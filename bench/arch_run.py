#!/usr/bin/env python3
"""x86 beside x64: the start-up, native-call and HTTP figures of both
builds, each under its own wine (wine64 in a 64-bit prefix, Debian's
wine32 in a 32-bit one), taken in alternation in one run. Run by
bench/run.sh; see bench/README.md.

    arch_run.py <x64-build> <x86-build> <socket_load>

ARCH_ROUNDS (3) alternating rounds per figure; ARCH_START_RUNS (20)
starts per program and round; ARCH_PARTS ("startup,calls,http") chooses
the parts. Every ratio is x86/x64 of the medians over the rounds, taken so
that above 1 means x86 is faster (rates over rates, times the other way)."""
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, 'tests', 'thirdparty'))
from common import free_port, stop, windows_path  # noqa: E402
from socket_run import HTTP_SECONDS, machine_load  # noqa: E402

WINE_RUN = os.path.join(ROOT, 'tools', 'wine-run.sh')
WINE_SESSION = os.path.join(ROOT, 'tools', 'wine-session.sh')
ROUNDS = int(os.environ.get('ARCH_ROUNDS', '3'))
START_RUNS = int(os.environ.get('ARCH_START_RUNS', '20'))
PARTS = os.environ.get('ARCH_PARTS', 'startup,calls,http').split(',')
ARCHES = ('x64', 'x86')


class Build:
    """One architecture's build tree and its wine session."""

    def __init__(self, arch, path):
        self.arch, self.path = arch, os.path.realpath(path)
        self.env = dict(os.environ, KX4_WINE_DIR=os.path.join(self.path, 'wine'), KX4_WINE_ARCH=arch)
        self.bin, self.bench = os.path.join(self.path, 'bin'), os.path.join(self.path, 'bench')

    def session(self, command):
        subprocess.run([WINE_SESSION, command], env=self.env, check=command == 'start',
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self, exe, args, env=None, **kw):
        return subprocess.Popen([WINE_RUN, '--timeout', '1800', exe] + [str(a) for a in args],
                                env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL, text=True, **kw)

    def run(self, exe, args, env=None):
        p = self.start(exe, args, env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = p.communicate(timeout=1800)
        if p.returncode != 0:
            raise RuntimeError('%s %s: exit %d\n%s%s' % (self.arch, os.path.basename(exe), p.returncode, out, err))
        return out

    def kx4test(self, script, env=None):
        env = dict(env or {}, KX4_BENCH_MODULE=windows_path(os.path.join(self.bench, 'kx4bench_module.dll')))
        return self.run(os.path.join(self.bin, 'kx4test.exe'),
                        [windows_path(os.path.join(HERE, 'common.js')), windows_path(script)], env)


def ratio_line(label, unit, values, higher_is_better):
    """values: {arch: [per-round figures]}."""
    m = {a: statistics.median(values[a]) for a in ARCHES}
    r = m['x86'] / m['x64'] if higher_is_better else m['x64'] / m['x86']
    print('  %-34s x64 %9.1f   x86 %9.1f %-9s x86/x64 x%.2f' % (label, m['x64'], m['x86'], unit, r))
    sys.stdout.flush()


def startup(builds):
    print('== Start-up: %d starts per program and round, %d rounds, medians of the rounds\' medians'
          % (START_RUNS, ROUNDS))
    rows = {}   # (program, column) -> {arch: [values]}
    for b in builds.values():
        app = os.path.join(b.bench, 'startup')
        os.makedirs(os.path.join(app, 'scripts'), exist_ok=True)
        with open(os.path.join(app, 'scripts', 'autorun.js'), 'w') as f:
            f.write('// does nothing\n')
        subprocess.run([sys.executable, os.path.join(ROOT, 'tools', 'kx4pack.py'), 'build', '--exe',
                        os.path.join(b.bin, 'kx4.exe'), '--from', app, '-o', os.path.join(b.bench, 'startup.exe')],
                       check=True, stdout=subprocess.DEVNULL)
    for _ in range(ROUNDS):
        for arch, b in builds.items():
            out = b.run(os.path.join(b.bench, 'kx4bench_launch.exe'),
                        [START_RUNS, 'kx4', windows_path(os.path.join(b.bench, 'startup.exe')),
                         'trivial', windows_path(os.path.join(b.bench, 'kx4bench_trivial.exe'))])
            for name in ('kx4', 'trivial'):
                m = re.search(r'^\s*%s\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)' % name, out, re.M)
                if not m:
                    raise RuntimeError('%s launcher printed no %s line:\n%s' % (arch, name, out))
                for col, v in zip(('median ms', 'min ms', 'peak WS MiB', 'private MiB'), m.groups()):
                    rows.setdefault((name, col), {a: [] for a in ARCHES})[arch].append(float(v))
    for name in ('kx4', 'trivial'):
        for col in ('median ms', 'min ms'):
            ratio_line('%s %s' % (name, col), 'ms', rows[(name, col)], False)
        for col in ('peak WS MiB', 'private MiB'):
            ratio_line('%s %s' % (name, col), 'MiB', rows[(name, col)], False)


CALLS = [('System.getPID()', r'System\.getPID\(\)\s.*?= ([\d.]+) ns/call'),
         ('Bench.nop()', r'Bench\.nop\(\)\s.*?= ([\d.]+) ns/call'),
         ('script function', r'script function\s.*?= ([\d.]+) ns/call'),
         ('System.sleep(0)', r'System\.sleep\(0\)\s.*?= ([\d.]+) ns/call'),
         ('suspend+resume pair', r'= ([\d.]+) ns/pair')]


def calls(builds):
    print('== Native calls (bench/calls.js): ns per call over the empty loop, %d rounds' % ROUNDS)
    values = {label: {a: [] for a in ARCHES} for label, _ in CALLS}
    for _ in range(ROUNDS):
        for arch, b in builds.items():
            out = b.kx4test(os.path.join(HERE, 'calls.js'))
            for label, pattern in CALLS:
                m = re.search(pattern, out)
                if not m:
                    raise RuntimeError('%s calls.js printed no %s figure:\n%s' % (arch, label, out))
                values[label][arch].append(float(m.group(1)))
    for label, _ in CALLS:
        ratio_line(label, 'ns', values[label], False)


def http(builds, load):
    print('== HTTP over loopback: requests per second, %d s per figure, %d rounds, native load generator'
          % (HTTP_SECONDS, ROUNDS))
    servers, ports = {}, {}
    try:
        for arch, b in builds.items():
            scripts = [windows_path(os.path.join(HERE, name)) for name in ('http_server.js', 'socket_bench.js')]
            module = windows_path(os.path.join(b.bench, 'kx4bench_module.dll'))
            for side in ('kx4', 'C'):
                port = ports[(arch, side)] = free_port()
                if side == 'kx4':
                    p = b.start(os.path.join(b.bin, 'kx4test.exe'), scripts, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL,
                                env={'SOCKET_BENCH': 'http', 'SOCKET_PORT': str(port), 'SOCKET_N': '0',
                                     'SOCKET_BENCH_MODULE': module, 'KX4TEST_UNBUFFERED': '1'})
                else:
                    p = b.start(os.path.join(b.bench, 'kx4bench_socket_baseline.exe'), ['http', port, 0],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                servers[(arch, side)] = p
                if p.stdout.readline().strip() != 'listening':
                    raise RuntimeError('%s %s HTTP server did not start' % (arch, side))
        for keepalive in (1, 0):
            for clients in (1, 8):
                rates = {(arch, side): [] for arch, side in servers}
                for _ in range(ROUNDS):
                    for key in servers:
                        out = subprocess.run([load, str(ports[key]), str(clients), str(HTTP_SECONDS),
                                              str(keepalive)], capture_output=True, text=True).stdout.split()
                        rates[key].append(float(out[0]))
                what = '%s, %d client%s' % ('keep-alive' if keepalive else 'new connections', clients,
                                             's' if clients > 1 else '')
                for side in ('kx4', 'C'):
                    ratio_line('%s %s' % (side, what), 'req/s', {a: rates[(a, side)] for a in ARCHES}, True)
    finally:
        for p in servers.values():
            stop(p)


def main():
    builds = {'x64': Build('x64', sys.argv[1]), 'x86': Build('x86', sys.argv[2])}
    load = sys.argv[3]
    for part, fn in (('startup', startup), ('calls', calls), ('http', lambda b: http(b, load))):
        if part not in PARTS:
            continue
        # A new wine session per part and architecture: what one part left
        # behind does not weigh on the next.
        for b in builds.values():
            b.session('stop')
            b.session('start')
        print('-- %s' % machine_load())
        fn(builds)
    print('-- %s' % machine_load())
    return 0


if __name__ == '__main__':
    sys.exit(main())
