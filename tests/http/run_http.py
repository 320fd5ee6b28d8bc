#!/usr/bin/env python3
"""The HTTP server of kx4net.dll against real clients on 127.0.0.1: curl,
Python's http.client and raw sockets.

    run_http.py [--only NAME...] -- COMMAND...

COMMAND runs tests/http/server.js under wine (kx4test.exe); it gets
KX4_HTTP_DIR, a work folder as wine sees it. The script prints
"PORT <name> <port>" per server and then "READY"; this runs the table of
cases below, prints "ok"/"FAIL" per case, ends the script with GET /quit
and checks that it exited with 0 and reported the handler's errors. Exit
code 0 when everything passed."""
import argparse
import email.utils
import http.client
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'thirdparty'))
from common import windows_path  # noqa: E402

PORTS = {}
WORK = None


def curl(*args, timeout=20):
    p = subprocess.run(['curl', '-s', '-S', '--max-time', str(timeout)] + list(args),
                       capture_output=True, timeout=timeout + 10)
    return p.returncode, p.stdout, p.stderr.decode('latin-1')


def url(name, path):
    return 'http://127.0.0.1:%d%s' % (PORTS[name], path)


def raw(name, data, wait=None, timeout=10, pause=None):
    """Sends data (a list of parts: sent apart, `pause` seconds between
    them) on a new connection and reads until the server closes it or
    `wait` (a byte string) has arrived. Everything read."""
    s = socket.create_connection(('127.0.0.1', PORTS[name]), timeout=timeout)
    try:
        parts = data if isinstance(data, list) else [data]
        for i, part in enumerate(parts):
            if i and pause:
                time.sleep(pause)
            s.sendall(part)
        got = b''
        end = time.time() + timeout
        while time.time() < end:
            if wait is not None and wait in got:
                break
            try:
                d = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not d:
                break
            got += d
        return got
    finally:
        s.close()


def status_of(answer):
    m = re.match(rb'HTTP/1\.[01] (\d{3})', answer)
    return int(m.group(1)) if m else None


def responses(data):
    """Splits a stream of answers with Content-Length bodies: [(status, headers, body)]."""
    out = []
    while data:
        head, sep, rest = data.partition(b'\r\n\r\n')
        if not sep:
            break
        lines = head.split(b'\r\n')
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(b':')
            headers[k.strip().lower().decode()] = v.strip().decode()
        n = int(headers.get('content-length', '0'))
        out.append((status, headers, rest[:n]))
        data = rest[n:]
    return out


def expect(cond, detail):
    if not cond:
        raise AssertionError(detail)


# ---- The cases ------------------------------------------------------------------

def case_get():
    rc, out, err = curl(url('main', '/echo?x=1&y=a+b%21&x=2&flag'))
    expect(rc == 0, err)
    j = json.loads(out)
    expect(j['method'] == 'GET' and j['path'] == '/echo', j)
    expect(j['query'] == {'x': '2', 'y': 'a b!', 'flag': ''}, j['query'])
    expect(j['url'] == '/echo?x=1&y=a+b%21&x=2&flag', j['url'])
    expect(j['httpVersion'] == '1.1' and j['remoteAddress'] == '127.0.0.1' and j['secure'] is False, j)
    expect(j['headers'].get('user-agent', '').startswith('curl/'), j['headers'])


def case_post_body():
    body = bytes(range(256)) * 40
    c = http.client.HTTPConnection('127.0.0.1', PORTS['main'], timeout=10)
    c.request('POST', '/body', body=body, headers={'Content-Type': 'application/octet-stream'})
    r = c.getresponse()
    got = r.read()
    expect(r.status == 200 and got == body, (r.status, len(got)))
    expect(r.getheader('Content-Length') == str(len(body)), r.getheaders())


def case_repeated_headers():
    c = http.client.HTTPConnection('127.0.0.1', PORTS['main'], timeout=10)
    c.putrequest('GET', '/cookies')
    c.putheader('X-Many', 'a')
    c.putheader('X-Many', 'b')
    c.endheaders()
    r = c.getresponse()
    expect(r.read() == b'a, b', 'joined')
    expect(r.msg.get_all('Set-Cookie') == ['a=1', 'b=2'], r.getheaders())


def case_absolute_and_upgrade():
    rs = responses(raw('main', b'GET http://example.org/echo?a=1 HTTP/1.1\r\nHost: example.org\r\n\r\n', wait=b'}'))
    j = json.loads(rs[0][2])
    expect(j['path'] == '/echo' and j['url'] == 'http://example.org/echo?a=1', j)
    got = raw('main', b'GET /echo HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n')
    rs = responses(got)  # read until closed: no upgrade, the connection ends after the answer
    expect(len(rs) == 1 and rs[0][0] == 200 and rs[0][1]['connection'] == 'close', got[:300])


def case_keep_alive():
    c = http.client.HTTPConnection('127.0.0.1', PORTS['main'], timeout=10)
    ports = set()
    for i in range(5):
        c.request('GET', '/echo?i=%d' % i)
        r = c.getresponse()
        j = json.loads(r.read())
        expect(r.getheader('Connection') == 'keep-alive', r.getheaders())
        ports.add(j['remotePort'])
    expect(len(ports) == 1, 'one connection for five requests: %s' % ports)


def case_keep_alive_timeout():
    s = socket.create_connection(('127.0.0.1', PORTS['main']), timeout=10)
    s.sendall(b'GET /echo HTTP/1.1\r\nHost: x\r\n\r\n')
    expect(status_of(s.recv(65536)) == 200, 'answered')
    t0 = time.time()
    expect(s.recv(100) == b'', 'closed by the server')
    took = time.time() - t0
    s.close()
    expect(2.9 < took < 4.5, 'idle connection closed after %.2f s (keepAliveTimeout 3 s)' % took)


def case_http10():
    got = raw('main', b'GET /echo HTTP/1.0\r\n\r\n')  # read until closed
    rs = responses(got)
    expect(len(rs) == 1 and rs[0][0] == 200 and rs[0][1].get('connection') == 'close', got[:200])
    got = raw('main', b'GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n', wait=b'}', timeout=3)
    expect(b'Connection: keep-alive' in got, got[:300])


def case_pipelining():
    reqs = (b'GET /late?ms=400 HTTP/1.1\r\nHost: x\r\n\r\n'
            b'GET /echo?n=2 HTTP/1.1\r\nHost: x\r\n\r\n'
            b'POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello'
            b'GET /late?ms=10 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
    got = raw('main', reqs)
    rs = responses(got)
    expect(len(rs) == 4, got)
    expect(rs[0][2] == b'late /late?ms=400', rs[0])
    expect(json.loads(rs[1][2])['query'] == {'n': '2'}, rs[1])
    expect(rs[2][2] == b'hello', rs[2])
    expect(rs[3][2] == b'late /late?ms=10' and rs[3][1]['connection'] == 'close', rs[3])


def case_pipelined_after_close():
    """An answer that says Connection: close ends the connection; the
    pipelined requests after it get no answer."""
    got = raw('main', b'GET /echo?a HTTP/1.1\r\nHost: x\r\n\r\nGET /close-conn HTTP/1.1\r\nHost: x\r\n\r\n'
              b'GET /late?ms=50 HTTP/1.1\r\nHost: x\r\n\r\n', timeout=5)
    rs = responses(got)  # read until the server closed
    expect(len(rs) == 2 and rs[1][2] == b'last', [r[:2] for r in rs])


def case_many_pipelined():
    n = 100  # past the limit of requests waiting at once on a connection
    reqs = b''.join(b'GET /echo?i=%d HTTP/1.1\r\nHost: x\r\n\r\n' % i for i in range(n))
    reqs += b'GET /echo?i=last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'
    rs = responses(raw('main', reqs, timeout=20))
    expect(len(rs) == n + 1, len(rs))
    expect([json.loads(b)['query']['i'] for _, _, b in rs] == [str(i) for i in range(n)] + ['last'], 'order')


def case_chunked_upload():
    body = [b'abc' * 1000, b'de' * 10, b'f']
    c = http.client.HTTPConnection('127.0.0.1', PORTS['main'], timeout=10)
    c.request('POST', '/body', body=iter(body), encode_chunked=True,
              headers={'Transfer-Encoding': 'chunked'})
    r = c.getresponse()
    expect(r.read() == b''.join(body), 'joined body')


def case_continue():
    s = socket.create_connection(('127.0.0.1', PORTS['main']), timeout=10)
    s.sendall(b'POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n')
    first = s.recv(1000)
    expect(first == b'HTTP/1.1 100 Continue\r\n\r\n', first)
    s.sendall(b'data')
    got = b''
    while b'data' not in got:
        d = s.recv(1000)
        if not d:
            break
        got += d
    s.close()
    expect(status_of(got) == 200 and got.endswith(b'data'), got)
    # curl does the same on its own for a big body
    rc, out, err = curl('-H', 'Expect: 100-continue', '--data-binary', 'x' * 5000, url('main', '/body'))
    expect(rc == 0 and out == b'x' * 5000, err)


def case_expect_other():
    got = raw('main', b'POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: something\r\n\r\n')
    expect(status_of(got) == 417, got)


def case_continue_too_big():
    got = raw('main', b'POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 200000\r\nExpect: 100-continue\r\n\r\n')
    expect(status_of(got) == 413 and b'100 Continue' not in got, got)


def case_no_body():
    c = http.client.HTTPConnection('127.0.0.1', PORTS['main'], timeout=10)
    c.request('HEAD', '/echo')
    r = c.getresponse()
    expect(r.read() == b'' and r.status == 200 and int(r.getheader('Content-Length')) > 0, r.getheaders())
    for code in (204, 304):
        c.request('GET', '/status?code=%d' % code)
        r = c.getresponse()
        expect(r.status == code and r.read() == b'', (code, r.getheaders()))
        expect(r.getheader('Content-Length') is None and r.getheader('Transfer-Encoding') is None, r.getheaders())
    # the connection is still in step: the next answer is the right one
    c.request('GET', '/echo?after=1')
    r = c.getresponse()
    expect(json.loads(r.read())['query'] == {'after': '1'}, 'in step')


def case_head_lines():
    # (query, status, reason): the status line, then the headers the handler's
    # setHeader calls took and refused, and the Date line.
    table = [('', 200, 'OK'), ('?code=404', 404, 'Not Found'), ('?code=299', 299, 'Unknown'),
             ('?code=200&reason=Fine', 200, 'Fine'), ('?code=404', 404, 'Not Found')]
    c = http.client.HTTPConnection('127.0.0.1', PORTS['main'], timeout=10)
    taken = ','.join(['ok', 'TypeError', 'TypeError', 'TypeError', 'ok', 'TypeError', 'ok'] * 2)
    for query, status, reason in table:
        c.request('GET', '/head-checks' + query)
        r = c.getresponse()
        body = r.read().decode()
        expect((r.status, r.reason) == (status, reason), (query, r.status, r.reason))
        expect(body == taken, (query, body))
        expect(r.getheader('X-Good') == 'v' and r.getheader('X-Num') == '42' and r.getheader('x-lower') == 'w',
               r.getheaders())
        expect(r.getheader('Injected') is None, r.getheaders())
        date = r.getheader('Date') or ''
        expect(re.match(r'^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) '
                        r'\d{4} \d\d:\d\d:\d\d GMT$', date), date)
        when = email.utils.parsedate_to_datetime(date).timestamp()
        expect(abs(when - time.time()) < 30, (date, time.time()))


def case_streaming():
    got = raw('main', b'GET /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
    expect(b'Transfer-Encoding: chunked' in got, got)
    expect(got.endswith(b'4\r\none,\r\n4\r\ntwo,\r\n5\r\nthree\r\n0\r\n\r\n'), got)
    rc, out, err = curl(url('main', '/stream'))
    expect(out == b'one,two,three', out)
    # HTTP/1.0: no chunks, the body ends with the connection
    got = raw('main', b'GET /stream HTTP/1.0\r\n\r\n')
    expect(got.endswith(b'\r\n\r\none,two,three') and b'Connection: close' in got, got)


def case_bad_request():
    # Not HTTP; a header without colon; a bad length; the forms a proxy in
    # front may read otherwise than the server (white space before a colon,
    # a length beside chunked, two lengths, bare line feeds).
    for data in (b'GARBAGE\r\n\r\n', b'GET / HTTP/1.1\r\nHost x\r\n\r\n',
                 b'POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n',
                 b'GET /echo HTTP/1.1\r\nHost : x\r\n\r\n', b'GET /echo HTTP/1.1\r\nX-A\t: 1\r\n\r\n',
                 b'POST /body HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n',
                 b'POST /body HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab',
                 b'GET /echo HTTP/1.1\nHost: x\n\n'):
        got = raw('main', data)
        expect(status_of(got) == 400 and b'Connection: close' in got, (data, got))


def case_headers_timeout():
    t = time.time()
    got = raw('main', b'GET /echo HTTP/1.1\r\nHost: x\r\n', timeout=10)
    took = time.time() - t
    expect(status_of(got) == 408, got)
    expect(1.2 < took < 4, 'answered after %.2f s (headersTimeout 1.5 s)' % took)
    # A new connection's time counts from its accept: a client that waits
    # before its first byte, then trickles, gains nothing by the wait.
    t = time.time()
    got = raw('main', [b'', b'G', b'E'], timeout=10, pause=0.9)
    took = time.time() - t
    expect(status_of(got) == 408 and took < 2.1, 'answered %r after %.2f s (headersTimeout 1.5 s)' % (got[:20], took))


def case_request_timeout():
    t = time.time()
    got = raw('main', b'POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc', timeout=10)
    took = time.time() - t
    expect(status_of(got) == 408, got)
    expect(3.5 < took < 7, 'answered after %.2f s (requestTimeout 4 s)' % took)


def case_header_too_big():
    got = raw('main', b'GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: ' + b'a' * 3000 + b'\r\n\r\n')
    expect(status_of(got) == 431, got)
    got = raw('main', b'GET /' + b'a' * 3000 + b' HTTP/1.1\r\n\r\n')
    expect(status_of(got) == 431, got)


def case_body_too_big():
    rc, out, err = curl('-i', '--data-binary', 'x' * 100001, url('main', '/body'))
    expect(status_of(out) == 413, (rc, out[:100], err))
    chunks = b''.join(b'%x\r\n%s\r\n' % (30000, b'y' * 30000) for _ in range(4)) + b'0\r\n\r\n'
    got = raw('main', b'POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n' + chunks)
    expect(status_of(got) == 413, got[:100])
    rc, out, err = curl('--data-binary', 'x' * 100000, url('main', '/body'))
    expect(rc == 0 and len(out) == 100000, 'exactly maxBodySize passes')


def case_max_connections():
    held = [socket.create_connection(('127.0.0.1', PORTS['conns']), timeout=10) for _ in range(3)]
    try:
        for s in held:  # each answered once: all three are open and counted
            s.sendall(b'GET /echo HTTP/1.1\r\nHost: x\r\n\r\n')
            expect(status_of(s.recv(65536)) == 200, 'held connection answered')
        rc, out, err = curl('-i', url('conns', '/echo'))
        expect(status_of(out) == 503, (rc, out[:200], err))
    finally:
        for s in held:
            s.close()
    time.sleep(0.5)
    rc, out, err = curl(url('conns', '/echo'))
    expect(rc == 0 and json.loads(out)['connections'] == 1, (out, err))


def case_per_client():
    held = [socket.create_connection(('127.0.0.1', PORTS['perclient']), timeout=10) for _ in range(2)]
    try:
        for s in held:
            s.sendall(b'GET /echo HTTP/1.1\r\nHost: x\r\n\r\n')
            expect(status_of(s.recv(65536)) == 200, 'held connection answered')
        got = raw('perclient', b'GET /echo HTTP/1.1\r\nHost: x\r\n\r\n')
        expect(status_of(got) == 503, got)
    finally:
        for s in held:
            s.close()


def case_max_requests():
    got = raw('requests', b'GET /echo?a HTTP/1.1\r\nHost: x\r\n\r\nGET /echo?b HTTP/1.1\r\nHost: x\r\n\r\n'
              b'GET /echo?c HTTP/1.1\r\nHost: x\r\n\r\n')
    rs = responses(got)  # read until the server closed
    expect(len(rs) == 2 and rs[1][1]['connection'] == 'close', [r[:2] for r in rs])


def case_https():
    cert = os.path.join(WORK, 'cert.pem')
    rc, out, err = curl('--cacert', cert, 'https://localhost:%d/echo?tls=1' % PORTS['tls'])
    expect(rc == 0, err)
    j = json.loads(out)
    expect(j['secure'] is True and j['query'] == {'tls': '1'}, j)
    ctx = ssl.create_default_context(cafile=cert)
    c = http.client.HTTPSConnection('localhost', PORTS['tls'], context=ctx, timeout=10)
    body = bytes(range(256)) * 300
    for i in range(3):  # keep-alive over TLS, a body past one record
        c.request('POST', '/body', body=body)
        r = c.getresponse()
        expect(r.read() == body, 'TLS body %d' % i)
    rc, out, err = curl('--cacert', cert, '--tls-max', '1.1', 'https://localhost:%d/echo' % PORTS['tls'])
    expect(rc != 0, 'TLS 1.1 refused by minTLS 1.2')


def big(n):
    return (bytes(range(256)) * (n // 256 + 1))[:n]


def case_big_answers():
    n = 5 * 1024 * 1024 + 7
    for path in ('/big?n=%d' % n, '/big?n=%d&part=65536' % n):
        t0 = time.time()
        rc, out, err = curl(url('main', path))
        expect(rc == 0 and out == big(n), (path, rc, len(out), err))
        expect(time.time() - t0 < 10, '%s took %.1f s' % (path, time.time() - t0))
    cert = os.path.join(WORK, 'cert.pem')
    rc, out, err = curl('--cacert', cert, 'https://localhost:%d/big?n=%d' % (PORTS['tls'], n))
    expect(rc == 0 and out == big(n), ('TLS', rc, len(out), err))
    # a client that reads slowly: the answer waits in memory, nobody else waits
    n = 1024 * 1024
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    s.settimeout(10)
    s.connect(('127.0.0.1', PORTS['main']))
    s.sendall(b'GET /big?n=%d HTTP/1.1\r\nHost: x\r\n\r\n' % n)
    time.sleep(0.5)
    t0 = time.time()
    rc, out, err = curl(url('main', '/echo?meanwhile=1'))
    expect(rc == 0 and time.time() - t0 < 1, 'another client meanwhile')
    got = b''
    while len(got) < n + 100:
        d = s.recv(1 << 20)
        if not d:
            break
        got += d
        if got.endswith(big(n)[-1000:]):
            break
    s.close()
    expect(got.endswith(big(n)) and status_of(got) == 200, len(got))


def case_tls_503():
    cert = os.path.join(WORK, 'cert.pem')
    ctx = ssl.create_default_context(cafile=cert)
    held = http.client.HTTPSConnection('localhost', PORTS['tlsconns'], context=ctx, timeout=10)
    held.request('GET', '/echo')
    r = held.getresponse()
    expect(r.status == 200, r.status)
    r.read()
    rc, out, err = curl('-i', '--cacert', cert, 'https://localhost:%d/echo' % PORTS['tlsconns'])
    expect(status_of(out) == 503, (rc, out[:200], err))
    held.close()


def client_errors(server, wait=5):
    """What the server's onClientError was told, once it was told something
    (or after `wait` seconds)."""
    end = time.time() + wait
    while True:
        rc, out, err = curl(url('main', '/client-errors?server=' + server))
        told = json.loads(out)
        if told or time.time() > end:
            return told
        time.sleep(0.2)


def silent(name):
    """Connects, sends nothing: the server must close without a word."""
    s = socket.create_connection(('127.0.0.1', PORTS[name]), timeout=10)
    try:
        expect(s.recv(100) == b'', 'a silent client is closed unanswered')
    finally:
        s.close()


def connect_and_close(name):
    socket.create_connection(('127.0.0.1', PORTS[name]), timeout=10).close()


def past_per_client_cap(name):
    held = [socket.create_connection(('127.0.0.1', PORTS[name]), timeout=10) for _ in range(2)]
    try:
        for s in held:
            s.sendall(b'GET /echo HTTP/1.1\r\nHost: x\r\n\r\n')
            expect(status_of(s.recv(65536)) == 200, 'held connection answered')
        expect(status_of(raw(name, b'GET /echo HTTP/1.1\r\nHost: x\r\n\r\n')) == 503, 'third connection')
    finally:
        for s in held:
            s.close()


BAD = b'GARBAGE\r\n\r\n'
PARTIAL = b'GET /echo HTTP/1.1\r\nHost: x\r\n'
BIG_HEAD = b'GET /echo HTTP/1.1\r\nX-Big: ' + b'a' * 3000 + b'\r\n\r\n'
BIG_BODY = b'POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n'
# What the client does, on which server, and the one report it must give:
# status, reason, and the bytes it had sent (None: any number but 0).
CLIENT_ERRORS = [
    (lambda: raw('reports', BAD), 'reports', 400, 'bad request', len(BAD)),
    (lambda: raw('reports', PARTIAL), 'reports', 408, 'timeout', len(PARTIAL)),
    (lambda: silent('reports'), 'reports', 0, 'timeout', 0),
    (lambda: connect_and_close('reports'), 'reports', 0, 'closed', 0),
    (lambda: raw('reports', BIG_HEAD), 'reports', 431, 'header too large', None),
    (lambda: raw('reports', BIG_BODY), 'reports', 413, 'body too large', len(BIG_BODY)),
    (lambda: past_per_client_cap('reports'), 'reports', 503, 'busy', 0),
    (lambda: raw('tlsreports', BAD), 'tlsreports', 0, 'tls', 0),
    (lambda: silent('tlsreports'), 'tlsreports', 0, 'timeout', 0),
]


def case_client_errors():
    for server in ('reports', 'tlsreports'):
        client_errors(server, wait=0)
    for act, server, status, reason, sent in CLIENT_ERRORS:
        act()
        told = client_errors(server)
        time.sleep(0.3)
        told += client_errors(server, wait=0)
        want = 'status %d, %s' % (status, reason)
        expect(len(told) == 1, (want, told))
        t = told[0]
        expect(t['status'] == status and t['reason'] == reason and t['address'] == '127.0.0.1' and
               t['port'] > 0 and (t['bytes'] > 0 if sent is None else t['bytes'] == sent), (want, sent, t))
    # Served clients, kept ones that go idle or close, are not reported.
    c = http.client.HTTPConnection('127.0.0.1', PORTS['reports'], timeout=10)
    c.request('GET', '/echo')
    expect(c.getresponse().read(), 'answered')
    c.close()
    expect(client_errors('reports', wait=1.5) == [], 'a served client is not reported')


def case_client_errors_in_order():
    """Two servers of one thread: what both did while the thread was busy
    reaches the script in the order it happened, whichever server's wake
    the loop sees first."""
    for server in ('reports', 'tlsreports'):
        client_errors(server, wait=0)
    curl(url('main', '/told-order'))
    busy = threading.Thread(target=curl, args=(url('main', '/busy?ms=1500'),))
    busy.start()
    time.sleep(0.3)
    sent = ['reports', 'tlsreports', 'tlsreports', 'reports', 'tlsreports', 'reports']
    for name in sent:
        raw(name, BAD)
    busy.join()
    end = time.time() + 5
    order = []
    while len(order) < len(sent) and time.time() < end:
        order += json.loads(curl(url('main', '/told-order'))[1])
        time.sleep(0.1)
    expect(order == sent, (order, sent))


def case_handler_throws():
    c = http.client.HTTPConnection('127.0.0.1', PORTS['main'], timeout=10)
    for path in ('/throw', '/throw-late'):
        c.request('GET', path)
        r = c.getresponse()
        expect(r.status == 500 and r.read() == b'500 Internal Server Error\n', (path, r.status))
    c.request('GET', '/echo?still=1')
    r = c.getresponse()
    expect(r.status == 200, 'the server goes on')


def case_write_after_close():
    s = socket.create_connection(('127.0.0.1', PORTS['main']), timeout=10)
    s.sendall(b'GET /late-write?ms=500 HTTP/1.1\r\nHost: x\r\n\r\n')
    time.sleep(0.1)
    s.close()
    time.sleep(1.0)
    rc, out, err = curl(url('main', '/last-write'))
    expect(out == b'false', out)


def case_slow_client():
    """A client sending a byte every 200 ms does not hold up another."""
    stop = threading.Event()

    def slow():
        s = socket.create_connection(('127.0.0.1', PORTS['main']), timeout=10)
        for b in b'GET /echo?slow=1 HTTP/1.1\r\nHost: x\r\n':
            if stop.is_set():
                break
            s.send(bytes([b]))
            time.sleep(0.2)
        s.close()
    t = threading.Thread(target=slow)
    t.start()
    try:
        time.sleep(0.5)
        worst = 0
        for i in range(10):
            t0 = time.time()
            rc, out, err = curl(url('main', '/echo?fast=%d' % i))
            worst = max(worst, time.time() - t0)
            expect(rc == 0, err)
        expect(worst < 1.0, 'slowest fast request %.3f s' % worst)
    finally:
        stop.set()
        t.join()


def case_quiet_connection_while_busy():
    """A kept connection quiet past a second (no longer in every poll) is
    served at once while other clients keep the server busy."""
    stop = threading.Event()

    def load():
        c = http.client.HTTPConnection('127.0.0.1', PORTS['main'], timeout=10)
        while not stop.is_set():
            c.request('GET', '/echo?load=1')
            c.getresponse().read()
    quiet = http.client.HTTPConnection('127.0.0.1', PORTS['main'], timeout=10)
    quiet.request('GET', '/echo?first=1')
    quiet.getresponse().read()
    loaders = [threading.Thread(target=load) for _ in range(4)]
    for t in loaders:
        t.start()
    try:
        time.sleep(1.6)
        worst = 0
        for i in range(5):
            t0 = time.time()
            quiet.request('GET', '/echo?quiet=%d' % i)
            r = quiet.getresponse()
            expect(json.loads(r.read())['query'] == {'quiet': str(i)}, 'answer')
            worst = max(worst, time.time() - t0)
            time.sleep(1.2)
        expect(worst < 0.5, 'slowest answer on the quiet connection %.3f s' % worst)
    finally:
        stop.set()
        for t in loaders:
            t.join()


def case_abuse():
    """Garbage, resets, half handshakes and plain text to the HTTPS port:
    each is dropped, and both servers go on answering."""
    import random
    import struct
    rnd = random.Random(7)
    for name in ('main', 'tls'):
        for how in range(6):
            s = socket.create_connection(('127.0.0.1', PORTS[name]), timeout=10)
            if how == 0:
                s.sendall(bytes(rnd.randrange(256) for _ in range(3000)))
            elif how == 1:  # half a ClientHello (or request), then a reset
                s.sendall(b'\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03' if name == 'tls' else b'GET /echo HT')
            elif how == 2:
                s.sendall(b'GET /echo HTTP/1.1\r\nHost: x\r\n\r\n')
            elif how == 3:  # a request and an immediate reset, its answer under way
                s.sendall(b'GET /late?ms=100 HTTP/1.1\r\nHost: x\r\n\r\n')
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            if how == 4:
                time.sleep(0.05)
            s.close()
    time.sleep(0.5)
    rc, out, err = curl(url('main', '/echo?after=abuse'))
    expect(rc == 0 and json.loads(out)['query'] == {'after': 'abuse'}, err)
    rc, out, err = curl('--cacert', os.path.join(WORK, 'cert.pem'), 'https://localhost:%d/echo' % PORTS['tls'])
    expect(rc == 0 and json.loads(out)['secure'] is True, err)


def case_close():
    """server.close(): idle connections close at once, an answer under way
    finishes (saying Connection: close), and nobody connects any more."""
    port = PORTS['closer']
    idle = socket.create_connection(('127.0.0.1', port), timeout=10)
    idle.sendall(b'GET /echo HTTP/1.1\r\nHost: x\r\n\r\n')
    expect(status_of(idle.recv(65536)) == 200, 'idle connection answered')
    busy = socket.create_connection(('127.0.0.1', port), timeout=10)
    busy.sendall(b'GET /late?ms=800 HTTP/1.1\r\nHost: x\r\n\r\n')
    time.sleep(0.2)
    rc, out, err = curl(url('closer', '/close'))
    expect(out == b'closing', (rc, out, err))
    t0 = time.time()
    expect(idle.recv(100) == b'', 'the idle connection is closed')
    expect(time.time() - t0 < 1.5, 'idle closed after %.2f s' % (time.time() - t0))
    got = b''
    while True:
        d = busy.recv(65536)
        if not d:
            break
        got += d
    rs = responses(got)
    expect(len(rs) == 1 and rs[0][2] == b'late /late?ms=800' and rs[0][1]['connection'] == 'close', got)
    try:
        socket.create_connection(('127.0.0.1', port), timeout=2).close()
        refused = False
    except OSError:
        refused = True
    expect(refused, 'no longer listening')


CASES = [
    ('GET with a query', case_get),
    ('POST with a binary body', case_post_body),
    ('repeated headers and Set-Cookie', case_repeated_headers),
    ('absolute-form target; Upgrade refused by a close', case_absolute_and_upgrade),
    ('keep-alive reuse', case_keep_alive),
    ('keepAliveTimeout closes an idle connection', case_keep_alive_timeout),
    ('HTTP/1.0', case_http10),
    ('pipelining, in order, one answered late', case_pipelining),
    ('pipelined requests after an answer that closes', case_pipelined_after_close),
    ('100 pipelined requests', case_many_pipelined),
    ('chunked upload', case_chunked_upload),
    ('100-continue', case_continue),
    ('Expect other than 100-continue: 417', case_expect_other),
    ('100-continue past maxBodySize: 413', case_continue_too_big),
    ('HEAD, 204 and 304 have no body', case_no_body),
    ('status lines, header checks and Date', case_head_lines),
    ('chunked streaming answer', case_streaming),
    ('bad requests: 400', case_bad_request),
    ('headersTimeout: 408', case_headers_timeout),
    ('requestTimeout: 408', case_request_timeout),
    ('head past maxHeaderSize: 431', case_header_too_big),
    ('body past maxBodySize: 413', case_body_too_big),
    ('maxConnections: 503', case_max_connections),
    ('maxConnectionsPerClient: 503', case_per_client),
    ('maxRequestsPerSocket', case_max_requests),
    ('HTTPS with createSSLCertificate', case_https),
    ('big answers, at once and in parts, plain and TLS', case_big_answers),
    ('maxConnections over HTTPS: 503 after the handshake', case_tls_503),
    ('a handler that throws: 500, the server goes on', case_handler_throws),
    ('onClientError: what the server did on its own, once each', case_client_errors),
    ('two servers of one thread: reports in the order they came', case_client_errors_in_order),
    ('server.close() lets the answers under way finish', case_close),
    ('write after the client went', case_write_after_close),
    ('a slow client delays nobody', case_slow_client),
    ('abusive clients are dropped, the servers go on', case_abuse),
    ('a quiet kept connection is served while the server is busy', case_quiet_connection_while_busy),
]


def main():
    global WORK
    ap = argparse.ArgumentParser()
    ap.add_argument('--only', nargs='*')
    ap.add_argument('command', nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.command[1:] if a.command and a.command[0] == '--' else a.command
    WORK = tempfile.mkdtemp(prefix='kx4-http-')
    env = dict(os.environ, KX4_HTTP_DIR=windows_path(WORK))
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    lines = []

    def reader():
        for line in proc.stdout:
            lines.append(line.decode('latin-1').rstrip('\r\n'))
    t = threading.Thread(target=reader, daemon=True)
    t.start()
    end = time.time() + 120
    while time.time() < end and 'READY' not in lines and proc.poll() is None:
        time.sleep(0.1)
    if 'READY' not in lines:
        print('server script did not start:\n' + '\n'.join(lines))
        proc.kill()
        return 1
    for line in lines:
        m = re.match(r'PORT (\w+) (\d+)$', line)
        if m:
            PORTS[m.group(1)] = int(m.group(2))
    failed = 0
    for name, fn in CASES:
        if a.only and not any(o in name for o in a.only):
            continue
        t0 = time.time()
        try:
            fn()
            print('ok    %-50s %.2f s' % (name, time.time() - t0))
        except Exception as e:  # noqa: BLE001
            failed += 1
            print('FAIL  %-50s %s: %s' % (name, type(e).__name__, str(e)[:600]))
        sys.stdout.flush()
    rc, out, err = curl(url('main', '/quit'))
    try:
        code = proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = 'killed: the servers did not close'
    t.join(5)
    text = '\n'.join(lines)
    checks = [
        ('the script ends after server.close()', code == 0, 'exit %s' % code),
    ]
    if not a.only or any('throws' in o for o in a.only):
        checks.append(('the handler\'s error is reported', 'Error: handler fails on purpose' in text, ''))
        checks.append(('the rejection is reported', 'handler rejects on purpose' in text, ''))
    for name, ok, detail in checks:
        print('%s  %-50s %s' % ('ok  ' if ok else 'FAIL', name, detail))
        failed += 0 if ok else 1
    if failed:
        print('--- script output:\n' + text)
    print('%d failed' % failed)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
