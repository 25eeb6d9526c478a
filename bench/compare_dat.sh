#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times loading DATS DAT files (default 60) of ENTRIES entries in all (default
# 150,000), half Logiqx XML and half clrmamepro text, as `quibo-cli identify`
# does before it names one small file: with the cache folder emptied before
# every run (target <= 2 s) and with the cache in place (target <= 0.5 s). The
# times include starting quibo-cli. Median wall time of RUNS runs (default 5).
# Run by `make bench`, or alone after building: bash bench/compare_dat.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
cli=$build/src/quibo-cli
make_dats=$build/bench/make_dats
runs=${RUNS:-5}
dats=${DATS:-60}
entries=${ENTRIES:-150000}

source bench/timing.sh
need_programs compare_dat.sh "$cli" "$make_dats"

work=$(mktemp -d "${TMPDIR:-/tmp}/quibo-compare-dat-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/dats" "$work/config"
"$make_dats" "$work/dats" "$dats" "$entries"
printf 'not a dump' >"$work/file.bin"
export XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config

load() { "$cli" identify "$work/file.bin" --dat "$work/dats" >/dev/null; }

# judge WHAT NS TARGET_S
judge() {
  local verdict
  verdict=$(awk -v t="$2" -v g="$3" 'BEGIN { printf "%8.1f ms  (target <= %.1f s) %s", t / 1e6, g, (t <= g * 1e9 ? "met" : "MISSED") }')
  case $verdict in *MISSED) missed=$((missed + 1)) ;; esac
  printf '%-52s %s\n' "$1" "$verdict"
}

mib=$(du -sm "$work/dats" | awk '{ print $1 }')
echo "Median of $runs runs, wall time, $(nproc) cores, $dats DATs of $entries entries in all ($mib MiB)"
judge "load, uncached" "$(median 'rm -rf "$work/cache"' load)" 2.0
load
judge "load, cached" "$(median : load)" 0.5

if [ "$missed" -eq 0 ]; then echo "Every target met."; else echo "$missed target(s) missed."; fi
