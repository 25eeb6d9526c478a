# SPDX-License-Identifier: MIT
# The .deb that make package builds: the installed files and nothing else, its
# dependencies found by dpkg-shlibdeps, no maintainer scripts, and no lintian error.
. "$(dirname "$0")/common.sh"
need cpack
need dpkg-deb
need lintian

cpack --config "$QUIBO_BUILD/CPackConfig.cmake" -B "$WORK" >cpack.log 2>&1 || { cat cpack.log; exit 1; }
debs=("$WORK"/quibo_"$QUIBO_VERSION"_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    ls "$WORK"
    echo "FAIL: cpack made no single quibo_${QUIBO_VERSION}_*.deb" >&2
    exit 1
fi
deb=${debs[0]}

dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | sort >packed.txt
expected_files >expected.txt
diff -u expected.txt packed.txt || fail "the package's files differ from tests/install/installed_files.txt"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quibo ] || fail "the package is called $(field Package)"
[ "$(field Version)" = "$QUIBO_VERSION" ] || fail "the package's version is $(field Version), the project's $QUIBO_VERSION"
[[ "$(field Depends)" == *libqt6widgets6* ]] || fail "the dependencies were not found: Depends: $(field Depends)"
# libarchive is loaded only when an archive is opened, so dpkg-shlibdeps cannot see it.
[[ "$(field Depends)" =~ (^|[ ,])libarchive[0-9]+ ]] || fail "the package does not depend on libarchive: Depends: $(field Depends)"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "the control archive holds $control, not only control and md5sums"

# lintian warns when it runs as root, as CI does; it then runs as nobody, on a
# copy outside the build tree, which may lie in a folder only root can enter.
lintian_as=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    scratch=$(mktemp -d /tmp/quibo-lintian.XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
    cp "$deb" "$scratch/"
    deb=$scratch/$(basename "$deb")
    chmod 755 "$scratch"
    chown -R nobody "$scratch"
    lintian_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$scratch" TMPDIR="$scratch")
fi
# It fails on an error tag or when it cannot look at the package; warnings and
# notes are printed for whoever reads the log.
"${lintian_as[@]}" lintian --fail-on error --tag-display-limit 0 "$deb" >lintian.txt 2>&1 \
    || fail "lintian reports errors or could not check the package"
cat lintian.txt
finish
