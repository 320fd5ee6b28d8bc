#!/usr/bin/env bash
# libusb's debug lines, which kx4hid turns on, reach standard error once
# each: a USB object enumerating with the real libusb-1.0.dll (no devices
# under wine, but libusb logs its start and its look at the system).
#
#   log_once.sh WINE_RUN KX4TEST
set -euo pipefail
script=$(mktemp --suffix=.js)
trap 'rm -f "$script"' EXIT
echo "System.loadModule('kx4hid.dll'); new USB().enumerate();" >"$script"
err=$("$1" "$2" "Z:${script//\//\\}" 2>&1 >/dev/null)
debug=$(grep -c 'libusb: debug' <<<"$err" || true)
twice=$(grep 'libusb: ' <<<"$err" | sort | uniq -d)
echo "$debug debug lines"
((debug > 0)) || { echo "no libusb debug line at all"; exit 1; }
[[ -z $twice ]] || { echo "written twice:"; echo "$twice"; exit 1; }
