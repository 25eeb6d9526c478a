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

source bench/timing.sh
need_programs compare_ips.sh "$cli" "$pair"
need_tools compare_ips.sh cmp xdelta3

work=$(mktemp -d "${TMPDIR:-/tmp}/quibo-compare-ips-XXXXXX")
trap 'rm -rf "$work"' EXIT


cmp_list() { cmp -l "$1" "$2" >"$3" || [ $? -eq 1 ]; }
quibo_make() { "$cli" make "$1" "$2" "$3"; }
quibo_apply() { "$cli" apply "$1" "$2" --output "$3" >/dev/null; }
xdelta_apply() { xdelta3 -d -f -s "$1" "$2" "$3"; }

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
