#!/usr/bin/env python3
"""Runs a command beside the peers of the HTTP client tests on 127.0.0.1.

    client_peers.py [--timeout SECS] -- COMMAND...

Before COMMAND starts, this makes a work folder with keys and certificates
and starts:

  - a Python HTTP/1.1 server (keep-alive) with the handler below, plain
    and over TLS (cert.pem);
  - `openssl s_server -www` (answers HTTP/1.0 and closes) on cert.pem,
    and on other.pem (a certificate for another name);

COMMAND gets in its environment:

    KX4_HTTP_PORT        the plain Python server
    KX4_HTTPS_PORT       the Python server over TLS (cert.pem)
    KX4_SSERVER_PORT     openssl s_server -www on cert.pem
    KX4_SSERVER_OTHER    openssl s_server -www on other.pem
    KX4_CLOSED_PORT      a port nobody listens on
    KX4_HTTP_DIR         the work folder, as wine sees it (cert.pem, other.pem)
    KX4_HTTP_FINGERPRINT cert.pem's SHA-256, as openssl prints it (colons, upper case)

The Python server's paths (every answer but /raw/* has a Content-Length
unless said otherwise):

    /echo                 JSON: method, path, headers, body, port (the
                          client's), conn (this connection's number),
                          nth (requests on this connection so far)
    /chunked              the body "chunk-0 chunk-1 ... chunk-9 " in ten chunks
    /until-close          a body without length, ended by the close
    /bytes?n=N            N bytes cycling through 0 to 255
    /status/N             status N, body "status N" (none for 204, 304)
    /redirect/N           302 to N-1 or ../redirect/N-1 (relative), /redirect/1: /echo
    /abs-redirect?to=URL  302 to URL
    /see-other            303 to /echo
    /moved                301 to /echo
    /temporary            307 to /echo
    /permanent            308 to /echo
    /loop                 302 to /loop
    /slow?ms=N            answers after N ms
    /cookies              two Set-Cookie headers and X-Multi twice
    /drop-next            answers; the next request on this connection is
                          read and the connection closed without answer
    /stats                JSON: connections accepted so far
    /reject-body          413 before reading the body, and a close
    /proc-stats           JSON: rss (kB) and fds of the wine process whose
                          environment carries this run's KX4_HTTP_PORT, and
                          serverFds, the descriptors of the prefix's wineserver
    /raw/bad-status       "HTTP/1.1 abc OK" and a close
    /raw/short-body       Content-Length 100, 10 bytes, close
    /raw/early-hints      103 Early Hints before a 200
"""
import argparse
import json
import os
import re
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'thirdparty'))
from common import free_port, stop, windows_path, wine_process_stats  # noqa: E402

OPENSSL = 'openssl'


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    disable_nagle_algorithm = True  # headers and body leave in two writes
    server_version = 'peer'
    sys_version = ''

    def setup(self):
        super().setup()
        with self.server.lock:
            self.server.connections += 1
            self.conn_no = self.server.connections
        self.nth = 0
        self.drop_next = False

    def log_message(self, *args):
        pass

    def answer(self, status, body=b'', headers=(), length=True):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if length and status not in (204, 304):
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD' and status not in (204, 304):
            self.wfile.write(body)

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def body(self):
        n = int(self.headers.get('Content-Length') or 0)
        return self.rfile.read(n) if n else b''

    def handle_one_request(self):
        # /drop-next: read the next request, then close without an answer.
        if self.drop_next:
            self.raw_requestline = self.rfile.readline(65537)
            while True:
                line = self.rfile.readline(65537)
                if line in (b'\r\n', b'\n', b''):
                    break
            self.close_connection = True
            return
        super().handle_one_request()

    def go(self):
        self.nth += 1
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == '/reject-body':
            # Answers before reading the body, and closes.
            self.close_connection = True
            return self.answer(413, b'too large', [('Connection', 'close')])
        data = self.body()
        if path == '/echo':
            info = {'method': self.command, 'path': self.path, 'headers': {k.lower(): v for k, v in self.headers.items()},
                    'body': data.decode('latin-1'), 'port': self.client_address[1], 'conn': self.conn_no,
                    'nth': self.nth}
            self.answer(200, json.dumps(info).encode(), [('Content-Type', 'application/json')])
        elif path == '/chunked':
            self.send_response(200)
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for i in range(10):
                part = ('chunk-%d ' % i).encode()
                self.wfile.write(b'%x\r\n%s\r\n' % (len(part), part))
                self.wfile.flush()
            self.wfile.write(b'0\r\n\r\n')
        elif path == '/until-close':
            self.send_response(200)
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(b'all of it, until the close')
            self.close_connection = True
        elif path == '/bytes':
            n = int(query.get('n', '256'))
            self.answer(200, (bytes(range(256)) * (n // 256 + 1))[:n])
        elif path.startswith('/status/'):
            n = int(path.split('/')[2])
            self.answer(n, b'status %d' % n)
        elif path.startswith('/redirect/'):
            n = int(path.split('/')[2])
            # Relative Locations of both kinds: "2" and "../redirect/1".
            to = '/echo' if n <= 1 else ('%d' % (n - 1) if n % 2 else '../redirect/%d' % (n - 1))
            self.answer(302, b'', [('Location', to)])
        elif path == '/abs-redirect':
            self.answer(302, b'', [('Location', query['to'])])
        elif path == '/see-other':
            self.answer(303, b'', [('Location', '/echo')])
        elif path == '/moved':
            self.answer(301, b'', [('Location', '/echo')])
        elif path == '/temporary':
            self.answer(307, b'', [('Location', '/echo')])
        elif path == '/permanent':
            self.answer(308, b'', [('Location', '/echo?from=308')])
        elif path == '/loop':
            self.answer(302, b'', [('Location', '/loop')])
        elif path == '/slow':
            time.sleep(int(query.get('ms', '1000')) / 1000)
            self.answer(200, b'slow')
        elif path == '/cookies':
            self.answer(200, b'cookies', [('Set-Cookie', 'a=1; Path=/'), ('Set-Cookie', 'b=2'),
                                          ('X-Multi', 'one'), ('X-Multi', 'two')])
        elif path == '/drop-next':
            self.answer(200, b'armed')
            self.drop_next = True
        elif path == '/proc-stats':
            self.answer(200, json.dumps(proc_stats(self.server.server_address[1])).encode())
        elif path == '/stats':
            self.answer(200, json.dumps({'connections': self.server.connections}).encode())
        elif path == '/raw/bad-status':
            self.raw(b'HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n')
        elif path == '/raw/short-body':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789')
        elif path == '/raw/early-hints':
            self.raw(b'HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n'
                     b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal')
        else:
            self.answer(404, b'not found')

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = go


def proc_stats(port):
    return wine_process_stats(('KX4_HTTP_PORT=%d' % port).encode())


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256  # bursts of a hundred connections

    def __init__(self, tls=None):
        super().__init__(('127.0.0.1', 0), Handler)
        self.lock = threading.Lock()
        self.connections = 0
        if tls:
            self.socket = tls.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        pass  # clients that go away (time-out cases) are expected

    def finish_request(self, request, client_address):
        if isinstance(request, ssl.SSLSocket):
            try:
                request.do_handshake()
            except (OSError, ssl.SSLError):
                return
        super().finish_request(request, client_address)


def make_keys(work):
    def run(*argv):
        subprocess.run(argv, check=True, capture_output=True, cwd=work)
    for name, cn, san in (('cert', 'localhost', 'DNS:localhost,IP:127.0.0.1'), ('other', 'other.example', 'DNS:other.example')):
        run(OPENSSL, 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', name + '-key.pem', '-out', name + '.pem',
            '-days', '2', '-subj', '/CN=%s/O=kx4 test' % cn, '-addext', 'subjectAltName=' + san)
    out = subprocess.run([OPENSSL, 'x509', '-in', 'cert.pem', '-noout', '-fingerprint', '-sha256'], check=True,
                         capture_output=True, text=True, cwd=work).stdout
    return out.strip().split('=', 1)[1]


def s_server(work, name, procs):
    port = free_port()
    log_path = os.path.join(work, 's_server-%s.log' % name)
    proc = subprocess.Popen([OPENSSL, 's_server', '-www', '-accept', '127.0.0.1:%d' % port,
                             '-cert', os.path.join(work, name + '.pem'), '-key', os.path.join(work, name + '-key.pem')],
                            stdin=subprocess.DEVNULL, stdout=open(log_path, 'w'), stderr=subprocess.STDOUT)
    procs.append(proc)
    end = time.monotonic() + 10
    while 'ACCEPT' not in open(log_path).read():
        if proc.poll() is not None or time.monotonic() > end:
            raise RuntimeError('s_server did not start: ' + open(log_path).read())
        time.sleep(0.02)
    return port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--timeout', type=int, default=300)
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ['--'] else args.command
    procs, servers = [], []
    with tempfile.TemporaryDirectory(prefix='http-client-', dir=os.getcwd()) as work:
        fingerprint = make_keys(work)
        plain = Server()
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(os.path.join(work, 'cert.pem'), os.path.join(work, 'cert-key.pem'))
        secure = Server(tls)
        for s in (plain, secure):
            servers.append(s)
            threading.Thread(target=s.serve_forever, daemon=True).start()
        try:
            env = dict(os.environ, KX4_HTTP_PORT=str(plain.server_address[1]),
                       KX4_HTTPS_PORT=str(secure.server_address[1]),
                       KX4_SSERVER_PORT=str(s_server(work, 'cert', procs)),
                       KX4_SSERVER_OTHER=str(s_server(work, 'other', procs)),
                       KX4_CLOSED_PORT=str(free_port()), KX4_HTTP_DIR=windows_path(work),
                       KX4_HTTP_FINGERPRINT=fingerprint)
            proc = subprocess.Popen(command, env=env)
            try:
                rc = proc.wait(args.timeout)
            except subprocess.TimeoutExpired:
                stop(proc)
                print('client_peers: timed out after %d s' % args.timeout)
                rc = 1
        finally:
            for s in servers:
                s.shutdown()
                s.server_close()
            for p in procs:
                stop(p)
    return rc


if __name__ == '__main__':
    sys.exit(main())
