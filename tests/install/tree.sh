# SPDX-License-Identifier: MIT
# cmake --install into an empty folder puts exactly the expected files there,
# programs executable and data readable by everyone.
. "$(dirname "$0")/common.sh"

DESTDIR="$WORK/root" cmake --install "$QUIBO_BUILD" --prefix /usr >install.log || { cat install.log; exit 1; }
prefix="$WORK/root/usr"
(cd "$prefix" && find . -type f -printf '%P\n' | sort) >installed.txt
expected_files >expected.txt
diff -u expected.txt installed.txt || fail "the installed files differ from tests/install/installed_files.txt"

while read -r path; do
    mode=$(stat -c %a "$prefix/$path")
    case $path in
        bin/*) [ "$mode" = 755 ] || fail "$path has mode $mode, not 755" ;;
        *) [ "$mode" = 644 ] || fail "$path has mode $mode, not 644" ;;
    esac
done <installed.txt
finish
