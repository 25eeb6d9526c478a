#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times `quibo-cli identify --recursive` beside `quibo-cli info --recursive` on
# the same collection of FILES random files of 1 to 4 MiB (default 1000), in
# one run: the sums are the cost of both, so identify, which also tries every
# header skipper and looks each image up in 60 DATs of 150,000 entries (cached),
# must stay within 1.05x. Median wall time of RUNS runs each (default 7), the
# two alternating, after one untimed run of each that fills the page cache. Run by `make bench`, or alone after
# building: bash bench/compare_identify.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
cli=$build/src/quibo-cli
collection=$build/bench/make_collection
make_dats=$build/bench/make_dats
runs=${RUNS:-7}
files=${FILES:-1000}

source bench/timing.sh
need_programs compare_identify.sh "$cli" "$collection" "$make_dats"

work=$(mktemp -d "${TMPDIR:-/tmp}/quibo-compare-identify-XXXXXX")
trap 'rm -rf "$work"' EXIT
need_mib=$((files * 5 / 2 + 512))
free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_mib" -lt "$need_mib" ]; then
  echo "compare_identify.sh: needs about $need_mib MiB free in $work, has $free_mib MiB; try a smaller FILES" >&2
  exit 1
fi
mkdir "$work/collection" "$work/dats" "$work/config"
"$collection" "$work/collection" "$files"
"$make_dats" "$work/dats" 60 150000
export XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config

info() { "$cli" info --recursive "$work/collection" >/dev/null; }
identify() { "$cli" identify --recursive "$work/collection" --dat "$work/dats" >/dev/null; }

total_mib=$(du -sm "$work/collection" | awk '{ print $1 }')
echo "Median of $runs runs, wall time, $(nproc) cores, $files files ($total_mib MiB)"
info
identify
# The two alternate, run by run, so that other work on the machine weighs on both alike.
ours_times=() theirs_times=()
for ((run = 0; run < runs; run++)); do
  start=$(date +%s%N); identify; end=$(date +%s%N); ours_times+=($((end - start)))
  start=$(date +%s%N); info; end=$(date +%s%N); theirs_times+=($((end - start)))
done
middle() { printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
ours=$(middle "${ours_times[@]}")
theirs=$(middle "${theirs_times[@]}")
verdict=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { r = a / b; printf "%5.3fx  (target <= 1.05x) %s", r, (r <= 1.05 ? "met" : "MISSED") }')
case $verdict in *MISSED) missed=$((missed + 1)) ;; esac
awk -v w="identify, $files files of 1-4 MiB" -v a="$ours" -v b="$theirs" -v v="$verdict" \
  'BEGIN { printf "%-34s identify %8.1f ms   info %8.1f ms   %s\n", w, a / 1e6, b / 1e6, v }'

if [ "$missed" -eq 0 ]; then echo "Every target met."; else echo "$missed target(s) missed."; fi
