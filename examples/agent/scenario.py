#!/usr/bin/env python3
"""The power agent under wine, against its peers, in a scripted scenario.

    scenario.py --build BUILD [--folder DIR] [--fresh] [--second-run]
    scenario.py --build BUILD --service [--folder DIR]

BUILD is an x64 or x86 build tree (its examples/agent.exe and wine session);
DIR, the folder the agent is installed in (default BUILD/agent):
agent.exe is copied there, and the agent keeps its log, key and
certificate there between runs.

The peers, all on this machine:
  - the UPS: tests/serial/ups_sim.py on a pseudo-terminal mapped to the
    prefix's COM5, its status steered through a state file;
  - the network power device: Debian's snmpd on a free UDP port of
    127.0.0.1, with a private configuration;
  - the toast service: wine has none, so the stand-in of the kx4notify
    tests (kx4toastdouble.dll) is registered in the prefix, and records
    the toasts it is asked to show;
  - web clients: curl over HTTP and HTTPS, a client that sends nothing,
    clients that send garbage, and a burst of requests.

The scenario (times after the agent is ready): mains failure, low battery
until the shutdown decision, mains back, the UPS gone for 5 s, snmpd
stopped; the web interface is fetched throughout. Every step waits for the
agent's own evidence (its JSON endpoint) and is a check; the agent's log
(agent.db), its output and the toasts are checked after it ended. The
agent's handles and memory are sampled after the warm-up, after the burst
and at the end.

--second-run starts the agent once more, briefly, in the same folder: it
prints the end of the first run and keeps its certificate. --service runs
the service scenario instead: install, the service serving its pages,
uninstall.

Exit code: 0 when the agent ended with 0 and every check passed.
"""
import argparse
import glob
import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tests'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'thirdparty'))
from common import free_port, stop, windows_path  # noqa: E402
from peers import SerialLink, start_snmpd  # noqa: E402

WINE_RUN = os.path.join(ROOT, 'tools', 'wine-run.sh')
SESSION = os.path.join(ROOT, 'tools', 'wine-session.sh')
COMMUNITY = 'kx4agent'
# Seconds the agent runs once ready, unless Quit in its tray menu ends it
# first: the steps take about 21 s, longer on a busy machine.
RUN_FOR = 40
QUIT = 'Quit chosen in the tray menu'
GRACE = 4               # seconds of low battery before the decision

# The UPS's status in each phase (fields of ups_sim.py's STATUS).
ONLINE = {'charge': 100, 'load': 42, 'input': 2301, 'output': 2300, 'flags': 0, 'runtime': 45}
ON_BATTERY = {'charge': 86, 'load': 44, 'input': 0, 'output': 2296, 'flags': 1, 'runtime': 31}
LOW_BATTERY = {'charge': 18, 'load': 44, 'input': 0, 'output': 2281, 'flags': 3, 'runtime': 3}
MAINS_BACK = {'charge': 19, 'load': 42, 'input': 2298, 'output': 2300, 'flags': 0, 'runtime': 4}

# What the agent logs in this run, in this order (events.text contains).
EXPECTED_EVENTS = [
    'started in tray mode', 'certificate made', 'UPS answering on COM5', 'mains present',
    'not HTTP: 400', 'closed without a request', 'mains failure: running on battery',
    'toast raised: "Power failure"', 'battery low', 'sent nothing in 5 s', 'sent nothing in 5 s',
    'shutdown decided', "dry run: System.shutdown('-shutoff') not called", 'mains restored',
    'communication lost', 'communication restored', 'not answering (timeout)', 'stopping: ',
]
# With a tray icon, Windows' power events reach the agent through its window.
SLEEP_EVENTS = ['goes to sleep: UPS port closed', 'woke up: UPS port opened again', 'UPS answering again on COM5']
# What wine itself writes on standard error when kx4notify's shell link
# looks at drive Z: (the Unix root, where the agent lies); not the agent's.
WINE_NOISE = 'wine: Read access denied for device'


class Scenario:
    def __init__(self, args):
        self.args = args
        self.build = os.path.realpath(args.build)
        self.folder = os.path.realpath(args.folder or os.path.join(self.build, 'agent'))
        self.wine_dir = os.path.realpath(os.environ.get('KX4_WINE_DIR') or os.path.join(self.build, 'wine'))
        os.environ['KX4_WINE_DIR'] = self.wine_dir
        self.peers = os.path.join(self.folder, 'peers')
        self.state_file = os.path.join(self.peers, 'ups-state.json')
        self.toast_log = os.path.join(self.peers, 'toasts.log')
        self.failures = []
        self.passed = 0
        self.t0 = time.monotonic()
        self.http = self.https = None
        self.pid = self.icon = None
        self.samples = []
        self.agent = None
        self.printed = []

    # -- output and checks -------------------------------------------------

    def out(self, text):
        print(text, flush=True)
        self.printed.extend(text.split('\n'))

    def say(self, text):
        self.out('scenario: [%5.1f] %s' % (time.monotonic() - self.t0, text))

    def check(self, ok, what, detail=''):
        self.say(('ok    ' if ok else 'FAILED ') + what + ('' if ok or not detail else ': ' + str(detail)))
        if ok:
            self.passed += 1
        else:
            self.failures.append(what)
        return ok

    # -- installation and peers ----------------------------------------------

    def install(self):
        if self.args.fresh and os.path.isdir(self.folder):
            shutil.rmtree(self.folder)
        os.makedirs(self.peers, exist_ok=True)
        self.exe = os.path.join(self.folder, 'agent.exe')
        shutil.copy(os.path.join(self.build, 'examples', 'agent.exe'), self.exe)
        # The first start in a folder makes the certificate; later ones keep it.
        self.new_cert = not os.path.exists(os.path.join(self.folder, 'agent.crt'))
        self.plant()
        if self.new_cert:
            self.say('installed agent.exe in %s (it makes its key and certificate on its first start)'
                     % self.shown(self.folder))
        else:
            self.say('installed agent.exe in %s (agent.key and agent.crt kept)' % self.shown(self.folder))

    # A script dropped beside agent.exe under the name of one of its own:
    # run, it would leave a file behind. The agent runs its packaged one.
    PLANTED = 'planted-script-ran.txt'

    def plant(self):
        os.makedirs(os.path.join(self.folder, 'scripts'), exist_ok=True)
        with open(os.path.join(self.folder, 'scripts', 'toast.js'), 'w') as f:
            f.write("var f = new File(); f.open('%s', 'wb'); f.write('ran'); f.close();\n"
                    "var Toast = {start: function () {}, raise: function () {}};\n" % self.PLANTED)
        if os.path.exists(os.path.join(self.folder, self.PLANTED)):
            os.remove(os.path.join(self.folder, self.PLANTED))

    def check_planted(self):
        self.check(not os.path.exists(os.path.join(self.folder, self.PLANTED)),
                   'scripts\\toast.js dropped beside agent.exe did not run: the packaged one did')

    @staticmethod
    def shown(path):
        """A path as the output shows it: from the source tree's top when inside it."""
        relative = os.path.relpath(path, ROOT)
        return path if relative.startswith('..') else relative

    def start_session(self):
        r = subprocess.run([SESSION, 'start'], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, timeout=600)
        if r.returncode:
            raise RuntimeError('the wine session did not start: ' + r.stderr)

    def wine(self, *argv, timeout=60):
        r = subprocess.run([WINE_RUN, '--timeout', str(timeout)] + list(argv), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout + 30)
        return r.returncode, r.stdout.decode('utf-8', 'replace').replace('\r\n', '\n')

    def register_toast_double(self):
        probe = os.path.join(self.build, 'tests', 'notify', 'kx4notifyprobe.exe')
        double = os.path.join(self.build, 'tests', 'notify', 'kx4toastdouble.dll')
        if not (os.path.exists(probe) and os.path.exists(double)):
            self.say('no toast stand-in in this build: toasts are raised but not recorded')
            return False
        rc, out = self.wine(probe, 'register', windows_path(double))
        if rc != 0:
            self.say('registering the toast stand-in failed (%d): %s' % (rc, out.strip()))
            return False
        if os.path.exists(self.toast_log):
            os.remove(self.toast_log)
        return True

    def set_ups(self, status):
        tmp = self.state_file + '.tmp'
        with open(tmp, 'w') as f:
            json.dump(status, f)
        os.replace(tmp, self.state_file)

    # -- the agent -------------------------------------------------------------

    def agent_args(self):
        return ['--ups=COM5', '--snmp=127.0.0.1:%d' % self.snmp_port, '--community=' + COMMUNITY,
                '--http=%d' % self.http, '--https=%d' % self.https]

    def start_agent(self, extra, output):
        env = dict(os.environ, KX4_NOTIFY_LOG=windows_path(self.toast_log))
        self.use_output(output)
        self.agent = subprocess.Popen([WINE_RUN, '--timeout', str(RUN_FOR + self.args.soak + 90), self.exe] + self.agent_args() + extra,
                                      stdin=subprocess.DEVNULL, stdout=open(self.out_path, 'wb'),
                                      stderr=open(self.err_path, 'wb'), env=env)

    def wait_agent(self, limit):
        try:
            return self.agent.wait(limit)
        except subprocess.TimeoutExpired:
            stop(self.agent)
            return None

    def use_output(self, name):
        """Which run's output output() and errors() read."""
        self.out_path = os.path.join(self.peers, name)
        self.err_path = self.out_path.replace('.txt', '-stderr.txt')

    def output(self):
        with open(self.out_path, 'rb') as f:
            return f.read().decode('latin-1').replace('\r\n', '\n')

    def errors(self):
        with open(self.err_path, 'rb') as f:
            lines = f.read().decode('latin-1').splitlines()
        return [line for line in lines if not line.startswith(WINE_NOISE)]

    def status(self, timeout=5):
        """The agent's JSON endpoint, or None."""
        try:
            with urllib.request.urlopen('http://127.0.0.1:%d/status.json' % self.http, timeout=timeout) as r:
                return json.loads(r.read().decode('utf-8'))
        except (OSError, ValueError):
            return None

    def windows_in_prefix(self):
        """What the agent should read from the registry, from the prefix's
        own file of it (HKEY_LOCAL_MACHINE, as wine keeps it)."""
        text = open(os.path.join(self.wine_dir, 'prefix', 'system.reg'), encoding='utf-8', errors='replace').read()
        m = re.search(r'^\[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\][^\n]*\n(.*?)(?:^\[|\Z)',
                      text, re.M | re.S)
        values = dict(re.findall(r'^"(ProductName|CurrentBuildNumber)"="([^"]*)"$', m.group(1), re.M)) if m else {}
        return '%s (build %s)' % (values.get('ProductName'), values.get('CurrentBuildNumber'))

    def wait_for(self, what, test, limit):
        """Polls the JSON endpoint until test(status) holds; a check."""
        end = time.monotonic() + limit
        while True:
            st = self.status()
            if st is not None and test(st):
                return self.check(True, what)
            if time.monotonic() > end or self.agent.poll() is not None:
                return self.check(False, what, 'not within %d s; last status: %s' % (limit, st and {
                    'power': st['power'], 'ups': st['ups']['link'], 'snmp': st['snmp']['status'],
                    'shutdown': st['shutdown']}))
            time.sleep(0.25)

    # -- web clients -------------------------------------------------------------

    def curl(self, url, *options):
        """(exit code, HTTP status, TLS version, body) of one fetch with curl."""
        r = subprocess.run(['curl', '-sS', '-v', '--max-time', '20', '-o', '-', '-w', '\n%{http_code}'] +
                           list(options) + [url], capture_output=True, timeout=60)
        body, _, code = r.stdout.decode('utf-8', 'replace').rpartition('\n')
        tls = ''
        for line in r.stderr.decode('latin-1').splitlines():
            if 'SSL connection using' in line:
                tls = line.split('using', 1)[1].strip().split(' ')[0]
        return r.returncode, code, tls, body

    def fetch_pages(self, expect):
        cert = os.path.join(self.folder, 'agent.crt')
        url = 'https://localhost:%d/' % self.https
        rc, code, tls, body = self.curl(url, '--cacert', cert, '--tlsv1.2')
        self.check(rc == 0 and code == '200' and expect in body,
                   'curl %s (certificate checked against agent.crt): %s, %s, "%s" on the page' % (url, code, tls, expect),
                   'curl exit %d' % rc)
        by_address = 'https://127.0.0.1:%d/' % self.https
        rc, code, _, body = self.curl(by_address, '--cacert', cert)
        self.check(rc == 0 and code == '200', 'curl %s: the certificate names the address too' % by_address,
                   'curl exit %d' % rc)
        rc, code, tls12, body = self.curl(url, '--cacert', cert, '--tlsv1.2', '--tls-max', '1.2')
        self.check(rc == 0 and code == '200' and tls12 == 'TLSv1.2', 'curl %s limited to TLS 1.2: %s, %s' % (url, code, tls12))
        rc, code, _, body = self.curl('http://127.0.0.1:%d/status.json' % self.http)
        try:
            power = json.loads(body)['power']
        except ValueError:
            power = None
        self.check(rc == 0 and code == '200' and power == expect,
                   'curl http://127.0.0.1:%d/status.json: %s, power "%s"' % (self.http, code, power))

    def silent_clients(self):
        """A connection to each port that sends nothing; kept open."""
        held = []
        for port in (self.http, self.https):
            s = socket.create_connection(('127.0.0.1', port), timeout=10)
            held.append((s, time.monotonic()))
        return held

    def check_silent_closed(self, held):
        for (s, since), scheme in zip(held, ('http', 'https')):
            s.settimeout(15)
            try:
                data = s.recv(1000)
            except OSError:
                data = b''
            waited = time.monotonic() - since
            self.check(data == b'' and waited < 12, 'the silent %s client was closed by the agent after %.1f s' % (scheme, waited),
                       'got %r' % data[:40])
            s.close()

    def garbage(self):
        junk = bytes([random.randrange(0x80, 0x100)]) + bytes(random.getrandbits(8) for _ in range(511))
        with socket.create_connection(('127.0.0.1', self.http), timeout=10) as s:
            s.sendall(junk)
            reply = self.read_all(s)
        self.check(reply.startswith(b'HTTP/1.1 400 '), 'garbage over HTTP: answered "%s"' % reply.split(b'\r\n')[0].decode('latin-1'))
        with socket.create_connection(('127.0.0.1', self.https), timeout=10) as s:
            s.sendall(junk)
            reply = self.read_all(s)
        self.check(not reply.startswith(b'HTTP'), 'garbage over HTTPS: the connection closed, %d bytes back' % len(reply))
        # DNS rebinding: a page of another site whose name now points here
        # sends that name as its Host.
        rc, code, _, body = self.curl('http://127.0.0.1:%d/status.json' % self.http, '-H', 'Host: attacker.example')
        rc2, code2, _, _ = self.curl('http://localhost:%d/status.json' % self.http)
        self.check(code == '421' and code2 == '200', 'a request for another host name: %s (localhost: %s)' % (code, code2))
        with urllib.request.urlopen('http://127.0.0.1:%d/' % self.http, timeout=10) as r:
            sniff = r.headers.get('X-Content-Type-Options')
        self.check(sniff == 'nosniff', 'pages say X-Content-Type-Options: %s' % sniff)

    @staticmethod
    def read_all(s):
        data = b''
        try:
            while True:
                part = s.recv(65536)
                if not part:
                    break
                data += part
        except OSError:
            pass
        return data

    def burst(self, count_http, count_https, report=True):
        """Requests one after another, each on a new connection."""
        ctx = ssl.create_default_context(cafile=os.path.join(self.folder, 'agent.crt'))
        ok = 0
        started = time.monotonic()
        for i in range(count_http + count_https):
            secure = i >= count_http
            url = ('https://localhost:%d/' % self.https) if secure else ('http://127.0.0.1:%d/status.json' % self.http)
            try:
                with urllib.request.urlopen(url, timeout=10, context=ctx if secure else None) as r:
                    ok += r.status == 200 and len(r.read()) > 0
            except OSError:
                pass
        total = count_http + count_https
        if not report and ok == total:
            return
        self.check(ok == total, 'a burst of %d requests (%d HTTP, %d HTTPS): %d answered in %.1f s'
                   % (total, count_http, count_https, ok, time.monotonic() - started))

    # -- the tray icon ------------------------------------------------------------

    def tray_probe(self, *argv, timeout=30):
        probe = os.path.join(self.build, 'tests', 'agent', 'kx4trayprobe.exe')
        rc, out = self.wine(probe, *[str(a) for a in argv], timeout=timeout)
        return rc, out.splitlines()

    def tray_icons(self):
        return [tuple(int(v) for v in line.split()[1:]) for line in self.tray_probe('icons')[1]
                if line.startswith('icon ')]

    def find_icon(self):
        """The agent's icon: the one the shell did not show before it started."""
        new = [i for i in self.tray_icons() if i not in self.icons_before]
        self.check(len(new) == 1, 'the tray shows the agent\'s icon', '%d new icons' % len(new))
        self.icon = new[0] if len(new) == 1 else None
        if self.icon:
            self.check_tip('kx4 power agent: online, charge 100 %')

    def check_tip(self, start):
        """The tip the icon shows when the pointer rests on it."""
        rc, lines = self.tray_probe('tip', *self.icon)
        tip = lines[0][4:] if rc == 0 and lines else None
        self.check(tip is not None and tip.startswith(start), 'the icon\'s tip: "%s"' % tip)

    def watch_balloon(self, text):
        """Waits in the background for a balloon holding text."""
        probe = os.path.join(self.build, 'tests', 'agent', 'kx4trayprobe.exe')
        return subprocess.Popen([WINE_RUN, '--timeout', '30', probe, 'balloon', text, '10'], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def check_balloon(self, watcher, text):
        out = watcher.communicate(timeout=60)[0].decode('utf-8', 'replace').strip()
        self.check(watcher.returncode == 0, 'a balloon on the tray icon: "%s"' % out[8:], 'none holding "%s"' % text)

    def sleep_and_wake(self):
        """Windows' power events, as the tray's window receives them."""
        for name, event, state in [('goes to sleep', 4, 'suspended'), ('wakes up', 18, 'ok')]:
            self.say('Windows: the computer %s (WM_POWERBROADCAST %d)' % (name, event))
            rc, lines = self.tray_probe('power', self.pid, event)
            if self.check(rc == 0, 'the event sent to the agent\'s windows', lines):
                self.wait_for('the agent reports the UPS link %s' % state, lambda st: st['ups']['link'] == state, 5)

    def quit_from_menu(self):
        rc, lines = self.tray_probe('choose', self.icon[0], self.icon[1], 2)
        self.check(rc == 0, 'right click on the icon, Quit chosen in its menu', ', '.join(lines))

    # -- resources ---------------------------------------------------------------

    def linux_process(self):
        """The wine process of the agent: its Linux pid, found by its marker."""
        marker = ('KX4_AGENT_SCENARIO=%d' % os.getpid()).encode()
        for pid in os.listdir('/proc'):
            if not pid.isdigit():
                continue
            try:
                with open('/proc/%s/environ' % pid, 'rb') as f:
                    env = f.read().split(b'\0')
                with open('/proc/%s/comm' % pid) as f:
                    comm = f.read().strip()
            except OSError:
                continue
            if marker in env and comm.lower().startswith('agent'):
                return pid
        return None

    def sample(self, when):
        """Handles and memory of the agent, from Windows and from Linux.
        First the threads of the last requests end: kx4 keeps a thread
        whose text returned for 250 ms, for the next one."""
        time.sleep(0.4)
        figures = {'when': when}
        probe = os.path.join(self.build, 'tests', 'agent', 'kx4procstat.exe')
        if self.pid and os.path.exists(probe):
            rc, out = self.wine(probe, str(self.pid))
            if rc == 0:
                figures.update((k, int(v)) for k, v in (p.split('=') for p in out.split()))
        pid = self.linux_process()
        if pid:
            with open('/proc/%s/status' % pid) as f:
                for line in f:
                    if line.startswith('Threads:'):
                        key, value = line.split(':')
                        figures[key.lower()] = int(value.split()[0])
            figures['fds'] = len(os.listdir('/proc/%s/fd' % pid))
        self.samples.append(figures)
        return figures

    def report_resources(self):
        names = [('handles', 'kernel handles', 1), ('gdi', 'GDI objects', 1), ('user', 'USER objects', 1),
                 ('windows', 'windows', 1), ('private', 'private KiB', 1024), ('workingset', 'working set KiB', 1024),
                 ('fds', 'descriptors (Linux)', 1), ('threads', 'threads (Linux)', 1)]
        self.say('the agent\'s resources (%s):' % ', '.join(s['when'] for s in self.samples))
        for key, label, unit in names:
            values = [s.get(key) for s in self.samples]
            if all(v is None for v in values):
                continue
            if all(v is not None and v < 0 for v in values):
                self.out('    %-22s not counted under wine (GetGuiResources answers 0)' % label)
                continue
            shown = ['-' if v is None else str(v // unit) for v in values]
            self.out('    %-22s %s' % (label, '  '.join('%8s' % v for v in shown)))

    def check_flat(self, first, last):
        """After the warm-up, handles and memory stay put (a little slack
        for the sockets and threads of clients still being served)."""
        a, b = self.samples[first], self.samples[last]
        for key, slack, label in [('handles', 12, 'kernel handles'), ('gdi', 2, 'GDI objects'),
                                  ('user', 2, 'USER objects'), ('windows', 0, 'windows'),
                                  ('private', 2 << 20, 'private bytes'), ('fds', 6, 'descriptors')]:
            if a.get(key) is None or b.get(key) is None or a[key] < 0 or b[key] < 0:
                continue
            self.check(b[key] <= a[key] + slack, '%s flat after the warm-up: %d -> %d' % (label, a[key], b[key]))

    # -- the scenario ---------------------------------------------------------------

    def run(self):
        self.install()
        self.start_session()
        recording = self.register_toast_double()
        self.set_ups(ONLINE)
        self.snmp_port = free_port(socket.SOCK_DGRAM)
        self.http, self.https = free_port(), free_port()
        snmpd = None
        with SerialLink(self.wine_dir, self.peers, ('com5',), self.state_file) as ups:
            try:
                snmpd = start_snmpd(self.peers, self.snmp_port, ['rocommunity %s 127.0.0.1' % COMMUNITY],
                                    'kx4 agent scenario: network power device')
                self.say('peers: UPS simulator on COM5, snmpd on 127.0.0.1:%d, web ports %d (HTTP) and %d (HTTPS)'
                         % (self.snmp_port, self.http, self.https))
                os.environ['KX4_AGENT_SCENARIO'] = str(os.getpid())
                self.icons_before = self.tray_icons()
                self.start_agent(['--run-for=%d' % (RUN_FOR + self.args.soak), '--grace=%d' % GRACE], 'agent-output.txt')
                self.steps(ups, lambda: stop(snmpd))
                code = self.wait_agent(RUN_FOR + self.args.soak + 30)
                self.check(code == 0, 'agent.exe ended with exit code 0', code)
                if self.args.second_run:
                    self.second_run(code)
            finally:
                if self.agent:
                    stop(self.agent)
                stop(snmpd)
        return code, recording

    def steps(self, ups, stop_snmpd):
        if not self.wait_for('the agent is ready: UPS and SNMP device answering',
                             lambda st: st['agent']['ready'] and st['ups']['link'] == 'ok' and
                             st['snmp']['status'] == 'ok', 60):
            return
        ready = time.monotonic()
        agent = self.status()['agent']
        self.pid, self.tray = agent['pid'], agent['tray']
        self.say('agent.exe runs as pid %d%s; the scenario starts' % (self.pid, '' if self.tray else ', without a tray icon'))
        windows = self.windows_in_prefix()
        self.check(agent['windows'] == windows, 'the agent read the registry: it runs on "%s"' % agent['windows'],
                   'the prefix says "%s"' % windows)
        if self.tray:
            self.find_icon()
        self.fetch_pages('online')
        self.sample('warm-up')
        # Each bad client holds a thread of its own: the others are served.
        held = self.silent_clients()
        self.garbage()

        self.say('UPS: mains failure')
        self.set_ups(ON_BATTERY)
        self.wait_for('the agent reports "on battery"', lambda st: st['power'] == 'on battery', 5)
        self.fetch_pages('on battery')

        self.say('UPS: battery low')
        self.set_ups(LOW_BATTERY)
        balloon = self.icon and self.watch_balloon('battery low')
        self.wait_for('the agent reports "battery low"', lambda st: st['power'] == 'battery low', 5)
        self.burst(60, 20)
        self.sample('burst')
        self.wait_for('the shutdown decision after %d s of low battery (a dry run)' % GRACE,
                      lambda st: st['shutdown']['decided'] and st['shutdown']['dryRun'], GRACE + 5)
        if balloon:
            self.check_balloon(balloon, 'battery low')
            self.check_tip('kx4 power agent: battery low, charge 18 %')
        self.check_silent_closed(held)

        self.say('UPS: mains back')
        self.set_ups(MAINS_BACK)
        self.wait_for('the agent reports "online"', lambda st: st['power'] == 'online', 5)

        if self.icon:
            self.sleep_and_wake()

        self.say('UPS: the simulator disappears for 5 s')
        gone = time.monotonic()
        ups.stop_simulator()
        self.wait_for('the agent reports the UPS link lost', lambda st: st['ups']['link'] == 'lost', 6)
        time.sleep(max(0, 5 - (time.monotonic() - gone)))
        ups.start_simulator()
        self.say('UPS: the simulator is back')
        self.wait_for('the agent reports the link restored', lambda st: st['ups']['link'] == 'ok', 6)

        self.say('snmpd: stopped')
        stop_snmpd()
        self.wait_for('the agent reports the SNMP time-out', lambda st: st['snmp']['status'] == 'timeout', 8)
        self.fetch_pages('online')
        self.sample('end')
        self.check_flat(0, len(self.samples) - 1)
        if self.args.soak:
            self.soak(self.args.soak - 5)
        if self.icon:
            self.say('scenario steps done %.1f s after the agent was ready' % (time.monotonic() - ready))
            self.quit_from_menu()
        else:
            self.say('scenario steps done %.1f s after the agent was ready; it stops %d s after its start-up'
                     % (time.monotonic() - ready, RUN_FOR))

    def soak(self, seconds):
        """Outages and page requests over and over, with the resources
        sampled every 15 s (--soak: figures for a longer run)."""
        self.say('soak: %d s of outages every 10 s and requests in between' % seconds)
        end = time.monotonic() + seconds
        last = time.monotonic()
        outage = False
        while time.monotonic() < end:
            outage = not outage
            self.set_ups(ON_BATTERY if outage else ONLINE)
            phase = time.monotonic() + 5
            while time.monotonic() < phase:
                self.burst(8, 2, report=False)
            if time.monotonic() - last >= 15:
                self.sample('%d s' % (time.monotonic() - self.t0))
                last = time.monotonic()
        self.set_ups(ONLINE)
        self.sample('soak end')
        self.check_flat(1, len(self.samples) - 1)

    def stop_reason(self):
        return QUIT if self.icon else 'ran for %d s' % RUN_FOR

    def second_run(self, first_code):
        """A short second start in the same folder."""
        cert = os.path.join(self.folder, 'agent.crt')
        before = hashlib.sha256(open(cert, 'rb').read()).hexdigest() if os.path.exists(cert) else None
        self.start_agent(['--run-for=1'], 'agent-output-2.txt')
        code = self.wait_agent(60)
        out = self.output()
        self.check(code == 0, 'a second start ended with exit code 0', code)
        self.check('previous run #' in out and 'stopped: ' + self.stop_reason() in out,
                   'the second start prints the end of the first run', out[:300])
        self.check('certificate made' not in out and before and
                   hashlib.sha256(open(cert, 'rb').read()).hexdigest() == before,
                   'the second start keeps the certificate')

    # -- after the run ------------------------------------------------------------------

    def check_log(self):
        db = sqlite3.connect('file:%s?mode=ro' % os.path.join(self.folder, 'agent.db'), uri=True)
        try:
            run, mode, ended, reason = db.execute(
                "select id, mode, ended, stop_reason from runs where mode = 'tray' order by id desc limit 1").fetchone()
            # The scenario's own run: the second run, if any, came after it.
            if self.args.second_run:
                run, mode, ended, reason = db.execute(
                    "select id, mode, ended, stop_reason from runs where mode = 'tray' order by id desc limit 1 offset 1").fetchone()
            texts = [t for (t,) in db.execute('select text from events where run = ? order by id', (run,))]
            counts = {table: db.execute('select count(*) from %s where run = ?' % table, (run,)).fetchone()[0]
                      for table in ('events', 'ups_readings', 'snmp_readings')}
            timeouts = db.execute("select count(*) from snmp_readings where run = ? and error = 'timeout'", (run,)).fetchone()[0]
            low = db.execute('select min(charge) from ups_readings where run = ?', (run,)).fetchone()[0]
        finally:
            db.close()
        self.check(ended is not None and reason == self.stop_reason(), 'agent.db: run #%d ended ("%s")' % (run, reason))
        expected = [e for e in EXPECTED_EVENTS if self.new_cert or e != 'certificate made']
        if self.icon:
            at = expected.index('mains restored') + 1
            expected[at:at] = SLEEP_EVENTS
        expected[-1] += self.stop_reason()
        at = 0
        missing = []
        for want in expected:
            found = next((i for i in range(at, len(texts)) if want in texts[i]), None)
            if found is None:
                missing.append(want)
            else:
                at = found + 1
        self.check(not missing, 'agent.db: the %d events in order, %d events in all' % (len(expected), len(texts)),
                   'missing or out of order: %s' % missing)
        self.check(counts['ups_readings'] >= 8 and low == LOW_BATTERY['charge'],
                   'agent.db: %d UPS readings, the lowest charge %s %%' % (counts['ups_readings'], low))
        self.check(counts['snmp_readings'] >= 5 and timeouts >= 1,
                   'agent.db: %d SNMP readings, %d of them time-outs' % (counts['snmp_readings'], timeouts))

    def check_output(self, code):
        out = self.output()
        for want in ['kx4 power agent 1.0, tray mode', 'agent: summary', 'events seen', 'rows logged',
                     'pages served', 'toasts raised', "shutdown decision   System.shutdown('-shutoff')",
                     'thread failures     0']:
            if want not in out:
                self.check(False, 'the agent printed "%s"' % want)
        cert = subprocess.run(['openssl', 'x509', '-noout', '-subject', '-ext', 'subjectAltName', '-in',
                               os.path.join(self.folder, 'agent.crt')], capture_output=True, text=True)
        names = cert.stdout.strip().splitlines()[-1].strip() if cert.stdout.strip() else ''
        self.check('CN = localhost' in cert.stdout and 'DNS:localhost' in names and 'IP Address:127.0.0.1' in names,
                   'agent.crt (made by createSSLCertificate, with its key): %s, for %s'
                   % (cert.stdout.strip().splitlines()[0] if cert.stdout.strip() else '?', names))

    def check_toasts(self):
        lines = open(self.toast_log, encoding='utf-8').read().splitlines() if os.path.exists(self.toast_log) else []
        shown = [l for l in lines if l.startswith('show ')]
        # One per mains failure: the scenario has one, a soak one per outage.
        count_ok = len(shown) == 1 or self.args.soak and len(shown) > 1
        self.check(count_ok and 'Power failure' in shown[0] and 'Running on battery' in shown[0],
                   '%s shown through kx4notify: "Power failure"' % ('one toast' if len(shown) == 1 else '%d toasts' % len(shown)),
                   shown[:2])


    # -- the README's expected output -------------------------------------------------

    README_MARK = '<!-- the output of tools/run.sh -->'

    @staticmethod
    def mask(line):
        """A line without what differs between runs: numbers, paths, spacing."""
        line = re.sub(r'(?<![\w:/.])/[\w./+-]+', '<path>', line)
        line = re.sub(r'[\w./+-]*build[\w./+-]*', '<path>', line)
        return re.sub(r' +', ' ', re.sub(r'\d+', '#', line)).strip()

    def check_readme(self, path):
        """The README shows this run's output: the agent's lines both ways
        (in any order: the threads' first lines may come in another), and
        each of the scenario's lines."""
        text = open(path, encoding='utf-8').read()
        at = text.find(self.README_MARK)
        block = text[at:].split('```text\n', 1)[1].split('```', 1)[0] if at >= 0 else ''
        shown = block.split('\n== agent.exe output', 1)
        if len(shown) != 2:
            return self.check(False, '%s shows the output of tools/run.sh after "%s"' % (path, self.README_MARK))
        agent_shown = []
        for line in shown[1].split('\n')[1:]:
            if line.startswith(('scenario:', 'agent.exe exit code')):
                break
            if line.strip():
                agent_shown.append(self.mask(line))
        agent_run = [self.mask(l) for l in self.output().split('\n') if l.strip()]
        printed = set(self.mask(l) for l in self.printed)
        missing = [l for l in agent_shown if l not in agent_run]
        extra = [l for l in agent_run if l not in agent_shown]
        unseen = [l for l in (self.mask(l) for l in shown[0].split('\n')) if l and l not in printed]
        self.check(not missing and not extra and not unseen, '%s shows what this run printed' % os.path.basename(path),
                   'shown but not printed: %s; printed but not shown: %s' % (missing + unseen, extra))


def registry_value(sc, key, value):
    """A value as wine's reg.exe reads it, or None."""
    rc, out = sc.wine('reg.exe', 'query', key, '/v', value, timeout=30)
    m = re.search(r'^\s+%s\s+REG_\w+\s+(.*)$' % re.escape(value), out, re.M) if rc == 0 else None
    return m.group(1).strip() if m else None


def service_data(sc, name):
    """The folder the service writes in: its account's application data
    (under wine the one user's: every service runs as that user)."""
    found = glob.glob(os.path.join(sc.wine_dir, 'prefix', 'drive_c', 'users', '*', 'AppData', 'Local',
                                   'kx4 power agent', name))
    return found[0] if found else None


def service_scenario(args):
    """Installed as a service, the agent serves its pages; then removed.
    It runs as LocalService, and its SNMP community is kept in that
    account's registry, not in its command line."""
    sc = Scenario(args)
    sc.install()
    sc.start_session()
    sc.set_ups(ONLINE)
    sc.snmp_port = free_port(socket.SOCK_DGRAM)
    sc.http, sc.https = free_port(), free_port()
    name = 'kx4agent-test-%d' % os.getpid()
    options = sc.agent_args() + ['--name=' + name]
    service_key = 'HKLM\\System\\CurrentControlSet\\Services\\' + name
    store_key = 'HKU\\S-1-5-19\\Software\\kx4 power agent\\' + name
    snmpd = None
    data = None
    try:
        with SerialLink(sc.wine_dir, sc.peers, ('com5',), sc.state_file):
            snmpd = start_snmpd(sc.peers, sc.snmp_port, ['rocommunity %s 127.0.0.1' % COMMUNITY], 'kx4 agent service')
            rc, out = sc.wine(sc.exe, '--install', *options, timeout=90)
            sc.check(rc == 0 and 'installed and running' in out, 'agent.exe --install: ' + out.strip(), rc)
            image = registry_value(sc, service_key, 'ImagePath')
            sc.check(image is not None and '--service' in image and '--community' not in image,
                     'the service\'s command line holds no SNMP community: %s' % image)
            account = registry_value(sc, service_key, 'ObjectName')
            sc.check(account == 'NT AUTHORITY\\LocalService', 'the service runs as %s' % account)
            stored = registry_value(sc, store_key, 'community')
            sc.check(stored == COMMUNITY, 'the community is kept in %s: %s' % (store_key, stored))
            sc.agent = subprocess.Popen(['sleep', '3600'])     # wait_for() asks whether "the agent" still runs
            # snmpd answers only the right community: "ok" shows the service read it from the store.
            sc.wait_for('the service answers: mode "service", UPS and SNMP device answering',
                        lambda st: st['agent']['mode'] == 'service' and st['ups']['link'] == 'ok' and
                        st['snmp']['status'] == 'ok', 40)
            data = service_data(sc, name)
            sc.check(data is not None, 'the service writes in its account\'s application data: %s' % data)
            rc, code, tls, body = sc.curl('https://localhost:%d/' % sc.https, '--cacert',
                                          os.path.join(data or sc.folder, 'agent.crt'))
            sc.check(rc == 0 and code == '200' and 'service mode' in body, 'curl gets the service\'s status page over %s' % tls)
            rc, out = sc.wine(sc.exe, '--uninstall', '--name=' + name, timeout=90)
            sc.check(rc == 0 and 'removed' in out, 'agent.exe --uninstall: ' + out.strip(), rc)
            sc.check(registry_value(sc, store_key, 'community') is None, 'the stored community went with the service')
            stop(sc.agent)
    finally:
        stop(snmpd)
        sc.wine('sc.exe', 'stop', name, timeout=30)
        sc.wine('sc.exe', 'delete', name, timeout=30)
        sc.wine('reg.exe', 'delete', store_key, '/f', timeout=30)
    sc.check_planted()
    db = sqlite3.connect('file:%s?mode=ro' % os.path.join(data or sc.folder, 'agent.db'), uri=True)
    row = db.execute("select ended, stop_reason from runs where mode = 'service' order by id desc limit 1").fetchone()
    db.close()
    sc.check(row is not None and row[0] is not None and row[1] == 'service stop',
             'agent.db: the service\'s run ended cleanly on the stop', row)
    if data:
        shutil.rmtree(data, ignore_errors=True)
    return sc


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', required=True)
    parser.add_argument('--folder')
    parser.add_argument('--fresh', action='store_true')
    parser.add_argument('--second-run', action='store_true')
    parser.add_argument('--service', action='store_true')
    parser.add_argument('--readme', help='check that the expected output this file shows is what the run printed')
    parser.add_argument('--soak', type=int, default=0, metavar='SECONDS',
                        help='before quitting, outages and requests for this long, with resource samples')
    args = parser.parse_args()
    # Stopped from outside: the peers and the COM link are still undone.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    if args.service:
        sc = service_scenario(args)
        code = 0
    else:
        sc = Scenario(args)
        code, recording = sc.run()
        sc.use_output('agent-output.txt')
        if code is not None:
            sc.check_planted()
            sc.check_log()
            sc.check_output(code)
            if recording:
                sc.check_toasts()
        if sc.samples:
            sc.report_resources()
        sc.out('\n== agent.exe output (%s)\n' % sc.shown(sc.out_path))
        print(sc.output(), end='', flush=True)
        errors = sc.errors()
        if errors:
            sc.out('\n== agent.exe standard error\n\n' + '\n'.join(errors))
        if args.readme:
            sc.check_readme(args.readme)
    if sc.failures:
        print('\nscenario: %d checks FAILED: %s' % (len(sc.failures), '; '.join(sc.failures)))
    elif not args.service:
        print('\nscenario: all %d checks passed' % sc.passed)
    print('\nagent.exe exit code: %s' % code)
    return 0 if code == 0 and not sc.failures else 1


if __name__ == '__main__':
    sys.exit(main())
