#!/usr/bin/env bash
# The HTTP server benchmark: kx4's http server against Node 22's node:http,
# both under the same wine, serving the same 2 KB answer, plain and over
# HTTPS: requests per second and p50/p99 under keep-alive and new-connection
# loads, TLS handshakes, memory with 1,000 idle kept connections, and how late
# a 100 ms poll runs beside the server under load. See bench/README.md.
#
#   bench/http_run.sh [build-dir]       build-dir defaults to build/x64
#
# build/x86 runs kx4 in its 32-bit session; node.exe is x64 only and runs in
# a 64-bit session of its own then. HTTP_SECONDS (5), HTTP_ROUNDS (3),
# HTTP_IDLE (1000), HTTP_PARTS ("keepalive,newconn,https,memory");
# HTTP_KX4=<kx4test.exe> runs another build's kx4 (its kx4net.dll beside
# it); HTTP_BEFORE=<kx4test.exe> adds an earlier build as a third side;
# HTTP_SELF_CHECK=1 runs node on both sides (the harness's own spread).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/x64}")
[[ ${HTTP_SELF_CHECK:-} == 1 || -n ${HTTP_KX4:-} ]] || cmake --build "$build" --target kx4bench_http >/dev/null
# The load generator's TLS mode links the host's OpenSSL: a machine set up
# before tools/setup.sh listed its headers gets them from it now.
dpkg -s libssl-dev >/dev/null 2>&1 || "$root/tools/setup.sh" >&2
mkdir -p "$build/bench"
load=$build/bench/socket_load
cc -O2 -pthread -o "$load" "$root/bench/socket_load.c" -lssl -lcrypto
# node.exe is a Windows package: npm installs it here only when forced.
node_modules=$(npm_config_force=true "$root/tools/node-deps.sh" "$root/bench/node" 2>/dev/null) || node_modules=
exec python3 "$root/bench/http_run.py" "$build" "$load" "$node_modules"
