#!/usr/bin/env python3
"""Runs a command beside real network peers on 127.0.0.1, and lets the
script under test drive them.

    run_socket.py [--timeout SECS] [--md-example FILE.md] -- COMMAND...

Before COMMAND starts, this makes a work folder with an RSA key
(key.pem), the same key under the pass phrase "secret" (key-secret.pem)
and a certificate for it (cert.pem, subject /CN=localhost/O=kx4 test), and
starts a control server. COMMAND gets in its environment:

    KX4_SOCKET_CONTROL   the control server's port on 127.0.0.1
    KX4_SOCKET_DIR       the work folder, as wine sees it (Z:\\...)
    SERVER_KEY           its key.pem, as wine sees it (for the docs example)
    EXAMPLE_PORT         a free port (for the docs example)

The script sends the control server one JSON request per connection, one
line, and reads one JSON line back (strings are bytes, one character per
byte, both ways). Requests ({"cmd": ...}):

    free_port                     {"port"}: a TCP and UDP port nobody uses
    run argv [input] [wait]       runs a native program (curl, openssl);
                                  wait: {"rc","out","err"}, else {"id"}
    result id                     waits for a run: {"rc","out","err"}
    s_server args                 openssl s_server with cert.pem/key.pem and
                                  args on a free port, once listening: {"port","id"}
    tcp_echo                      a Python TCP server echoing every byte: {"port"}
    tcp_silent                    a Python TCP server that accepts and says nothing: {"port"}
    tcp_client port data [shut]   a Python client in the background: connects,
                                  sends data (and shuts its sending side down
                                  when shut), reads to the end: {"id"}; its
                                  result's "out" is what it read
    tcp_abuse port how            a broken client, in the background: "garbage"
                                  (random bytes), "reset" (half a ClientHello,
                                  then a reset), "half" (half a record, then a
                                  close): {"id"}
    tls_records count size        a Python TLS server (cert.pem) that sends its one
                                  client `count` records of `size` bytes each
                                  ("0123456789" over and over), one write each:
                                  {"port","id"}; the result comes once all are sent
    tls_client_cert               a Python TLS server (cert.pem) that asks its one
                                  client for a certificate signed by cert.pem:
                                  {"port","id"}; the result's "out" is the
                                  subject's CN of what the client presented, ""
                                  for none ("err" when the handshake failed)
    tls_hold                      a Python TLS server (cert.pem) whose one client's
                                  bytes stay unread until `release`: {"port","id"};
                                  the result's "out" tells what it then read to
                                  the end: "<n> bytes cycling through 0 to 255"
                                  when they were 0, 1, ... 255, 0, 1, ..., else
                                  "<n> bytes"
    release id                    lets a tls_hold server read: {}
    udp_echo                      a Python UDP peer answering each datagram
                                  with the same bytes: {"port"}
    udp_listen                    a Python UDP socket that keeps what it gets: {"port","id"}
    udp_received id               {"data": [datagrams so far]}
    browse url trust              headless Chromium (Debian's chromium) loads url, with
                                  the certificate file `trust` (in the work folder)
                                  as the only one it trusts beyond its own, in
                                  the background: {"id"}; its result's "out"
                                  is the page's DOM,
                                  "err" names any net error (ERR_CERT_...)
    proc_stats                    resident memory (kB) and open descriptors of
                                  the wine process that runs the script, and the
                                  descriptors of the prefix's wineserver

Everything started is stopped when COMMAND ends. The exit code is
COMMAND's. With --md-example, the first ```js block after "## Example" in
FILE.md replaces the argument @EXAMPLE@ in COMMAND."""
import argparse
import json
import os
import random
import re
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'thirdparty'))
from common import free_port, stop, windows_path, wine_process_stats, write_docs_example  # noqa: E402

OPENSSL = 'openssl'


class Peers:
    def __init__(self, work):
        self.work = work
        self.lock = threading.Lock()
        self.runs = {}       # id -> (thread, result dict)
        self.procs = []
        self.sockets = []
        self.received = {}   # udp_listen id -> [bytes]
        self.held = {}       # tls_hold id -> threading.Event
        self.next_id = 1
        self.script_port = None

    def new_id(self):
        with self.lock:
            i = self.next_id
            self.next_id += 1
            return i

    def background(self, fn):
        i = self.new_id()
        result = {}

        def body():
            try:
                result.update(fn())
            except Exception as e:  # reported to the script
                result.update(rc=-1, out='', err='%s: %s' % (type(e).__name__, e))
        t = threading.Thread(target=body, daemon=True)
        t.start()
        self.runs[i] = (t, result)
        return i

    def run(self, argv, data=None):
        p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             cwd=self.work)
        self.procs.append(p)
        out, err = p.communicate(data.encode('latin-1') if data is not None else b'', timeout=120)
        return {'rc': p.returncode, 'out': out.decode('latin-1'), 'err': err.decode('latin-1')}

    def browse(self, url, trust):
        # A home of its own: Chromium trusts what its NSS database holds, and
        # "P,," trusts the certificate as the server's own (a self-signed
        # server certificate is not a CA).
        home = tempfile.mkdtemp(prefix='browser-', dir=self.work)
        nssdb = 'sql:' + os.path.join(home, '.pki', 'nssdb')
        os.makedirs(os.path.join(home, '.pki', 'nssdb'))
        subprocess.run(['certutil', '-d', nssdb, '-N', '--empty-password'], check=True, capture_output=True)
        subprocess.run(['certutil', '-d', nssdb, '-A', '-t', 'P,,', '-n', 'kx4', '-i', os.path.join(self.work, trust)],
                       check=True, capture_output=True)
        p = subprocess.run(['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
                            '--user-data-dir=' + os.path.join(home, 'profile'), '--dump-dom', url],
                           capture_output=True, timeout=100, env=dict(os.environ, HOME=home))
        err = ' '.join(sorted(set(re.findall(r'ERR_[A-Z_]+', p.stderr.decode('latin-1')))))
        return {'rc': p.returncode, 'out': p.stdout.decode('latin-1'), 'err': err}

    def s_server(self, args):
        port = free_port()
        log_path = os.path.join(self.work, 's_server-%d.log' % port)
        log = open(log_path, 'w')
        proc = subprocess.Popen([OPENSSL, 's_server', '-accept', '127.0.0.1:%d' % port,
                                 '-cert', os.path.join(self.work, 'cert.pem'),
                                 '-key', os.path.join(self.work, 'key.pem')] + args,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(proc)
        end = time.monotonic() + 10
        while 'ACCEPT' not in open(log_path).read():
            if proc.poll() is not None or time.monotonic() > end:
                raise RuntimeError('s_server did not start: ' + open(log_path).read())
            time.sleep(0.02)

        def wait():
            try:
                proc.wait(120)
            except subprocess.TimeoutExpired:
                stop(proc)
            return {'rc': proc.returncode, 'out': open(log_path, encoding='latin-1').read(), 'err': ''}
        return {'port': port, 'id': self.background(wait)}

    def listener(self, kind, serve):
        s = socket.socket(socket.AF_INET, kind)
        s.bind(('127.0.0.1', 0))
        if kind == socket.SOCK_STREAM:
            s.listen(16)
        self.sockets.append(s)
        threading.Thread(target=serve, args=(s,), daemon=True).start()
        return s.getsockname()[1]

    def tcp_echo(self):
        def serve(s):
            while True:
                try:
                    c, _ = s.accept()
                except OSError:
                    return
                threading.Thread(target=echo, args=(c,), daemon=True).start()

        def echo(c):
            with c:
                try:
                    while True:
                        d = c.recv(65536)
                        if not d:
                            return
                        c.sendall(d)
                except OSError:
                    pass
        return {'port': self.listener(socket.SOCK_STREAM, serve)}

    def tcp_silent(self):
        held = []

        def serve(s):
            while True:
                try:
                    held.append(s.accept()[0])
                except OSError:
                    return
        return {'port': self.listener(socket.SOCK_STREAM, serve)}

    @staticmethod
    def connect(port):
        end = time.monotonic() + 20
        while True:
            try:
                return socket.create_connection(('127.0.0.1', port), timeout=60)
            except ConnectionRefusedError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)

    def tcp_client(self, port, data, shut):
        def go():
            with self.connect(port) as c:
                c.sendall(data.encode('latin-1'))
                if shut:
                    c.shutdown(socket.SHUT_WR)
                got = b''
                while True:
                    d = c.recv(65536)
                    if not d:
                        break
                    got += d
            return {'rc': 0, 'out': got.decode('latin-1'), 'err': ''}
        return {'id': self.background(go)}

    def tcp_abuse(self, port, how):
        def go():
            c = self.connect(port)
            try:
                if how == 'garbage':
                    c.sendall(bytes(random.getrandbits(8) for _ in range(4096)))
                elif how == 'reset':
                    # A TLS record header announcing 512 bytes of ClientHello, and 20 of them.
                    c.sendall(b'\x16\x03\x01\x02\x00' + b'\x01' * 20)
                    time.sleep(0.2)
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\x01\x00\x00\x00\x00\x00\x00\x00')
                elif how == 'half':
                    c.sendall(b'\x16\x03\x01\x02\x00' + b'\x01' * 20)
                    time.sleep(0.2)
                got = b''
                if how == 'garbage':
                    c.settimeout(10)
                    try:
                        while True:
                            d = c.recv(65536)
                            if not d:
                                break
                            got += d
                    except OSError:
                        pass
            finally:
                c.close()
            return {'rc': 0, 'out': got.decode('latin-1'), 'err': ''}
        return {'id': self.background(go)}

    def tls_records(self, count, size):
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(os.path.join(self.work, 'cert.pem'), os.path.join(self.work, 'key.pem'))
        s = socket.socket()
        s.bind(('127.0.0.1', 0))
        s.listen(1)
        self.sockets.append(s)
        record = (b'0123456789' * (size // 10 + 1))[:size]

        def go():
            c, _ = s.accept()
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # each record leaves at once
            c = tls.wrap_socket(c, server_side=True)
            self.sockets.append(c)  # open until the end: the client reads at leisure
            for _ in range(count):
                c.sendall(record)
            return {'rc': 0, 'out': '', 'err': ''}
        return {'port': s.getsockname()[1], 'id': self.background(go)}

    def tls_server(self, serve, context=None, receive_buffer=0):
        """A Python TLS server for one client, on cert.pem: serve(tls socket)
        gives the result."""
        tls = context or ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(os.path.join(self.work, 'cert.pem'), os.path.join(self.work, 'key.pem'))
        s = socket.socket()
        if receive_buffer:  # set before listen: the client's socket takes it, and no autotuning
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.bind(('127.0.0.1', 0))
        s.listen(1)
        self.sockets.append(s)

        def go():
            c, _ = s.accept()
            self.sockets.append(c)
            try:
                c = tls.wrap_socket(c, server_side=True)
            except (OSError, ssl.SSLError) as e:
                return {'rc': 1, 'out': '', 'err': str(e)}
            self.sockets.append(c)
            return serve(c)
        return {'port': s.getsockname()[1], 'id': self.background(go)}

    def tls_client_cert(self):
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.verify_mode = ssl.CERT_OPTIONAL
        tls.load_verify_locations(os.path.join(self.work, 'cert.pem'))

        def serve(c):
            cert = c.getpeercert() or {}
            cn = [v for rdn in cert.get('subject', ()) for k, v in rdn if k == 'commonName']
            return {'rc': 0, 'out': cn[0] if cn else '', 'err': ''}
        return self.tls_server(serve, tls)

    def tls_hold(self):
        release = threading.Event()

        def serve(c):
            release.wait(120)
            got, ended = [], ''
            try:
                while True:
                    d = c.recv(1 << 20)
                    if not d:
                        break
                    got.append(d)
            except (OSError, ssl.SSLError) as e:
                ended = str(e)
            data = b''.join(got)
            cycle = (bytes(range(256)) * (len(data) // 256 + 1))[:len(data)]
            return {'rc': 0, 'out': '%d bytes%s' % (len(data), ' cycling through 0 to 255' if data == cycle else ''),
                    'err': ended}
        answer = self.tls_server(serve, receive_buffer=65536)
        self.held[answer['id']] = release
        return answer

    def udp_echo(self):
        def serve(s):
            while True:
                try:
                    d, addr = s.recvfrom(65535)
                    s.sendto(d, addr)
                except OSError:
                    return
        return {'port': self.listener(socket.SOCK_DGRAM, serve)}

    def udp_listen(self):
        i = self.new_id()
        got = self.received[i] = []

        def serve(s):
            while True:
                try:
                    got.append(s.recvfrom(65535)[0])
                except OSError:
                    return
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(('', 0))  # every address, so that a broadcast can arrive too
        self.sockets.append(s)
        threading.Thread(target=serve, args=(s,), daemon=True).start()
        return {'port': s.getsockname()[1], 'id': i}

    def proc_stats(self):
        """The wine process whose environment carries this run's control port."""
        return wine_process_stats(('KX4_SOCKET_CONTROL=%d' % self.script_port).encode())

    def handle(self, req):
        cmd = req['cmd']
        if cmd == 'free_port':
            return {'port': free_port()}
        if cmd == 'run':
            if req.get('wait'):
                return self.run(req['argv'], req.get('input'))
            return {'id': self.background(lambda: self.run(req['argv'], req.get('input')))}
        if cmd == 'result':
            t, result = self.runs[req['id']]
            t.join(150)
            return result
        if cmd == 's_server':
            return self.s_server(req.get('args', []))
        if cmd == 'tcp_echo':
            return self.tcp_echo()
        if cmd == 'tcp_silent':
            return self.tcp_silent()
        if cmd == 'tcp_client':
            return self.tcp_client(req['port'], req.get('data', ''), req.get('shut', False))
        if cmd == 'tcp_abuse':
            return self.tcp_abuse(req['port'], req['how'])
        if cmd == 'tls_records':
            return self.tls_records(req['count'], req['size'])
        if cmd == 'tls_client_cert':
            return self.tls_client_cert()
        if cmd == 'tls_hold':
            return self.tls_hold()
        if cmd == 'release':
            self.held[req['id']].set()
            return {}
        if cmd == 'udp_echo':
            return self.udp_echo()
        if cmd == 'udp_listen':
            return self.udp_listen()
        if cmd == 'udp_received':
            return {'data': [d.decode('latin-1') for d in self.received[req['id']]]}
        if cmd == 'browse':
            return {'id': self.background(lambda: self.browse(req['url'], req['trust']))}
        if cmd == 'proc_stats':
            return self.proc_stats()
        raise ValueError('unknown command %r' % cmd)

    def close(self):
        for s in self.sockets:
            s.close()
        for p in self.procs:
            stop(p)


def control_server(peers):
    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            line = self.rfile.readline().decode('latin-1')
            try:
                answer = peers.handle(json.loads(line))
            except Exception as e:
                answer = {'error': '%s: %s' % (type(e).__name__, e)}
            self.wfile.write((json.dumps(answer) + '\n').encode('ascii'))

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True
    server = Server(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def make_keys(work):
    def run(*argv):
        subprocess.run(argv, check=True, capture_output=True, cwd=work)
    run(OPENSSL, 'genrsa', '-out', 'key.pem', '2048')
    run(OPENSSL, 'rsa', '-in', 'key.pem', '-aes128', '-passout', 'pass:secret', '-out', 'key-secret.pem')
    run(OPENSSL, 'req', '-x509', '-key', 'key.pem', '-out', 'cert.pem', '-days', '2', '-subj',
        '/CN=localhost/O=kx4 test')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--timeout', type=int, default=300)
    parser.add_argument('--md-example')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ['--'] else args.command
    with tempfile.TemporaryDirectory(prefix='socket-', dir=os.getcwd()) as work:
        make_keys(work)
        if args.md_example:
            example = os.path.join(work, 'example.js')
            write_docs_example(args.md_example, example)
            command = [example if a == '@EXAMPLE@' else a for a in command]
        peers = Peers(work)
        server = control_server(peers)
        peers.script_port = server.server_address[1]
        env = dict(os.environ, KX4_SOCKET_CONTROL=str(peers.script_port), KX4_SOCKET_DIR=windows_path(work),
                   SERVER_KEY=windows_path(os.path.join(work, 'key.pem')), EXAMPLE_PORT=str(free_port()))
        try:
            proc = subprocess.Popen(command, env=env)
            try:
                rc = proc.wait(args.timeout)
            except subprocess.TimeoutExpired:
                stop(proc)
                print('run_socket: timed out after %d s' % args.timeout)
                rc = 1
        finally:
            server.shutdown()
            peers.close()
    return rc


if __name__ == '__main__':
    sys.exit(main())
