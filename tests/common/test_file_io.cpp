// SPDX-License-Identifier: MIT
// Whole-file writes that never lose the old file, and positioned access.
#include "common/file_error.h"
#include "common/file_io.h"
#include "support/access_lock.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace quibo {
namespace {

using test::ReadFile;
using test::TempFolder;

TEST(WriteFileReplacing, ReplacesCompletelyAndLeavesNoTemporaryFile) {
    TempFolder folder;
    const std::string path = folder.Write("patch.qpt", "old contents that are longer");
    ::chmod(path.c_str(), 0640);
    WriteFileReplacing(path, "new");
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"patch.qpt"});
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
}

TEST(WriteFileReplacing, TakesNamesUpToTheLongestTheFileSystemAllows) {
    TempFolder folder;
    const std::string longest = folder.File(std::string(251, 'n') + ".qpt");  // 255 characters
    WriteFileReplacing(longest, "x");
    EXPECT_EQ(ReadFile(longest), "x");
    const std::string tooLong = folder.File(std::string(296, 'n') + ".qpt");  // 300 characters
    try {
        WriteFileReplacing(tooLong, "x");
        ADD_FAILURE() << "a 300-character name was written";
    } catch (const FileError& error) {
        EXPECT_NE(error.Reason().find("too long"), std::string::npos) << error.Reason();
    }
    EXPECT_EQ(folder.Entries().size(), 1u);
}

TEST(WriteFileReplacing, RefusesPathsItCannotWrite) {
    TempFolder folder;
    EXPECT_THROW(WriteFileReplacing(folder.File("no/such/folder/p.qpt"), "x"), FileError);
    std::filesystem::create_directory(folder.File("sub"));
    EXPECT_THROW(WriteFileReplacing(folder.File("sub"), "x"), FileError);
    EXPECT_THROW(WriteFileReplacing("", "x"), FileError);
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("sub")));
}

// Replacing by rename needs only the folder's permission; the file's own must hold too.
TEST(WriteFileReplacing, RefusesAFileThatMayNotBeWrittenAndKeepsIt) {
    TempFolder folder;
    const std::string path = folder.Write("patch.qpt", "keep me");
    const test::AccessLock lock(path, test::AccessLock::Right::Write);
    if (!lock.Locked()) GTEST_SKIP() << lock.SkipReason();
    try {
        WriteFileReplacing(path, "new");
        ADD_FAILURE() << "a file that may not be written was replaced";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path(), path);
        EXPECT_NE(error.Reason().find(lock.Reason()), std::string::npos) << error.Reason();
    }
    EXPECT_EQ(ReadFile(path), "keep me");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"patch.qpt"});
}

TEST(WriteFileReplacing, AnAbandonedWriterRemovesItsTemporaryFile) {
    TempFolder folder;
    const std::string path = folder.Write("patch.qpt", "keep me");
    {
        ReplacingFileWriter writer(path);
        writer.Write("half of a patch");
        // No Commit: as if building the patch had failed part-way.
    }
    EXPECT_EQ(ReadFile(path), "keep me");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"patch.qpt"});
}

TEST(RandomAccessFile, NeverCreatesAndRefusesFolders) {
    TempFolder folder;
    EXPECT_THROW(RandomAccessFile(folder.File("missing"), RandomAccessFile::Mode::ReadWrite), FileError);
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
    try {
        RandomAccessFile(folder.Path().string(), RandomAccessFile::Mode::Read);
        ADD_FAILURE() << "a folder was opened as a file";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path(), folder.Path().string());
        EXPECT_NE(error.Reason().find("folder"), std::string::npos) << error.Reason();
    }
}

TEST(FileError, NamesThePathAndTheSystemsReason) {
    TempFolder folder;
    const std::string missing = folder.File("gone.bin");
    try {
        ReadWholeFile(missing);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path(), missing);
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos);
        EXPECT_NE(error.Reason().find("No such file"), std::string::npos) << error.Reason();
    }
}

}  // namespace
}  // namespace quibo
