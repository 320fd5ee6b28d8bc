#!/usr/bin/env bash
# The main job: sets up this machine, builds kx4 with the power agent of
# examples/agent/ packed onto kx4.exe (build/<arch>/examples/agent.exe),
# installs it in build/<arch>/agent/ and runs it under wine against its
# peers in a scripted scenario of about 25 seconds: a simulated UPS on COM5
# (mains failure, low battery, mains back, the UPS gone for 5 s), snmpd
# (stopped mid-run), curl and misbehaving web clients. Ends with the agent's
# summary and its exit code (0: a clean run, and every check passed).
#
#   tools/run.sh [--arch x64|x86] [--fresh]
#
# --arch: the x64 build under wine64 (the default), or the x86 build under
# 32-bit wine. --fresh: forget the previous run (log, certificate).
# KX4_BUILD_DIR=<dir> uses another (configured) build tree instead of
# build/<arch>; it is then only rebuilt, not set up.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

arch=x64 args=()
while (($#)); do
  case $1 in
    --arch)
      [[ ${2:-} == x64 || ${2:-} == x86 ]] || { echo "usage: $0 [--arch x64|x86] [--fresh]" >&2; exit 2; }
      arch=$2; shift 2 ;;
    --arch=x64|--arch=x86) arch=${1#--arch=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

if [[ -n ${KX4_BUILD_DIR:-} ]]; then
  build=$(realpath "$KX4_BUILD_DIR")
  cmake --build "$build"
else
  tools/setup.sh
  tools/build.sh "$arch"
  build=$top/build/$arch
fi
export KX4_WINE_DIR=$build/wine

echo
exec python3 examples/agent/scenario.py --build "$build" "${args[@]}"
