#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The peak memory and wall time of `quibo-cli apply` for a BPS and a UPS
# patch on an image of SIZE bytes (default 6 GiB, past 4 GiB): the image is a
# sparse file, the patch changes four bytes five sixths of the way in, and
# the output is a real file of the same size (it needs that much free disk).
# Peak RSS is GNU time's "Maximum resident set size". Run alone after
# building: bash bench/bench_big_apply.sh [SIZE]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
cli=${CLI:-$build/src/quibo-cli}
maker=$build/bench/big_patch
size=${1:-$((6 << 30))}

for program in "$cli" "$maker" /usr/bin/time; do
  [ -x "$program" ] || { echo "bench_big_apply.sh: $program is missing (build first, install GNU time)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quibo-big-apply-XXXXXX")
trap 'rm -rf "$work"' EXIT
truncate -s "$size" "$work/image.bin"
echo "Image of $size bytes (sparse), output written to $work"

for kind in bps ups; do
  "$maker" "$kind" "$size" "$work/hack.$kind"
  /usr/bin/time -v "$cli" apply "$work/hack.$kind" "$work/image.bin" --output "$work/out.bin" \
    >"$work/out.txt" 2>"$work/time.txt" || { cat "$work/out.txt" "$work/time.txt" >&2; exit 1; }
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt")
  printf '%s apply of a %s-byte image: peak RSS %s KiB (%.1f MiB), wall %s\n' \
    "$kind" "$size" "$rss" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$wall"
  rm -f "$work/out.bin"
done
