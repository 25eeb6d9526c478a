#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the BDF core side by side with Debian's bsdiff and bspatch doing the
# same job on the same files, in one run, and compares patch sizes:
#  - applying a BDF patch of a 64 MiB random pair with 0.1% of bytes changed,
#    against `bspatch` (the same patch, made by bsdiff);
#  - making that patch, against `bsdiff` (time and patch size);
#  - the same on the 4 -> 5 MiB hack pair (bench/hack_pair.h);
#  - opening a 100 MiB zip that holds the patch and applying it, against
#    applying the loose patch, with the peak memory of each.
# bdf_tool calls the format directly (until quibo-cli's front streams every
# format): the source read whole, the output streamed to a temporary file
# and renamed. Median wall time of RUNS runs each (default 5). Run by
# `make bench`, or alone after building: bash bench/compare_bdf.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
tool=$build/bench/bdf_tool
pair=$build/bench/make_pair
bps=$build/bench/bps_tool
runs=${RUNS:-5}

source bench/timing.sh
need_programs compare_bdf.sh "$tool" "$pair" "$bps"
need_tools compare_bdf.sh bsdiff bspatch

work=$(mktemp -d "${TMPDIR:-/tmp}/quibo-compare-bdf-XXXXXX")
trap 'rm -rf "$work"' EXIT

judged=""
judge() {
  if awk -v r="$1" -v t="$2" 'BEGIN { exit !(r <= t) }'; then judged=met; else missed=$((missed + 1)) judged=MISSED; fi
}
# report_ratio WHAT OURS_NS THEIRS_NS THEIR_NAME [TARGET]
report_ratio() {
  local ratio goal=""
  ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", a / b }')
  if [ -n "${5:-}" ]; then judge "$ratio" "$5"; goal="(target <= $5x) $judged"; fi
  printf '%-40s bdf %9.1f ms   %-14s %9.1f ms   %5sx %s\n' \
    "$1" "$(awk -v a="$2" 'BEGIN { print a / 1e6 }')" "$4" "$(awk -v b="$3" 'BEGIN { print b / 1e6 }')" \
    "$ratio" "$goal"
}
# report_size WHAT OURS THEIRS [TARGET]
report_size() {
  local ratio goal=""
  ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.3f", a / b }')
  if [ -n "${4:-}" ]; then judge "$ratio" "$4"; goal="(target <= $4x) $judged"; fi
  printf '%-40s bdf %9d bytes bsdiff %9d bytes %6sx %s\n' "$1" "$2" "$3" "$ratio" "$goal"
}
same() { cmp -s "$1" "$2" || { echo "compare_bdf.sh: $3 did not give the modified file" >&2; exit 1; }; }
# peak_kib COMMAND...: the most memory the command held, in KiB.
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

echo "Median of $runs runs, wall time, on $(uname -sm) with $(nproc) cores, files in $work"

original=$work/original.bin modified=$work/modified.bin out=$work/out.bin
ours=$work/ours.bdf theirs=$work/theirs.bdf

# compare WHAT APPLY_TARGET: make and apply on $original and $modified, both ways.
compare() {
  local t_ours t_theirs
  t_ours=$(median "rm -f '$ours'" "$tool" make "$original" "$modified" "$ours")
  t_theirs=$(median "rm -f '$theirs'" bsdiff "$original" "$modified" "$theirs")
  report_ratio "$1: make" "$t_ours" "$t_theirs" "bsdiff" 1.0
  report_size "  patch sizes" "$(stat -c %s "$ours")" "$(stat -c %s "$theirs")" 1.0
  bspatch "$original" "$out" "$ours"
  same "$out" "$modified" "bspatch of our patch"
  t_ours=$(median "rm -f '$out'" "$tool" apply "$theirs" "$original" "$out")
  same "$out" "$modified" "bdf_tool apply"
  t_theirs=$(median "rm -f '$out'" bspatch "$original" "$out" "$theirs")
  same "$out" "$modified" "bspatch"
  report_ratio "  applying bsdiff's patch" "$t_ours" "$t_theirs" "bspatch" "$2"
}

"$pair" "$original" "$modified" 64 1000
compare "64 MiB, 0.1% changed" 1.0

# The same patch inside a 100 MiB zip (the rest of it incompressible filler).
head -c $((100 << 20)) /dev/urandom >"$work/filler.bin"
cp "$theirs" "$work/hack.bdf"
zip=$work/download.zip
"$tool" zip "$zip" "$work/filler.bin" "$work/hack.bdf"
t_zip=$(median "rm -f '$out'" "$tool" apply-member "$zip" "$original" "$out")
same "$out" "$modified" "bdf_tool apply-member"
t_loose=$(median "rm -f '$out'" "$tool" apply "$work/hack.bdf" "$original" "$out")
report_ratio "the patch out of a $(($(stat -c %s "$zip") >> 20)) MiB zip" "$t_zip" "$t_loose" "loose patch" 1.2
printf '%-40s zip %9d KiB    loose patch %9d KiB (source %d KiB, patch %d KiB)\n' "  peak memory" \
  "$(peak_kib "$tool" apply-member "$zip" "$original" "$out")" "$(peak_kib "$tool" apply "$work/hack.bdf" "$original" "$out")" \
  $(($(stat -c %s "$original") >> 10)) $(($(stat -c %s "$work/hack.bdf") >> 10))
rm -f "$work/filler.bin" "$zip"

rm -f "$original" "$modified"
"$bps" hack-pair "$original" "$modified"
compare "4 -> 5 MiB hack" ""

if [ "$missed" -eq 0 ]; then echo "Every target met."; else echo "$missed target(s) missed."; fi
