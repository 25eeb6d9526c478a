// SPDX-License-Identifier: MIT
// The editor's rules for a new entry and for opening a protected patch.
#include "patch/patch_edit.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

TEST(CheckEntry, EmptinessComesFirstThenTheCaseSensitivePrefix) {
    const struct {
        const char* offset;
        const char* value;
        const char* description;
        EntryCheck expected;
    } cases[] = {
        {"&H10", "255", "first", EntryCheck::Accepted},
        {"&HZZ", "x", "y", EntryCheck::Accepted},          // nothing after the prefix is tested
        {"&H", "1", "d", EntryCheck::Accepted},            // a bare prefix still passes
        {"&H1", " ", " ", EntryCheck::Accepted},           // spaces are not empty
        {"&H1", "", "d", EntryCheck::Incomplete},
        {"&H1", "1", "", EntryCheck::Incomplete},
        {"", "1", "d", EntryCheck::Incomplete},
        {"10", "", "d", EntryCheck::Incomplete},           // emptiness before the prefix
        {"&h10", "1", "d", EntryCheck::MissingPrefix},     // lower-case h
        {"10", "1", "d", EntryCheck::MissingPrefix},
        {" &H10", "1", "d", EntryCheck::MissingPrefix},    // no trimming
        {"&", "1", "d", EntryCheck::MissingPrefix},
        {"H&10", "1", "d", EntryCheck::MissingPrefix},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckEntry(c.offset, c.value, c.description), c.expected)
            << '"' << c.offset << "\" \"" << c.value << "\" \"" << c.description << '"';
    }
}

TEST(PasswordOpens, OnlyTheExactPasswordOpensAProtectedPatch) {
    const struct {
        bool protectedByPassword;
        const char* password;
        const char* answer;
        bool opens;
    } cases[] = {
        {true, "Secret", "Secret", true},
        {true, "Secret", "secret", false},
        {true, "Secret", "Secret ", false},
        {true, "Secret", "", false},  // a cancelled question answers empty
        {true, "", "", true},
        {true, "", "x", false},
        {false, "Secret", "", true},  // unprotected: the password is not asked for
    };
    for (const auto& c : cases) {
        PatchDocument doc;
        doc.PasswordProtected = c.protectedByPassword;
        doc.Password = c.password;
        EXPECT_EQ(PasswordOpens(doc, c.answer), c.opens)
            << c.protectedByPassword << " \"" << c.password << "\" \"" << c.answer << '"';
    }
}

}  // namespace
}  // namespace quibo
