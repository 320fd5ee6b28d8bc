#!/usr/bin/env bash
# Sets up this machine (Debian packages), builds every target and runs all
# tests: the native unit tests, then the whole Windows suite twice at once,
# x64 under wine64 and x86 under 32-bit wine.
# Ends with the line "N passed, M failed"; the exit code is 0 only when
# nothing failed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

"$top/tools/setup.sh" || exit 1
"$top/tools/build.sh" || exit 1

passed=0 failed=0
# A test that fails is run once more before it counts as failed: the wine
# tests drive real shell dialogs and services, and wine under load has
# shown rare stalls there (a shell error box nobody closes). A second
# failure fails the run; ctest's output names every retried test.
ctest_to() {  # build-tree log
  (cd "$1" && ctest -j2 --output-on-failure --timeout 300 --repeat until-pass:2) >"$2" 2>&1
}
# Adds one suite's counts from its log: "100% tests passed, 0 tests failed
# out of 12". A log without that line (ctest did not get to run) is one
# failure.
count() {  # name log
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$2" | tail -n 1)
  if [[ -z $line ]]; then
    echo "$1: ctest did not finish"
    failed=$((failed + 1))
    return
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  echo "$1: $((total - bad)) passed, $bad failed"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

ctest_to build/native "$logs/native"
cat "$logs/native"
count native "$logs/native"

# The two Windows suites run at once, each in its own wine session (a
# 64-bit prefix for x64, a 32-bit one for x86); each log is shown whole
# when its suite ends.
echo "test.sh: the x64 and x86 suites run at once; each log follows when its suite ends"
ctest_to build/x64 "$logs/x64" & x64=$!
ctest_to build/x86 "$logs/x86" & x86=$!
wait "$x64" || true
echo "== x64"; cat "$logs/x64"
wait "$x86" || true
echo "== x86"; cat "$logs/x86"
count x64 "$logs/x64"
count x86 "$logs/x86"

echo "$passed passed, $failed failed"
((failed == 0))
