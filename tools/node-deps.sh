#!/usr/bin/env bash
# Installs the npm packages of a folder of the tree (tools/lower by
# default; bench/lower for the compiler comparison; tests/promise for the
# Promises/A+ suite and its bundler), pinned by its package-lock.json,
# into a cache outside the source tree, once per lock file, and prints the
# node_modules folder they are in.
#
#   tools/node-deps.sh [FOLDER]     install if needed, print the folder
#
# The cache is ${KX4_NPM_CACHE:-/var/cache/kx4-npm}/<parent>-<folder>-<hash
# of package.json and package-lock.json>, tools-lower-<hash> for the
# default; kx4pack.py computes the same name.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src=$(cd "${1:-$top/tools/lower}" && pwd)
cache=${KX4_NPM_CACHE:-/var/cache/kx4-npm}
hash=$(cat "$src/package.json" "$src/package-lock.json" | sha256sum | cut -c1-16)
dir=$cache/$(basename "$(dirname "$src")")-$(basename "$src")-$hash

if [[ ! -f $dir/.complete ]]; then
  command -v npm >/dev/null || { echo "node-deps: npm is not installed (tools/setup.sh installs it)" >&2; exit 1; }
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  if [[ ! -f $dir/.complete ]]; then
    tmp=$(mktemp -d "$cache/.install-XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
    cp "$src/package.json" "$src/package-lock.json" "$tmp/"
    # No install scripts: the compiler's native binary comes as an
    # optional package of its own and needs none.
    if ! (cd "$tmp" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >"$tmp/npm.log" 2>&1); then
      echo "node-deps: npm ci failed:" >&2
      tail -n 20 "$tmp/npm.log" >&2
      exit 1
    fi
    rm -rf "$dir"
    touch "$tmp/.complete"
    mv "$tmp" "$dir"
    trap - EXIT
  fi
fi
echo "$dir/node_modules"
