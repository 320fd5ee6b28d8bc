#!/usr/bin/env python3
"""The HTTP client benchmark: bench/http_client_bench.js (http.request and
http.requestSync of kx4net.dll) under wine against a native C peer
(bench/http_client_peer.c, compiled here with the host's cc), plain and
over TLS, on 127.0.0.1.

    http_client_run.py <build-dir> [seconds]

Prints the script's lines: "<figure> <requests per second> <requests>"."""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'thirdparty'))
from common import free_port, stop, windows_path  # noqa: E402


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = sys.argv[2] if len(sys.argv) > 2 else '3'
    with tempfile.TemporaryDirectory(prefix='http-client-bench-') as work:
        peer = os.path.join(work, 'peer')
        subprocess.run(['cc', '-O2', '-o', peer, os.path.join(ROOT, 'bench', 'http_client_peer.c'), '-lssl', '-lcrypto',
                        '-lpthread'], check=True)
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
                        '-keyout', 'key.pem', '-out', 'cert.pem', '-days', '1', '-subj', '/CN=localhost'],
                       check=True, capture_output=True, cwd=work)
        procs = []
        env = dict(os.environ, KX4_WINE_DIR=os.path.join(build, 'wine'), BENCH_SECONDS=seconds)
        try:
            for name, extra in (('BENCH_HTTP_PORT', []), ('BENCH_HTTPS_PORT', ['cert.pem', 'key.pem'])):
                port = free_port()
                p = subprocess.Popen([peer, str(port)] + extra, stdout=subprocess.PIPE, cwd=work)
                procs.append(p)
                p.stdout.readline()
                env[name] = str(port)
            script = os.path.join(ROOT, 'bench', 'http_client_bench.js')
            return subprocess.run([os.path.join(ROOT, 'tools', 'wine-run.sh'), '--timeout', '300',
                                   os.path.join(build, 'bin', 'kx4test.exe'), windows_path(script)], env=env).returncode
        finally:
            for p in procs:
                stop(p)


if __name__ == '__main__':
    sys.exit(main())
