#!/usr/bin/env bash
# The choice of request parser: llhttp (Debian's node-llhttp, the one the
# server links) against http-parser 2.9 (Debian's http-parser), each built
# natively with the same compiler and flags and run on the same stream of
# pipelined requests, three times in turn. See bench/README.md.
#
#   bench/http_parser_run.sh [requests]      (default 3,000,000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${KX4_BENCH_TMP:-/tmp/kx4-http-parser-bench}
requests=${1:-3000000}
version() { awk -v n="$1" '$1 == n {print $3}' "$root/tools/deps.versions"; }
mkdir -p "$work"
cd "$work"
# The same package the build uses for llhttp; http-parser's source package
# from the archive (only here: the product does not use it).
if [[ ! -d llhttp ]]; then
  apt-get download -q "node-llhttp=$(version llhttp)" >/dev/null
  dpkg-deb -x node-llhttp_*.deb llhttp
fi
if [[ ! -d http-parser ]]; then
  apt-get source -q --download-only http-parser >/dev/null 2>&1
  mkdir http-parser
  tar xzf http-parser_*.orig.tar.gz -C http-parser --strip-components=1
fi
flags=(-O2 -Wall)
cc "${flags[@]}" -DUSE_LLHTTP -Illhttp/usr/share/include/llhttp "$root/bench/http_parser_bench.c" \
  llhttp/usr/share/llhttp/llhttp.c llhttp/usr/share/llhttp/api.c llhttp/usr/share/llhttp/http.c -o bench_llhttp
cc "${flags[@]}" -Ihttp-parser "$root/bench/http_parser_bench.c" http-parser/http_parser.c -o bench_http_parser
echo "parser ns/request MB/s requests"
for round in 1 2 3; do
  ./bench_llhttp "$requests"
  ./bench_http_parser "$requests"
done
