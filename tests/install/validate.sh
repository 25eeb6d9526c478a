# SPDX-License-Identifier: MIT
# The installed desktop files pass the freedesktop and AppStream checkers and
# agree with each other, with the program and with the project's version.
. "$(dirname "$0")/common.sh"
need desktop-file-validate
need appstreamcli
need xmllint
need man

id=$QUIBO_APPLICATION_ID
desktop=$INSTALLED/share/applications/$id.desktop
metainfo=$INSTALLED/share/metainfo/$id.metainfo.xml
mime=$INSTALLED/share/mime/packages/$id.xml

# The checkers. Hints and pedantic notes are fine; errors and warnings are not.
# desktop-file-validate fails only on errors, so its warnings are looked for.
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate refuses $id.desktop: $report"
[ -n "$report" ] && echo "$report"
! grep -q ': warning: ' <<<"$report" || fail "desktop-file-validate warns about $id.desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses $id.metainfo.xml"
# validate-tree also finds the launchable desktop entry and the icon it names.
appstreamcli validate-tree --no-net "${INSTALLED%/usr}" || fail "appstreamcli validate-tree refuses the installed tree"
# shared-mime-info ships no schema, so its package is checked for being well
# formed here and read by update-mime-database in the mime test.
for xml in "$mime" "$metainfo" $(find "$INSTALLED/share/icons" -name '*.svg'); do
    xmllint --noout "$xml" || fail "$xml is not well-formed XML"
done
for page in "$INSTALLED"/share/man/man1/*.1.gz; do
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $page: $warnings"
done

# One application id: the program's, the desktop entry's file name, the metainfo's.
grep -q "APPLICATION_ID\[\] = \"$id\"" "$QUIBO_SOURCE/src/app/product_info.h" \
    || fail "APPLICATION_ID in src/app/product_info.h is not $id"
xpath() { xmllint --xpath "$1" "$metainfo" 2>/dev/null; }
[ "$(xpath 'string(/component/id)')" = "$id" ] || fail "the metainfo's id is not $id"
[ "$(xpath 'string(/component/launchable[@type="desktop-id"])')" = "$id.desktop" ] \
    || fail "the metainfo does not launch $id.desktop"

# The desktop entry starts an installed program and names an installed icon.
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_program=$(entry Exec | cut -d' ' -f1)
[ -x "$INSTALLED/bin/$exec_program" ] || fail "Exec names $exec_program, which is not installed in bin/"
icon=$(entry Icon)
[ -f "$INSTALLED/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon names $icon, which is not installed"

# Every type the entry opens exists, in the shared database or in ours, and
# the metainfo announces exactly those types.
system_types=/usr/share/mime/packages/freedesktop.org.xml
entry MimeType | tr ';' '\n' | sed '/^$/d' | sort >desktop-types.txt
while read -r type; do
    grep -q "type=\"$type\"" "$mime" "$system_types" || fail "MimeType $type is defined nowhere"
done <desktop-types.txt
xpath '/component/provides/mediatype/text()' | sort >metainfo-types.txt || true
diff -u desktop-types.txt metainfo-types.txt || fail "the metainfo's mediatypes differ from the desktop entry's MimeType"

# This version is the newest release everywhere it is written down.
newest_release=$(xpath 'string(/component/releases/release[1]/@version)')
[ "$newest_release" = "$QUIBO_VERSION" ] || fail "the metainfo's newest release is $newest_release, the project is $QUIBO_VERSION"
changelog_version=$(zcat "$INSTALLED/share/doc/quibo/changelog.gz" | sed -n '1s/^quibo (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$QUIBO_VERSION" ] || fail "the changelog's newest entry is $changelog_version, the project is $QUIBO_VERSION"
for page in quibo quibo-cli; do
    zcat "$INSTALLED/share/man/man1/$page.1.gz" | grep -q "^\.TH .*\"\(Quibo\|$page\) $QUIBO_VERSION\"" \
        || fail "$page.1 does not carry version $QUIBO_VERSION"
done

# quibo-cli.1 has a section for every verb the program lists.
for verb in $("$QUIBO_CLI" --help | sed -n '/^Verbs:/,$s/^  \([a-z][a-z0-9-]*\).*/\1/p'); do
    zcat "$INSTALLED/share/man/man1/quibo-cli.1.gz" | grep -q "^\.SS \"$verb\"" || fail "quibo-cli.1 has no section for $verb"
done
finish
