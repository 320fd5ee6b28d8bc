#!/usr/bin/env bash
# Pack time of a 200-file, 5 MB application (make_app.py): kx4pack.py build
# without and with --lower, interleaved, RUNS times each (default 5); the
# native kx4pack.exe under wine too when the build tree has it. Prints the
# median and minimum wall time and the peak memory of each, and the ratios.
#
#   bench/lower/pack_run.sh [build-dir]      (default build/x64)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build/x64}" && pwd)
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$top/bench/lower/make_app.py" "$work/app"
"$top/tools/node-deps.sh" >/dev/null
exe=$build/bin/kx4.exe
native=$build/bin/kx4pack.exe
export KX4_WINE_DIR=$build/wine

# one timed run: label command... -> "label seconds peak-KiB" on $work/times
measure() {
  local label=$1; shift
  /usr/bin/time -f "$label %e %M" -a -o "$work/times" "$@" >/dev/null
}

kinds=(plain lowered)
[[ -x $native || -f $native ]] && kinds+=(native)
for ((i = 0; i < runs; i++)); do
  for kind in "${kinds[@]}"; do
    case $kind in
      plain) measure plain python3 "$top/tools/kx4pack.py" build --exe "$exe" --from "$work/app" --time 1 -o "$work/out.exe" ;;
      lowered) measure lowered python3 "$top/tools/kx4pack.py" build --lower --exe "$exe" --from "$work/app" --time 1 -o "$work/out.exe" ;;
      # wine's own start (about 0.1 s with the session running) is included
      native) measure native "$top/tools/wine-run.sh" --timeout 120 "$native" build --exe "$exe" --from "$work/app" --time 1 -o "$work/out.exe" ;;
    esac
  done
done

echo "load: $(uptime | sed 's/.*load average: //')"
python3 - "$work/times" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, secs, kib = line.split()
    rows.setdefault(label, []).append((float(secs), int(kib)))
med = {}
for label, vals in rows.items():
    t = [v[0] for v in vals]
    med[label] = statistics.median(t)
    print("%-8s median %.2f s  min %.2f s  peak memory %d MiB (%d runs)"
          % (label, med[label], min(t), max(v[1] for v in vals) // 1024, len(t)))
if "lowered" in med:
    print("lowered / plain: x%.2f" % (med["lowered"] / med["plain"]))
if "native" in med:
    print("native / plain: x%.2f (native under wine, wine start included)" % (med["native"] / med["plain"]))
PY
