#!/usr/bin/env bash
# The port listing benchmark: time per call of Serial.list() against plain C
# doing the same enumeration, on the ports the Serial.list tests map. See
# bench/README.md.
#
#   bench/serial_list_run.sh [build-dir]      build-dir defaults to build/x64
#
# Sets the ports up with tests/serial/run_ports.py (its own wine session,
# <build-dir>/wine-ports: COM3, COM5 and COM12 on pseudo-terminals, Ports
# devices for two of them and two more, and the host's own serial devices).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
N=${LIST_N:-1000}

if [[ ${1:-} == --inner ]]; then
  build=$2
  bench=$build/bench bin=$build/bin
  run() { "$root/tools/wine-run.sh" --timeout 600 "$@"; }
  win() { echo "Z:${1//\//\\}"; }
  export KX4_SERIAL_CLOCK KX4_LIST_N=$N
  KX4_SERIAL_CLOCK=$(win "$bench/kx4bench_serial_clock.dll")
  # The median and minimum of a result line.
  figures() { sed -n 's/.*median \([0-9]*\) us.* min \([0-9]*\) us.*/\1 \2/p' <<<"$1"; }
  echo "== Serial.list(): $N calls, kx4 and C interleaved (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  for round in 1 2 3; do
    k=$(run "$bin/kx4test.exe" "$(win "$root/bench/serial_list_bench.js")")
    c=$(run "$bench/kx4bench_serial_list_baseline.exe" "$N")
    ((round > 1)) || grep -v 'first call' <<<"$k$(echo; echo "$c")" | sed 's/^/  /'
    grep 'first call' <<<"$k"
    grep 'first call' <<<"$c"
    read -r km kmin < <(figures "$k")
    read -r cm cmin < <(figures "$c")
    awk -v km="$km" -v kmin="$kmin" -v cm="$cm" -v cmin="$cmin" \
      'BEGIN { printf "round ratio C/kx4: median x%.2f, min x%.2f\n", cm / km, cmin / kmin }'
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

build=$(realpath "${1:-$root/build/x64}")
cmake --build "$build" --target kx4bench_serial_list >/dev/null
# The ports' session is the tree's architecture, as its main session is.
KX4_WINE_ARCH=$(cat "$build/wine/arch" 2>/dev/null || echo x64)
export KX4_WINE_ARCH
exec python3 "$root/tests/serial/run_ports.py" --session "$build/wine-ports" \
  --kx4test "$build/bin/kx4test.exe" --check-js "$root/tests/script/lib/check.js" \
  --list-js "$root/tests/serial/list.js" --device "$build/bin/kx4portdevice.exe" \
  command -- "$0" --inner "$build"
