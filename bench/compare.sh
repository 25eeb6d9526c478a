#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times quibo-cli side by side with the standard tools doing the same job on
# the same files, in one run: `quibo-cli make` against `cmp` (identical pair)
# and `cmp -l` (which lists every differing byte), and `quibo-cli apply`
# against `xdelta3 -d` applying a delta of the same change. Pairs of 8 and
# 64 MiB; best wall time of RUNS runs each (default 7). Prints every ratio
# beside its target. Run by `make bench`, or alone after building the bench
# preset: bash bench/compare.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
cli=$build/src/quibo-cli
pair=$build/bench/make_pair
runs=${RUNS:-7}
# best (the default) or median: the median is the figure to quote on a machine shared with other work.
stat=${STAT:-best}

source bench/timing.sh
need_programs compare.sh "$cli" "$pair"
need_tools compare.sh cmp xdelta3

work=$(mktemp -d "${TMPDIR:-/tmp}/quibo-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
# A personal maker password must not change what is measured.
export XDG_CONFIG_HOME="$work/config"


# cmp answers 1 when the files differ: that is its result, not a failure.
cmp_same() { cmp "$1" "$2" >/dev/null || [ $? -eq 1 ]; }
cmp_list() { cmp -l "$1" "$2" >"$3" || [ $? -eq 1 ]; }
quibo_make() { "$cli" make "$1" "$2" "$3"; }
quibo_apply() { "$cli" apply "$1" "$2" >/dev/null; }
xdelta_apply() { xdelta3 -d -f -s "$1" "$2" "$3"; }
# dense_target MIB CHANGE MANY_CORES TWO_CORES SMALL: the target of a 10% job;
# the 64 MiB pair has its own, looser on two cores (or under taskset -c 0,1).
dense_target() {
  if [ "$2" != 10% ]; then echo 1.0
  elif [ "$1" != 64 ]; then echo "$5"
  elif [ "$(nproc)" -le 2 ]; then echo "$4"
  else echo "$3"; fi
}


echo "$stat of $runs runs, wall time, on $(uname -sm), files in $work"
for mib in 8 64; do
  for change in identical 0.1% 10%; do
    case $change in identical) per_million=0 ;; 0.1%) per_million=1000 ;; 10%) per_million=100000 ;; esac
    original=$work/original.bin modified=$work/modified.bin
    "$pair" "$original" "$modified" "$mib" "$per_million"
    patch=$work/made.qpt listing=$work/cmp.txt

    ours=$($stat "rm -f '$patch'" quibo_make "$original" "$modified" "$patch")
    if [ "$change" = identical ]; then
      theirs=$($stat ":" cmp_same "$original" "$modified")
      report "make, $mib MiB, $change" "$ours" "$theirs" "cmp" 1.0
      continue
    fi
    theirs=$($stat "rm -f '$listing'" cmp_list "$original" "$modified" "$listing")
    report "make, $mib MiB, $change changed" "$ours" "$theirs" "cmp -l" "$(dense_target "$mib" "$change" 0.4 0.6 0.7)"

    delta=$work/change.xdelta target=$work/target.bin out=$work/xdelta-out.bin
    xdelta3 -e -f -s "$original" "$modified" "$delta"
    ours=$($stat "cp '$original' '$target'" quibo_apply "$patch" "$target")
    theirs=$($stat "rm -f '$out'" xdelta_apply "$original" "$delta" "$out")
    cmp -s "$target" "$modified" || { echo "compare.sh: quibo-cli apply did not give the modified file" >&2; exit 1; }
    cmp -s "$out" "$modified" || { echo "compare.sh: xdelta3 -d did not give the modified file" >&2; exit 1; }
    report "apply, $mib MiB, $change changed" "$ours" "$theirs" "xdelta3" "$(dense_target "$mib" "$change" 0.35 0.5 1.0)"
  done
done
if [ "$missed" -eq 0 ]; then echo "Every target met."; else echo "$missed target(s) missed."; fi
