#!/usr/bin/env bash
# Every program and DLL in a bin folder imports system DLLs only (the
# release links its compiler runtime and third-party code statically).
# libusb-1.0.dll is the one exception: libusb (LGPL) ships as its own DLL
# so that users can replace it; the toast notifier alone needs the Windows
# Runtime (and SHStrDupW).
#
#   check_system_only.sh OBJDUMP BIN_DIR
set -euo pipefail
objdump=$1 dir=$2
system='kernel32|msvcrt|advapi32|user32|gdi32|ws2_32|shell32|ole32|oleaut32|psapi|crypt32|comctl32|comdlg32|winmm|msimg32|setupapi|pdh|version|libusb-1\.0'
bad=0 n=0
for f in "$dir"/*.exe "$dir"/*.dll; do
  extra=
  [[ ${f##*/} == kx4notify.exe ]] && extra='|api-ms-win-core-winrt-l1-1-0|api-ms-win-core-winrt-string-l1-1-0|shlwapi'
  others=$("$objdump" -p "$f" | sed -n 's/.*DLL Name: //p' | grep -viE "^($system$extra)\.dll\$" || true)
  [[ -z $others ]] || { echo "${f##*/} imports $(tr '\n' ' ' <<<"$others")"; bad=1; }
  n=$((n + 1))
done
((n > 0)) || { echo "no programs in $dir"; exit 1; }
((bad == 0)) && echo "$n programs import system DLLs only"
exit $bad
