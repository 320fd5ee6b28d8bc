#!/usr/bin/env bash
# The main job: sets up this machine, builds kx4 for x64 with the power
# agent of examples/agent/ packed onto kx4.exe (build/x64/examples/agent.exe),
# installs it in build/x64/agent/ and runs it under wine64 against its
# peers in a scripted scenario of about 25 seconds: a simulated UPS on COM5
# (mains failure, low battery, mains back, the UPS gone for 5 s), snmpd
# (stopped mid-run), curl and misbehaving web clients. Ends with the agent's
# summary and its exit code (0: a clean run, and every check passed).
#
#   tools/run.sh [--fresh]      --fresh: forget the previous run (log, certificate)
#
# KX4_BUILD_DIR=<dir> uses another (configured) x64 build tree instead of
# build/x64; it is then only rebuilt, not set up.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [[ -n ${KX4_BUILD_DIR:-} ]]; then
  build=$(realpath "$KX4_BUILD_DIR")
  cmake --build "$build"
else
  tools/setup.sh
  tools/build.sh x64
  build=$top/build/x64
fi
export KX4_WINE_DIR=$build/wine

echo
exec python3 examples/agent/scenario.py --build "$build" "$@"
