# SPDX-License-Identifier: MIT
# Timing for the side-by-side scripts (sourced, not run): each needs `runs`.

# wall_times SETUP COMMAND...: runs SETUP untimed, then COMMAND timed, `runs`
# times; prints each wall time in nanoseconds, one a line, sorted.
wall_times() {
  local setup=$1 start end run
  shift
  for ((run = 0; run < runs; run++)); do
    eval "$setup"
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    echo $((end - start))
  done | sort -n
}

# best SETUP COMMAND...: the best of those times.
best() { wall_times "$@" | head -1; }

# median SETUP COMMAND...: their median.
median() { wall_times "$@" | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
