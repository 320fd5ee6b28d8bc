#!/usr/bin/env bash
# Sets up this machine (Debian packages), builds every target and runs all
# tests: the native unit tests, then the Windows x64 tests under wine64.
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
run_ctest() {  # build tree
  local log
  log=$(mktemp)
  (cd "$1" && ctest -j2 --output-on-failure --timeout 300 --repeat until-pass:2) | tee "$log"
  # "100% tests passed, 0 tests failed out of 12"
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [[ -z $line ]]; then
    failed=$((failed + 1))
    return
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

run_ctest build/native
run_ctest build/x64

# The x86 build cannot run here: check what can be checked of its files.
x86_check() {  # name command...
  if "${@:2}"; then
    echo "x86: $1 ok"; passed=$((passed + 1))
  else
    echo "x86: $1 FAILED"; failed=$((failed + 1))
  fi
}
# libusb-1.0.dll is the one non-system DLL: libusb (LGPL) ships as its own
# DLL so that users can replace it (THIRD-PARTY.md).
x86_imports_only_system() {
  local dll bad=0 extra
  for f in build/x86/bin/*.exe build/x86/bin/*.dll; do
    # The toast notifier alone needs the Windows Runtime (and SHStrDupW).
    extra=
    [[ ${f##*/} == kx4notify.exe ]] && extra='|api-ms-win-core-winrt-l1-1-0|api-ms-win-core-winrt-string-l1-1-0|shlwapi'
    dll=$(i686-w64-mingw32-objdump -p "$f" | sed -n 's/.*DLL Name: //p' | grep -viE \
      "^(kernel32|msvcrt|advapi32|user32|gdi32|ws2_32|shell32|ole32|oleaut32|psapi|crypt32|comctl32|comdlg32|winmm|msimg32|setupapi|pdh|version|libusb-1\.0$extra)\.dll\$" || true)
    [[ -z $dll ]] || { echo "$f imports $dll"; bad=1; }
  done
  return $bad
}
x86_check resources python3 platforms/win32/resources/check_resources.py build/x86/bin/kx4.exe
x86_check imports x86_imports_only_system
x86_check notify python3 tests/notify/check_static.py build/x86/bin/kx4notify.exe

echo "$passed passed, $failed failed"
((failed == 0))
