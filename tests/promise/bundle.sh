#!/usr/bin/env bash
# Writes the one engine script of the Promises/A+ suite (bundle.js) to OUT,
# with the pinned packages of this folder, which tools/node-deps.sh
# installs outside the tree once per lock file.
#
#   tests/promise/bundle.sh OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# == 1)) || { echo "usage: $0 OUT" >&2; exit 2; }
modules=$("$here/../../tools/node-deps.sh" "$here")
exec node "$here/bundle.js" "$modules" "$1"
