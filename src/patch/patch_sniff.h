// SPDX-License-Identifier: MIT
// Telling a patch from any other file, for a file dropped on the applier or
// named when Quibo starts: by its first bytes, and by its name only when
// those cannot be read.
#pragma once

#include <string>
#include <string_view>

namespace quibo {

// True when `firstBytes`, the start of a file (PATCH_KIND_BYTES of it), begin a patch of a kind the
// table of formats names (the applier then says what it can do with it; archives are not patches),
// a Quibo patch only as StartsAsQuiboPatch takes it.
bool IsPatchContent(std::string_view firstBytes);

// True when the name ends in the extension of a patch kind the table names (any letter case).
bool HasPatchExtension(std::string_view fileName);

// The file at `path` is a patch by its first bytes, or, when those cannot be
// read, by its name: the patch tools then say what went wrong with it.
bool IsPatchFile(const std::string& path);

// What a file dropped on the applier or named when Quibo starts is taken for:
// true for a patch (IsPatchFile) and for an archive holding at least one patch
// by its members' first bytes; false for anything else, an archive of no patch
// included, whose member is then the file to patch.
bool IsPatchOrHoldsOne(const std::string& path);

}  // namespace quibo
