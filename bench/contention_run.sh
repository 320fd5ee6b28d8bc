#!/usr/bin/env bash
# The contention benchmark: HTTP servers under 8/32/64 keep-alive clients
# and under new connections per request, kx4's thread-per-client server
# beside its one-thread loop, the C server and Node 22 for Windows, all
# under the same wine; and the wine server calls of a heap hand-over. See
# bench/README.md.
#
#   bench/contention_run.sh [build-dir] [kx4test.exe to compare]
#
# CONTENTION_SECONDS (5) is the length of each load. A second kx4test.exe
# (an older build's, with its kx4net.dll beside it) runs the same loads as
# "kx4-before".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/x64}")
cmake --build "$build" --target kx4bench_socket >/dev/null
load=$build/bench/socket_load
cc -O2 -pthread -o "$load" "$root/bench/socket_load.c" -lssl -lcrypto
# node.exe is a Windows package: npm installs it here only when forced.
node_modules=$(npm_config_force=true "$root/tools/node-deps.sh" "$root/bench/node" 2>/dev/null) || node_modules=
export KX4_WINE_DIR=$build/wine
exec python3 "$root/bench/contention_run.py" "$build" "$load" "$node_modules" "${2:-}"
