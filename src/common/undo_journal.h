// SPDX-License-Identifier: MIT
// Undo journals for edits made in place: the old bytes of what an edit will
// change are saved beside the file, and flushed to the disk, before the first
// byte changes, so that an edit cut short at any moment (a kill, a crash, a
// full disk) can be undone by the next run that touches the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quibo {

// Bytes [offset, offset + length) of a file, 0-based.
struct ByteRange {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

class UndoJournal {
public:
    // Saves, beside the file at `path`, its length and its bytes in `ranges`
    // (any order; overlaps and parts past the end are fine) and flushes them
    // to the disk. The edit may then write those bytes and lengthen the file.
    // An earlier journal of the file is undone first. Where the folder may not
    // be written the edit goes on without a journal, as it always did.
    // Throws FileError (nothing changed) when the journal cannot be written.
    UndoJournal(const std::string& path, std::vector<ByteRange> ranges);
    // Not committed: the saved bytes and length are put back, and the journal
    // removed; should that fail, the journal stays for the next run.
    ~UndoJournal();
    UndoJournal(const UndoJournal&) = delete;
    UndoJournal& operator=(const UndoJournal&) = delete;

    // The edit is complete: the file is flushed to the disk, then the journal removed.
    void Commit();

private:
    std::string target_;
    std::string journalPath_;
    int fd_ = -1;  // the journal, locked while the edit runs
};

// The name of the journal of the file at `path`: ".NAME.quibo-undo" in the
// folder of the file its links lead to.
std::string UndoJournalPathOf(const std::string& path);

enum class Recovery {
    NothingToDo,  // no journal
    Undone,       // an edit cut short was undone: the file is as it was before it
    Discarded,    // the journal itself was never completed, so the file was never touched
    InUse,        // another process is editing the file right now
};

// Finishes the story of an edit of `path` that was cut short. Throws FileError
// when the journal cannot be read or the file not written back.
Recovery RecoverInterruptedEdit(const std::string& path);

}  // namespace quibo
