#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times quibo-cli's IPS maker and applier side by side with the standard tools
# doing the same job on the same files, in one run: `quibo-cli make` against
# `cmp -l` (which lists every differing byte) and `quibo-cli apply --output`
# against `xdelta3 -d` applying a delta of the same change, on a 16 MiB pair
# with 0.1% of its bytes changed. Both quibo-cli runs include the safe write
# (a temporary file, flushed, then renamed). Best wall time of RUNS runs each
# (default 7). Run by `make bench`, or alone after building: bash bench/compare_ips.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
cli=$build/src/quibo-cli
pair=$build/bench/make_pair
runs=${RUNS:-7}

for program in "$cli" "$pair"; do
  [ -x "$program" ] || { echo "compare_ips.sh: $program is missing; build first (make build)" >&2; exit 1; }
done
for tool in cmp xdelta3; do
  command -v "$tool" >/dev/null || { echo "compare_ips.sh: needs $tool (scripts/install-deps.sh bench installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quibo-compare-ips-XXXXXX")
trap 'rm -rf "$work"' EXIT

# best SETUP COMMAND...: runs SETUP untimed, then COMMAND timed, RUNS times;
# prints the best wall time in nanoseconds.
best() {
  local setup=$1 best="" start end
  shift
  for ((run = 0; run < runs; run++)); do
    eval "$setup"
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    if [ -z "$best" ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
  done
  echo "$best"
}

cmp_list() { cmp -l "$1" "$2" >"$3" || [ $? -eq 1 ]; }
quibo_make() { "$cli" make "$1" "$2" "$3"; }
quibo_apply() { "$cli" apply "$1" "$2" --output "$3" >/dev/null; }
xdelta_apply() { xdelta3 -d -f -s "$1" "$2" "$3"; }

missed=0
# report WHAT OURS_NS THEIRS_NS THEIR_NAME TARGET
report() {
  local verdict
  verdict=$(awk -v a="$2" -v b="$3" -v t="$5" 'BEGIN { r = a / b; printf "%5.2fx  (target <= %.1fx) %s", r, t, (r <= t ? "met" : "MISSED") }')
  case $verdict in *MISSED) missed=$((missed + 1)) ;; esac
  awk -v w="$1" -v a="$2" -v b="$3" -v n="$4" -v v="$verdict" \
    'BEGIN { printf "%-34s quibo-cli %8.1f ms   %-8s %8.1f ms   %s\n", w, a / 1e6, n, b / 1e6, v }'
}

echo "IPS: best of $runs runs, wall time, on $(uname -sm), files in $work"
original=$work/original.bin modified=$work/modified.bin
"$pair" "$original" "$modified" 16 1000
patch=$work/made.ips listing=$work/cmp.txt

ours=$(best "rm -f '$patch'" quibo_make "$original" "$modified" "$patch")
theirs=$(best "rm -f '$listing'" cmp_list "$original" "$modified" "$listing")
report "IPS make, 16 MiB, 0.1% changed" "$ours" "$theirs" "cmp -l" 1.0

delta=$work/change.xdelta out=$work/out.bin xout=$work/xdelta-out.bin
xdelta3 -e -f -s "$original" "$modified" "$delta"
ours=$(best "rm -f '$out'" quibo_apply "$patch" "$original" "$out")
theirs=$(best "rm -f '$xout'" xdelta_apply "$original" "$delta" "$xout")
cmp -s "$out" "$modified" || { echo "compare_ips.sh: quibo-cli apply did not give the modified file" >&2; exit 1; }
cmp -s "$xout" "$modified" || { echo "compare_ips.sh: xdelta3 -d did not give the modified file" >&2; exit 1; }
report "IPS apply, 16 MiB, 0.1% changed" "$ours" "$theirs" "xdelta3" 1.0
echo "IPS patch: $(stat -c %s "$patch") bytes; xdelta3 delta: $(stat -c %s "$delta") bytes"
if [ "$missed" -eq 0 ]; then echo "Every IPS target met."; else echo "$missed IPS target(s) missed."; fi
