#!/usr/bin/env python3
"""Wine server calls per request of the HTTP server (bench/README.md, "The
HTTP server"): the build's wine session is stopped and its prefix served by
a wine server that traces every call (-d1); each server below runs alone on
it, under socket_load's keep-alive and new-connection loads, and the calls
are counted per request, in all and by name (the most frequent first).

    http_calls.py <build-dir> <socket_load> <kx4test.exe>... [node.exe]

Every kx4test.exe given runs http_bench.js (its kx4net.dll beside it), so
that two builds compare in one run; a node.exe runs http_node.js. The
session is started again at the end. HTTP_CALLS_SECONDS (2) is each load's
length; the tracing slows everything, so the rates are not comparable."""
import collections
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'thirdparty'))
from common import free_port, windows_path  # noqa: E402
from contention_run import wait_for_port  # noqa: E402

WINE_SESSION = os.path.join(ROOT, 'tools', 'wine-session.sh')
SECONDS = int(os.environ.get('HTTP_CALLS_SECONDS', '2'))
LOADS = ((1, 1), (1, 8), (1, 64), (0, 1), (0, 8))  # (keep-alive, clients)
REPLY = re.compile(rb'^[0-9a-f]{4}: (\w+)\(\) = ', re.M)


def main():
    build, load, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    env = dict(os.environ, KX4_WINE_DIR=os.path.join(build, 'wine'))
    subprocess.run([WINE_SESSION, 'start'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    out = subprocess.run([WINE_SESSION, 'env'], env=env, capture_output=True, text=True, check=True).stdout
    session = dict(re.findall(r"^export (\w+)='(.*)'$", out, re.M))
    subprocess.run([WINE_SESSION, 'stop'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wenv = dict(os.environ, WINEPREFIX=session['WINEPREFIX'], WINEDEBUG='-all', NODE_SKIP_PLATFORM_CHECK='1',
                DISPLAY=session.get('DISPLAY', ''))
    server_exe = '/usr/lib/wine/wineserver64' if os.path.exists('/usr/lib/wine/wineserver64') else \
        '/usr/lib/wine/wineserver'
    loader = session.get('KX4_WINE_LOADER', '/usr/lib/wine/wine64')
    trace_path = os.path.join(build, 'bench', 'http-calls-trace.txt')
    os.makedirs(os.path.dirname(trace_path), exist_ok=True)
    with open(trace_path, 'wb') as trace:
        ws = subprocess.Popen([server_exe, '-f', '-p', '-d1'], env=wenv, stdout=trace, stderr=trace)

    def calls_since(offset):
        with open(trace_path, 'rb') as f:
            f.seek(offset)
            data = f.read()
        return collections.Counter(REPLY.findall(data)), offset + len(data)

    try:
        time.sleep(1)
        for exe in programs:
            script = 'http_node.js' if os.path.basename(exe).lower() == 'node.exe' else 'http_bench.js'
            port = free_port()
            proc = subprocess.Popen([loader, exe, windows_path(os.path.join(ROOT, 'bench', script))],
                                    env=dict(wenv, HTTP_PORT=str(port)), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for_port(port)
                print('== %s' % exe)
                for keepalive, clients in LOADS:
                    _, offset = calls_since(0)
                    res = subprocess.run([load, str(port), str(clients), str(SECONDS), str(keepalive)],
                                         capture_output=True, text=True).stdout.split()
                    requests = max(int(res[1]), 1) if len(res) > 1 else 1
                    counts, _ = calls_since(offset)
                    top = ', '.join('%s %.2f' % (name.decode(), n / requests) for name, n in counts.most_common(8))
                    print('%-22s %6.2f calls per request (%d requests): %s' % (
                        '%d %s' % (clients, 'keep-alive' if keepalive else 'new conn.'),
                        sum(counts.values()) / requests, requests, top))
                    sys.stdout.flush()
            finally:
                proc.kill()
                proc.wait()
    finally:
        ws.terminate()
        ws.wait()
        os.unlink(trace_path)
        subprocess.run([WINE_SESSION, 'start'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == '__main__':
    main()
