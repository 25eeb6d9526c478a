# SPDX-License-Identifier: MIT
# Shared by the install tests: a fresh work folder, and failures that are
# counted so one run reports every problem it finds.
set -euo pipefail
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
}
# The paths an install puts under its prefix, one a line.
expected_files() {
    grep -v -e '^#' -e '^$' "$QUIBO_SOURCE/tests/install/installed_files.txt" | sort
}
need() {
    command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
}
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"
