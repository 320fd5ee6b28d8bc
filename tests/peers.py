"""Native peers that run beside wine, shared by the wine tests and the power
agent's scenario (examples/agent/scenario.py):

  - SerialLink: a pseudo-terminal pair joined by socat, the simulated UPS
    (tests/serial/ups_sim.py) on one end, and COM ports of the wine prefix
    mapped onto the other end;
  - start_snmpd: Debian's snmpd in the foreground on 127.0.0.1 with a
    private configuration and state folder.

Wine resolves dosdevices links when a program opens the port, so the links
take effect at once: no wineserver restart and no registry entry is needed.
They are made after the wine session has started, because wine's mount
manager rewrites com1 (to /dev/ttyS0) when the session starts. Runs in one
build tree are serialised with a lock file, since they share the links.
"""
import fcntl
import os
import subprocess
import sys
import time

TESTS = os.path.dirname(os.path.abspath(__file__))
UPS_SIM = os.path.join(TESTS, 'serial', 'ups_sim.py')
sys.path.insert(0, os.path.join(TESTS, 'thirdparty'))
from common import stop  # noqa: E402


def wait_until(cond, secs, what):
    end = time.monotonic() + secs
    while not cond():
        if time.monotonic() > end:
            raise RuntimeError('timed out waiting for ' + what)
        time.sleep(0.02)


class SerialLink:
    """The simulated UPS on the prefix's COM ports, for one run.

    work: a folder for the pseudo-terminals' links and the logs; state: the
    simulator's --state file (see ups_sim.py), if the run steers it."""

    def __init__(self, wine_dir, work, ports=('com5',), state=None):
        self.dosdevices = os.path.join(wine_dir, 'prefix', 'dosdevices')
        self.lock_path = os.path.join(wine_dir, 'serial.lock')
        self.work, self.ports, self.state = work, ports, state
        self.end_a, self.end_b = os.path.join(work, 'A'), os.path.join(work, 'B')
        self.sim_log = os.path.join(work, 'sim.log')
        self.lock = self.socat = self.sim = None
        self.saved = {}

    def __enter__(self):
        try:
            self.open()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def open(self):
        self.take_lock()
        self.socat = subprocess.Popen(
            ['socat', 'pty,raw,echo=0,link=' + self.end_a, 'pty,raw,echo=0,link=' + self.end_b],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.work, 'socat.log'), 'w'))
        wait_until(lambda: os.path.exists(self.end_a) and os.path.exists(self.end_b) or self.socat.poll() is not None,
                   10, 'socat')
        if self.socat.poll() is not None:
            raise RuntimeError('socat failed (see %s/socat.log)' % self.work)
        self.start_simulator()
        for name in self.ports:
            link = os.path.join(self.dosdevices, name)
            self.saved[name] = os.readlink(link) if os.path.islink(link) else None
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(self.end_a, link)

    def take_lock(self):
        self.lock = open(self.lock_path, 'w')
        end = time.monotonic() + 600
        while True:
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                if time.monotonic() > end:
                    raise RuntimeError('another serial run holds ' + self.lock_path)
                time.sleep(0.1)

    def start_simulator(self):
        """Starts ups_sim.py on end B; returns once it listens."""
        if os.path.exists(self.sim_log):
            os.remove(self.sim_log)
        argv = [sys.executable, UPS_SIM, '--device', self.end_b, '--host-tty', self.end_a, '--log', self.sim_log]
        if self.state:
            argv += ['--state', self.state]
        self.sim = subprocess.Popen(argv, stdin=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(self.sim_log) or self.sim.poll() is not None, 10, 'the simulator')
        if self.sim.poll() is not None:
            raise RuntimeError('the UPS simulator failed to start')

    def stop_simulator(self):
        """The UPS goes away; the line (socat and the COM port) stays."""
        stop(self.sim)
        self.sim = None

    def close(self):
        for name, target in self.saved.items():
            link = os.path.join(self.dosdevices, name)
            if os.path.lexists(link):
                os.remove(link)
            if target is not None:
                os.symlink(target, link)
        self.saved = {}
        stop(self.sim)
        stop(self.socat)
        self.sim = self.socat = None
        if self.lock:
            self.lock.close()
            self.lock = None


def snmp_tool_env(work):
    """Net-SNMP's tools and agent keep their state in the work folder."""
    return dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(work, 'state'), MIBS='',
                SNMPCONFPATH=os.path.join(work, 'state'))


def start_snmpd(work, port, communities, descr):
    """snmpd on 127.0.0.1:port, once it answers. communities: lines such as
    'rocommunity public 127.0.0.1'."""
    conf = os.path.join(work, 'snmpd.conf')
    with open(conf, 'w') as f:
        f.write('agentAddress udp:127.0.0.1:%d\n' % port)
        f.write(''.join(line + '\n' for line in communities))
        # sysContact stays out of the file: configured, it could not be set.
        f.write('sysDescr %s\nsysName kx4-agent\nsysLocation test bench\n' % descr)
    log = os.path.join(work, 'snmpd.log')
    if os.path.exists(log):
        os.remove(log)
    # -f: foreground, -C: this configuration only; no MIB files.
    proc = subprocess.Popen(['snmpd', '-f', '-C', '-c', conf, '-Lf', log], env=snmp_tool_env(work),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: proc.poll() is not None or
                   (os.path.exists(log) and 'NET-SNMP version' in open(log).read()), 10, 'snmpd')
    except RuntimeError:
        stop(proc)
        raise
    if proc.poll() is not None:
        raise RuntimeError('snmpd did not start: ' + open(log).read())
    return proc
