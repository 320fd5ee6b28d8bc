#!/usr/bin/env python3
"""Floods the power agent's web interface and measures what the flood
costs the rest of the agent.

    flood.py --build BUILD [--folder DIR] [--json FILE]

agent.exe (BUILD/examples/agent.exe) runs under wine against its real
peers (the UPS simulator on COM5, snmpd), as in examples/agent/scenario.py.
Every connection goes to the agent on 127.0.0.1 and comes from a loopback
address; the counts and the time are bounded. In turn:

  slow   200 clients (40 over HTTPS) send their request (or TLS hello) one
         byte every 3 s, for at most 30 s;
  many   1318 connections opened at once, sending their request the same
         way, for at most 20 s;
  spread slow clients from 5 addresses, 8 each, one after another: past
         the cap on clients at once, though not on any one address;
  late   6 clients from an address of their own, the flood over, send
         their request one byte every 3 s: each must be closed at its
         request's deadline. (In the floods the system's queue of
         connections not yet accepted hides from a client when the
         agent took it, and so when its deadline started.)

The floods come from 127.0.0.1; meanwhile /status.json is asked once a
second from 127.0.0.2 (another client) and from 127.0.0.1 (the flooding
address), and the agent's threads and memory are sampled.

Checks (what the agent does, not how fast):
  - each late client is closed at its request's deadline (the agent's
    limits in /status.json, plus 1.5 s for the whole-second waits);
  - clients past the caps are answered 503;
  - the agent's threads stay within its caps;
  - every probe of /status.json from the other address gets a 200; from
    the flooding address a 200, a 503 or a close, none later than the
    deadline;
  - the log tells of the floods in a bounded number of lines;
  - the agent ends with exit code 0 and no thread failed.

The figures (threads, memory, the pollers' delay, the probes' latency)
are printed as a table, and written as JSON with --json. Exit code 0 when
every check passed.
"""
import argparse
import json
import os
import selectors
import socket
import sqlite3
import ssl
import sys
import threading
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'examples', 'agent'))
import scenario  # noqa: E402
from scenario import Scenario, ONLINE, COMMUNITY  # noqa: E402
from common import free_port, stop  # noqa: E402
from peers import SerialLink, start_snmpd  # noqa: E402

SLOW_CLIENTS, SLOW_TLS, SLOW_EVERY, SLOW_FOR = 200, 40, 3.0, 30.0
MANY, MANY_FOR = 1318, 20.0
SPREAD_ADDRESSES = 5
LATE_CLIENTS, LATE_FOR = 6, 20.0
FLOODER, OTHER = '127.0.0.1', '127.0.0.2'
RUN_FOR = 120           # the agent's --run-for: long enough for every phase
UPS_POLL, SNMP_POLL = 1.0, 2.0
# Without limits in /status.json (an agent from before them), the checks
# use what the agent has now.
DEFAULT_LIMITS = {'requestSeconds': 5, 'maxClients': 32, 'maxPerAddress': 8, 'maxRefusing': 8}
LOG_LINES_PER_FLOOD = 25


def request(path='/status.json'):
    return ('GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' % path).encode()


def client_hello():
    """The first bytes a TLS client sends."""
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing, server_hostname='localhost')
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


class Conn:
    """One flood connection, non-blocking, watched by a selector."""

    def __init__(self, sel, port, source, payload=b''):
        self.opened = time.monotonic()
        self.payload, self.sent, self.data = payload, 0, b''
        self.connected = self.closed = None     # times
        self.reset = self.ours = False
        self.sock = socket.socket()
        self.sock.setblocking(False)
        self.sock.bind((source, 0))
        self.sock.connect_ex(('127.0.0.1', port))
        self.sel = sel
        sel.register(self.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, self)

    def on_event(self, mask):
        now = time.monotonic()
        if self.connected is None and mask & selectors.EVENT_WRITE:
            if self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                return self.finish(now, reset=True)
            self.connected = now
            self.sel.modify(self.sock, selectors.EVENT_READ, self)
        if mask & selectors.EVENT_READ:
            try:
                part = self.sock.recv(65536)
            except OSError:
                return self.finish(now, reset=True)
            if not part:
                return self.finish(now)
            self.data += part

    def send_byte(self):
        if self.closed is not None or self.connected is None or self.sent >= len(self.payload):
            return
        try:
            self.sent += self.sock.send(self.payload[self.sent:self.sent + 1])
        except OSError:
            self.finish(time.monotonic(), reset=True)

    def finish(self, now, reset=False):
        if self.closed is None:
            self.closed, self.reset = now, reset
            self.sel.unregister(self.sock)
            self.sock.close()

    def close(self):
        if self.closed is None:
            self.ours = True
        self.finish(time.monotonic())

    def outcome(self):
        if self.data.startswith(b'HTTP/1.1 503'):
            return '503'
        if self.data.startswith(b'HTTP/'):
            return self.data[9:12].decode('latin-1')
        if self.connected is None:
            return 'not connected'
        if self.closed is None or self.ours:
            return 'open'
        return 'reset' if self.reset else 'closed'


def pump(sel, seconds, until=None):
    end = time.monotonic() + seconds
    while time.monotonic() < end and not (until and until()):
        for key, mask in sel.select(max(0.0, min(0.1, end - time.monotonic()))):
            key.data.on_event(mask)


def tally(conns):
    counts = {}
    for c in conns:
        counts[c.outcome()] = counts.get(c.outcome(), 0) + 1
    return counts


class Probe(threading.Thread):
    """/status.json once a second from one address: (time, latency, status)."""

    def __init__(self, port, source):
        super().__init__(daemon=True)
        self.port, self.source = port, source
        self.results = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            started = time.monotonic()
            status = 'no answer'
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=30,
                                              source_address=(self.source, 0)) as s:
                    s.sendall(request())
                    data = b''
                    while True:
                        part = s.recv(65536)
                        if not part:
                            break
                        data += part
                if data.startswith(b'HTTP/1.1 '):
                    status = data[9:12].decode('latin-1')
            except OSError:
                pass
            self.results.append((started, time.monotonic() - started, status))
            self.stopping.wait(max(0.0, 1.0 - (time.monotonic() - started)))

    def during(self, start, end):
        return [r for r in self.results if start <= r[0] < end]


class Sampler(threading.Thread):
    """The wine process's threads and resident memory, every half second."""

    def __init__(self, linux_pid):
        super().__init__(daemon=True)
        self.pid = linux_pid
        self.samples = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            figures = {}
            try:
                with open('/proc/%s/status' % self.pid) as f:
                    for line in f:
                        key, _, value = line.partition(':')
                        if key in ('Threads', 'VmRSS'):
                            figures[key] = int(value.split()[0])
            except OSError:
                return
            self.samples.append((time.monotonic(), figures.get('Threads'), figures.get('VmRSS')))
            self.stopping.wait(0.5)

    def peak(self, start, end):
        inside = [s for s in self.samples if start <= s[0] <= end]
        if not inside:
            return None, None
        return max(s[1] or 0 for s in inside), max(s[2] or 0 for s in inside)


class Flood:
    def __init__(self, args):
        self.args = args
        self.sc = Scenario(types.SimpleNamespace(build=args.build, folder=args.folder, fresh=True,
                                                 second_run=False, soak=0, service=False, readme=None))
        self.phases = []          # (name, monotonic start, monotonic end, wall start ms, wall end ms)
        self.figures = {}
        self.failures = []
        self.passed = 0

    def check(self, ok, what, detail=''):
        print('flood: %s %s%s' % ('ok    ' if ok else 'FAILED', what, '' if ok or not detail else ': ' + str(detail)),
              flush=True)
        if ok:
            self.passed += 1
        else:
            self.failures.append(what)

    def say(self, text):
        print('flood: ' + text, flush=True)

    def phase(self, name, fn):
        start, wall = time.monotonic(), time.time()
        self.say('%s: started' % name)
        result = fn()
        end = time.monotonic()
        self.phases.append((name, start, end, wall * 1000, time.time() * 1000))
        self.say('%s: %.1f s' % (name, end - start))
        return result

    # -- the floods ---------------------------------------------------------------

    @staticmethod
    def dribble(conns, sel, seconds):
        """A byte of each one's request every SLOW_EVERY seconds, until the
        agent closed them all or the time is up; then ours are closed."""
        started = next_byte = time.monotonic()
        while time.monotonic() - started < seconds and any(c.closed is None for c in conns):
            if time.monotonic() >= next_byte:
                for c in conns:
                    c.send_byte()
                next_byte += SLOW_EVERY
            pump(sel, min(0.5, max(0.0, next_byte - time.monotonic())))
        for c in conns:
            c.close()
        return conns

    def slow(self):
        sel = selectors.DefaultSelector()
        hello = client_hello()
        conns = [Conn(sel, self.sc.https, FLOODER, hello) if i < SLOW_TLS else Conn(sel, self.sc.http, FLOODER, request())
                 for i in range(SLOW_CLIENTS)]
        return self.dribble(conns, sel, SLOW_FOR)

    def many(self):
        sel = selectors.DefaultSelector()
        conns = [Conn(sel, self.sc.http, FLOODER, request()) for _ in range(MANY)]
        return self.dribble(conns, sel, MANY_FOR)

    def spread(self, limits):
        """Silent connections from several addresses, each within its
        address's cap, together past the cap on all clients."""
        sel = selectors.DefaultSelector()
        per = limits['maxPerAddress']
        conns = []
        # One at a time, and each trickling its request, so that the system's
        # queue of connections the agent has yet to take (10 long) never
        # overflows: all are taken well within the first one's deadline.
        for i in range(SPREAD_ADDRESSES * per):
            conns.append(Conn(sel, self.sc.http, '127.0.1.%d' % (1 + i // per), request()))
            pump(sel, 0.05)
            conns[-1].send_byte()
        return self.dribble(conns, sel, limits['requestSeconds'] + 3)

    def late(self):
        sel = selectors.DefaultSelector()
        return self.dribble([Conn(sel, self.sc.http, '127.0.0.3', request()) for _ in range(LATE_CLIENTS)], sel, LATE_FOR)

    # -- the run --------------------------------------------------------------------

    def run(self):
        sc = self.sc
        sc.install()
        sc.start_session()
        sc.set_ups(ONLINE)
        sc.snmp_port = free_port(socket.SOCK_DGRAM)
        sc.http, sc.https = free_port(), free_port()
        snmpd = None
        code = None
        with SerialLink(sc.wine_dir, sc.peers, ('com5',), sc.state_file):
            try:
                snmpd = start_snmpd(sc.peers, sc.snmp_port, ['rocommunity %s 127.0.0.1' % COMMUNITY], 'kx4 flood')
                os.environ['KX4_AGENT_SCENARIO'] = str(os.getpid())
                scenario.RUN_FOR = RUN_FOR      # start_agent's time limit
                sc.start_agent(['--run-for=%d' % RUN_FOR], 'agent-output.txt')
                if sc.wait_for('the agent is ready', lambda st: st['agent']['ready'] and st['ups']['link'] == 'ok' and
                               st['snmp']['status'] == 'ok', 60):
                    self.floods()
                code = sc.wait_agent(RUN_FOR + 60)
            finally:
                if sc.agent:
                    stop(sc.agent)
                stop(snmpd)
        self.check(code == 0, 'agent.exe ended with exit code 0', code)
        out = sc.output()
        self.check('thread failures     0' in out, 'no thread of the agent failed',
                   [l for l in out.splitlines() if 'thread' in l][:3])
        self.after_run()

    def floods(self):
        sc = self.sc
        st = sc.status()
        sc.pid = st['agent']['pid']
        limits = dict(DEFAULT_LIMITS, **(st.get('web') or {}).get('limits', {}))
        self.limits = limits
        self.say('agent pid %d; its limits: %s' % (sc.pid, json.dumps(st.get('web', {}).get('limits', 'none shown'))))
        linux = sc.linux_process()
        sampler = Sampler(linux)
        probes = {'other': Probe(sc.http, OTHER), 'flooder': Probe(sc.http, FLOODER)}
        sampler.start()
        time.sleep(2)
        quiet_start = time.monotonic()
        for p in probes.values():
            p.start()
        time.sleep(4)
        self.phases.append(('quiet', quiet_start, time.monotonic(), (time.time() - 4) * 1000, time.time() * 1000))
        self.windows = {'quiet': sc.sample('quiet')}

        slow = self.phase('slow', self.slow)
        self.windows['slow'] = sc.sample('after slow')
        time.sleep(limits['requestSeconds'] + 1)
        many = self.phase('many', self.many)
        self.windows['many'] = sc.sample('after many')
        time.sleep(limits['requestSeconds'] + 1)
        spread_conns = self.phase('spread', lambda: self.spread(limits))
        time.sleep(limits['requestSeconds'] + 1)
        late = self.phase('late', self.late)
        after_start = time.monotonic()
        time.sleep(4)
        for p in probes.values():
            p.stopping.set()
        sampler.stopping.set()
        for p in probes.values():
            p.join(35)
        self.phases.append(('after', after_start, time.monotonic(), (time.time() - 4) * 1000, time.time() * 1000))
        self.windows['after'] = sc.sample('after')

        # -- checks on what the clients saw
        deadline = limits['requestSeconds'] + 1.5
        longest = max([((c.closed or time.monotonic()) - (c.connected or c.opened)) for c in late] or [0])
        self.figures['late'] = {'outcomes': tally(late), 'longest open s': round(longest, 1)}
        self.check(all(c.closed is not None and not c.ours and c.connected is not None and
                       c.closed - c.connected <= deadline for c in late),
                   'each of %d clients sending a byte every %d s was closed by its deadline (%.1f s): the longest '
                   'open %.1f s' % (LATE_CLIENTS, SLOW_EVERY, deadline, longest), tally(late))
        for name, conns in (('slow', slow), ('many', many), ('spread', spread_conns)):
            self.figures[name] = {'outcomes': tally(conns)}
            self.say('%s: what the clients got: %s' % (name, tally(conns)))
        self.check(tally(slow).get('503', 0) > 0 and tally(many).get('503', 0) > 0,
                   'clients from one address past its cap were answered 503 (slow: %d, many: %d)'
                   % (tally(slow).get('503', 0), tally(many).get('503', 0)))
        self.check(tally(spread_conns).get('503', 0) > 0,
                   'past the cap on all clients (%d addresses x %d): %d answered 503'
                   % (SPREAD_ADDRESSES, limits['maxPerAddress'], tally(spread_conns).get('503', 0)), tally(spread_conns))

        bound = limits['maxClients'] + limits['maxRefusing'] + 16
        for name in ('slow', 'many', 'spread'):
            start, end = self.window(name)
            threads, rss = sampler.peak(start, end + limits['requestSeconds'] + 1)
            quiet_threads, quiet_rss = sampler.peak(*self.window('quiet'))
            self.figures.setdefault(name, {}).update({'threads': threads, 'rss KiB': rss})
            self.check(threads is not None and threads <= quiet_threads + bound,
                       '%s: the agent\'s threads stay within its caps: %s (quiet: %s)' % (name, threads, quiet_threads))
        self.figures['quiet'] = dict(zip(('threads', 'rss KiB'), sampler.peak(*self.window('quiet'))))

        for who, probe in probes.items():
            for name in ('quiet', 'slow', 'many', 'spread', 'late', 'after'):
                start, end = self.window(name)
                got = probe.during(start, end)
                statuses = {}
                for r in got:
                    statuses[r[2]] = statuses.get(r[2], 0) + 1
                worst = max([r[1] for r in got] or [0])
                mean = sum(r[1] for r in got) / len(got) if got else 0
                self.figures.setdefault(name, {})['status.json from %s' % who] = {
                    'answers': statuses, 'mean s': round(mean, 2), 'worst s': round(worst, 2)}
                if name in ('slow', 'many') and who == 'other':
                    self.check(got and set(statuses) == {'200'},
                               '%s: every /status.json from another address answered 200: %s' % (name, statuses))
                elif name in ('slow', 'many'):
                    self.check(got and worst <= deadline, '%s: every /status.json from the flooding address '
                               'answered or closed within the deadline: %s, the slowest in %.1f s' % (name, statuses, worst))
        after = probes['other'].during(*self.window('after'))
        self.check(after and all(r[2] == '200' for r in after), 'after the floods /status.json answers 200')

    def window(self, name):
        for p in self.phases:
            if p[0] == name:
                return p[1], p[2]
        raise KeyError(name)

    def wall(self, name):
        for p in self.phases:
            if p[0] == name:
                return p[3], p[4]
        raise KeyError(name)

    def after_run(self):
        """From agent.db: the pollers' delay and the lines about the floods."""
        if not self.phases:
            return
        db = sqlite3.connect('file:%s?mode=ro' % os.path.join(self.sc.folder, 'agent.db'), uri=True)
        try:
            run = db.execute('select max(id) from runs').fetchone()[0]
            for name, (start, end) in ((n, self.wall(n)) for n in ('quiet', 'slow', 'many', 'spread', 'late')):
                end += self.limits['requestSeconds'] * 1000 + 1000
                for table, period in (('ups_readings', UPS_POLL), ('snmp_readings', SNMP_POLL)):
                    times = [t for (t,) in db.execute('select time from %s where run = ? and time between ? and ? '
                                                      'order by time' % table, (run, start - period * 1000, end))]
                    gaps = [(b - a) / 1000 for a, b in zip(times, times[1:])]
                    self.figures.setdefault(name, {})['%s late s' % table.split('_')[0]] = \
                        round(max(gaps) - period, 1) if gaps else None
                lines = db.execute("select count(*) from events where run = ? and kind = 'web' and time between ? and ?",
                                   (run, start, end)).fetchone()[0]
                self.figures[name]['log lines'] = lines
                if name != 'quiet':
                    self.check(lines <= LOG_LINES_PER_FLOOD, '%s: %d lines in the log about it (at most %d)'
                               % (name, lines, LOG_LINES_PER_FLOOD))
        finally:
            db.close()

    def report(self):
        rows = [('agent threads (peak)', lambda f: f.get('threads')),
                ('resident KiB (peak)', lambda f: f.get('rss KiB')),
                ('UPS poll late s', lambda f: f.get('ups late s')),
                ('SNMP poll late s', lambda f: f.get('snmp late s')),
                ('log lines', lambda f: f.get('log lines'))]
        for who in ('other', 'flooder'):
            key = 'status.json from %s' % who
            rows.append(('status.json %s mean s' % who, lambda f, k=key: f.get(k, {}).get('mean s')))
            rows.append(('status.json %s worst s' % who, lambda f, k=key: f.get(k, {}).get('worst s')))
            rows.append(('status.json %s answers' % who,
                         lambda f, k=key: ','.join('%s:%d' % (a.replace('no answer', 'none'), n)
                                                   for a, n in sorted(f.get(k, {}).get('answers', {}).items()))))
        names = ('quiet', 'slow', 'many', 'spread', 'late', 'after')
        print('\nflood: figures')
        print('    %-30s' % '' + ''.join('%20s' % n for n in names))
        for label, get in rows:
            cells = []
            for n in names:
                v = get(self.figures.get(n, {}))
                cells.append('%20s' % ('-' if v in (None, '') else v))
            print('    %-30s' % label + ''.join(cells))
        for n in names:
            w = self.windows.get(n) if hasattr(self, 'windows') else None
            if w:
                print('    private KiB %-18s %s' % (n, w.get('private', -1024) // 1024))
        if self.args.json:
            with open(self.args.json, 'w') as f:
                json.dump({'figures': self.figures, 'windows': getattr(self, 'windows', {}),
                           'failures': self.failures}, f, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', required=True)
    parser.add_argument('--folder')
    parser.add_argument('--json')
    args = parser.parse_args()
    args.folder = args.folder or os.path.join(os.path.realpath(args.build), 'flood')
    flood = Flood(args)
    try:
        flood.run()
    finally:
        flood.report()
    if flood.failures:
        print('\nflood: %d checks FAILED: %s' % (len(flood.failures), '; '.join(flood.failures)))
        return 1
    print('\nflood: all %d checks passed' % flood.passed)
    return 0


if __name__ == '__main__':
    sys.exit(main())
