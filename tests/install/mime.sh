# SPDX-License-Identifier: MIT
# With the installed MIME package in a MIME database, Qt (as a file manager
# would) knows a Quibo patch by its name and by its content alone, made by
# quibo-cli itself, and does not take plain text or other patches for one.
. "$(dirname "$0")/common.sh"
need update-mime-database

id=$QUIBO_APPLICATION_ID
mkdir -p data/mime/packages home
cp /usr/share/mime/packages/freedesktop.org.xml "$INSTALLED/share/mime/packages/$id.xml" data/mime/packages/
export XDG_DATA_DIRS=$WORK/data XDG_DATA_HOME=$WORK/home
messages=$(update-mime-database data/mime 2>&1) || fail "update-mime-database failed: $messages"
[ -z "$messages" ] || fail "update-mime-database complains: $messages"

# A real patch: two files of the same length that differ in one byte.
printf 'original' >original.bin
printf 'Original' >modified.bin
"$QUIBO_CLI" make original.bin modified.bin made.qpt >/dev/null
cp made.qpt made-patch
printf 'Quibo v0.01 Patch, but only the words\n' >words-only
printf 'just some notes\n' >notes
printf 'UPS1\x08\x08' >ups-patch
printf 'PATCHEOF' >ips-patch
printf 'no magic here' >game.ups

# mode, file, expected type
cases=(
    "--file made.qpt application/x-quibo-patch"
    "--file game.ups application/x-ups-patch"
    "--content made-patch application/x-quibo-patch"
    "--content words-only text/plain"
    "--content notes text/plain"
    "--content ups-patch application/x-ups-patch"
    "--content ips-patch application/x-ips-patch"
)
for case in "${cases[@]}"; do
    read -r mode file expected <<<"$case"
    found=$("$MIME_PROBE" "$mode" "$file")
    [ "$found" = "$expected" ] || fail "$file ($mode) reads as $found, not $expected"
done
ancestors=$("$MIME_PROBE" --ancestors application/x-quibo-patch)
[[ " $ancestors " == *" text/plain "* ]] || fail "application/x-quibo-patch inherits $ancestors, not text/plain"
finish
