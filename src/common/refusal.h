// SPDX-License-Identifier: MIT
// The one shape in which a piece of work says how it ended: done, refused
// (what failed, the user's words, whether the user may go on past it) or
// cancelled, and the closing sentence a refusal ends in where it is shown.
#pragma once

#include <string>
#include <string_view>

namespace quibo {

// How a piece of work ended.
enum class Status { Done, Refused, Cancelled };

// What failed, for callers that act on it (an exit code, a hint, a button).
enum class Failed {
    Patch,      // the patch cannot be read or used: damaged, cut short, of a kind Quibo cannot apply
    File,       // an input (the file to patch, an original) cannot be read or is not fit for the work
    WrongFile,  // the file is not the one the patch is for: a size or checksum that does not match
    Patched,    // the file already is what the patch makes
    Path,       // a path is unfit: a folder, the patch itself, an input, a name already taken
    Room,       // the result is too large: for the disk, for memory, for what the kind can hold
    Write,      // writing the result failed
};

// Why a piece of work stopped before writing anything.
struct Refusal {
    Failed what = Failed::Patch;
    // The user's words, naming the file concerned (a format's own refusal
    // names none: the front words it), without the closing sentence.
    std::string words;
    // A failed check the user may go on past (--ignore-checksum, "Apply even
    // if the checks fail").
    bool overridable = false;
    // Said after the closing sentence: what else the user should know.
    std::string after = {};
};

// The sentence a refusal closes with where it is shown, after its words.
inline constexpr char NOTHING_WRITTEN_TEXT[] = " Nothing was written.";
// A refused .qpt entry closes in the applier's own words instead, and a
// make the maker refuses for its files in the maker's.
inline constexpr char ENTRY_NOT_APPLIED_TEXT[] = " The patch was not applied; the file was not changed.";
inline constexpr char NO_PATCH_WRITTEN_TEXT[] = " No patch was written.";

// `words` as the user reads a refusal: closed with NOTHING_WRITTEN_TEXT, once
// (words that already close so, with ENTRY_NOT_APPLIED_TEXT or with
// NO_PATCH_WRITTEN_TEXT are left as they are), on a line of its own after
// words that end in a line end.
std::string ClosedWords(std::string words);
// A refusal's words closed so, then what it says after.
inline std::string ClosedWords(const Refusal& refusal) { return ClosedWords(refusal.words) + refusal.after; }

}  // namespace quibo
