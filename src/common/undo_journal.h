// SPDX-License-Identifier: MIT
// Undo journals for edits made in place: the old bytes of what an edit will
// change are saved beside the file, and flushed to the disk, before its first
// byte changes, so that an edit cut short at any moment (a kill, a crash, a
// full disk) can be undone later, when asked, once the journal has proved
// that it is ours and that it describes the file as it is now.
#pragma once

#include "common/file_paths.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quibo {

// One byte an edit writes: its 1-based position and its new value.
struct ByteWrite {
    std::int32_t position;
    std::uint8_t value;

    bool operator==(const ByteWrite&) const = default;
};

// The bytes of a file are judged, when an edit is undone, in aligned blocks of
// this many: each holds either what the edit found there or what it wrote.
// A write cut short by a kill ends between pages of the system's cache, which
// are whole numbers of these blocks.
inline constexpr std::int64_t JOURNAL_BLOCK = 512;

// How an edit writes its bytes.
enum class WriteGrain {
    Byte,   // a byte at a time: each byte is judged by itself
    Block,  // the edit's bytes of each aligned JOURNAL_BLOCK in one write
};

class UndoJournal {
public:
    // Starts the journal of an edit of the file at `path` (the file its links
    // lead to, which must be the one `identity` names) that leaves it
    // `newSize` bytes long. Nothing is named yet: the journal appears beside
    // the file, complete, locked and on the disk, only at Begin. Refused with
    // FileError naming `path` while a journal stands beside the file (another
    // Quibo is changing it, or an edit cut short waits to be recovered). Where
    // the folder may not be written the edit goes on without a journal, as it
    // always did.
    UndoJournal(const std::string& path, const FileIdentity& identity, std::int64_t newSize, WriteGrain grain);
    // Begun and not committed: the edit is undone, after the same checks that
    // a recovery makes, and the journal removed; should that fail, the journal
    // stays for "recover".
    ~UndoJournal();
    UndoJournal(const UndoJournal&) = delete;
    UndoJournal& operator=(const UndoJournal&) = delete;

    // The edit will write `newBytes` at the 0-based `offset`, below the new
    // size. Each change lies past the one before it.
    void Change(std::int64_t offset, std::string_view newBytes);
    // The same for single bytes sorted by position; of two writes of one
    // position the later wins. Large lists are journalled on several threads.
    void Change(std::span<const ByteWrite> writes);

    // Every change is known: the journal takes its name and reaches the disk,
    // and from now on the file may change. Throws FileError, nothing changed.
    void Begin();
    // The edit is complete: the file is flushed to the disk, then the journal removed.
    void Commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The name of the journal of the file at `path`: ".NAME.quibo-undo" in the
// folder of the file its links lead to.
std::string UndoJournalPathOf(const std::string& path);

// The line that says a journal stands beside the file at `path`, whoever made
// it and whatever it holds:
// "game.nes" has an unfinished edit (journal ".game.nes.quibo-undo" from
// 2027-01-02 22:41): run "quibo-cli recover game.nes" to put it back, or remove the journal.
// Nothing when there is none. Looks, never opens.
std::optional<std::string> UnfinishedEditNotice(const std::string& path);

// Reading code says through this that a file it reads has an unfinished edit:
// the command line prints the line, each file's once. Unset, nothing is said.
// May be called from any thread.
void SetUnfinishedEditReporter(std::function<void(const std::string& line)> reporter);
void ReportUnfinishedEdit(const std::string& path);

enum class Recovery {
    NothingToDo,  // no journal
    Undone,       // an edit cut short was undone: the file is as it was before it
    Discarded,    // the edit had changed nothing yet: only its journal was removed
    InUse,        // another Quibo is changing the file right now
    Refused,      // the journal was not used (not ours, not this file's, damaged) or the undo failed
};

struct RecoveryResult {
    Recovery outcome = Recovery::NothingToDo;
    std::string message;  // the user's words for what was done, or why nothing was, naming the file or the journal

    // Whether a change of the file may follow: the file is as its last whole edit left it.
    bool LetsAChangeFollow() const {
        return outcome == Recovery::NothingToDo || outcome == Recovery::Undone || outcome == Recovery::Discarded;
    }
};

// Finishes the story of an edit of `path` that was cut short, when asked to:
// the journal beside it is used only when it is a regular file of its own,
// owned by this user (by root or the file's owner, for root), mode 0600, with
// no other link, of the size its header gives, naming this file's device and
// inode, and when the file holds, block by block, either the bytes the edit
// found or those it wrote, at a length the edit had it at. Anything else is
// refused with the reason, and nothing is written. Never throws.
RecoveryResult RecoverInterruptedEdit(const std::string& path);

}  // namespace quibo
