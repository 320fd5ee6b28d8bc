#!/usr/bin/env bash
# Wine sessions started at the same moment (the x64 and x86 suites, and the
# port tests' own session, start theirs at once) each get an X display of
# their own, and each records the Xvfb that really serves it: a session
# that recorded another's or a dead Xvfb was restarted by the next
# wine-run.sh, killing the programs running in it.
#
#   sessions_at_once.sh WORK_DIR [SESSIONS] [ROUNDS]
#
# The sessions' prefixes stay in WORK_DIR for the next run.
set -euo pipefail
session=$(dirname "$(readlink -f "$0")")/../../tools/wine-session.sh
work=$(realpath -m "$1") count=${2:-3} rounds=${3:-2}
bad=0

stop_all() {
  local i
  for ((i = 1; i <= count; i++)); do KX4_WINE_DIR=$work/s$i "$session" stop 2>/dev/null || true; done
}
trap stop_all EXIT

for ((r = 1; r <= rounds; r++)); do
  stop_all
  pids=()
  for ((i = 1; i <= count; i++)); do
    KX4_WINE_DIR=$work/s$i "$session" start 2>"$work.s$i.log" & pids+=($!)
  done
  for ((i = 0; i < count; i++)); do
    wait "${pids[i]}" || { echo "round $r: session s$((i + 1)) did not start: $(cat "$work.s$((i + 1)).log")"; bad=1; }
  done
  declare -A owner=()
  for ((i = 1; i <= count; i++)); do
    env=$work/s$i/session.env
    [[ -f $env ]] || continue
    display=$(sed -n "s/^export DISPLAY='\(.*\)'$/\1/p" "$env")
    xvfb=$(sed -n 's/^KX4_XVFB_PID=//p' "$env")
    lock=$(tr -dc 0-9 <"/tmp/.X${display#:}-lock" 2>/dev/null || true)
    if [[ $(cat "/proc/$xvfb/comm" 2>/dev/null) != Xvfb ]]; then
      echo "round $r: s$i recorded Xvfb $xvfb on $display, which is not running"; bad=1
    elif [[ $lock != "$xvfb" ]]; then
      echo "round $r: s$i recorded Xvfb $xvfb on $display, which Xvfb $lock serves"; bad=1
    elif [[ -n ${owner[$display]:-} ]]; then
      echo "round $r: s$i and ${owner[$display]} both on $display"; bad=1
    else
      owner[$display]=s$i
    fi
    KX4_WINE_DIR=$work/s$i "$session" env >/dev/null 2>&1 || { echo "round $r: s$i does not count as running"; bad=1; }
  done
  echo "round $r: $count sessions on ${!owner[*]}"
  unset owner
done
rm -f "$work".s*.log
((bad == 0)) && echo "sessions at once: each on a display of its own"
exit $bad
