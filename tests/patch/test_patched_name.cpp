// SPDX-License-Identifier: MIT
// The name offered for a patched copy never names a file that exists.
#include "patch/patched_name.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace quibo {
namespace {

TEST(FreePatchedFileName, AddsPatchedThenANumberBeforeTheExtension) {
    const struct {
        const char* preset;
        std::set<std::string> taken;
        const char* offered;
    } cases[] = {
        {"/roms/hack.sfc", {}, "/roms/hack.sfc"},
        {"/roms/game.sfc", {"/roms/game.sfc"}, "/roms/game (patched).sfc"},
        {"/roms/game.sfc", {"/roms/game.sfc", "/roms/game (patched).sfc"}, "/roms/game (patched 2).sfc"},
        {"/roms/game.sfc", {"/roms/game.sfc", "/roms/game (patched).sfc", "/roms/game (patched 2).sfc"},
         "/roms/game (patched 3).sfc"},
        // Only the last extension moves behind the mark; a name without one gets it at its end.
        {"/roms/game.tar.gz", {"/roms/game.tar.gz"}, "/roms/game.tar (patched).gz"},
        {"/roms/game", {"/roms/game"}, "/roms/game (patched)"},
    };
    for (const auto& c : cases) {
        const auto taken = [&](const std::string& name) { return c.taken.count(name) != 0; };
        EXPECT_EQ(FreePatchedFileName(c.preset, taken), c.offered) << c.preset;
    }
}

TEST(FreePatchedFileName, LooksAtTheDiskByDefaultDanglingLinksIncluded) {
    test::TempFolder folder;
    folder.Write("game.sfc", "clean");
    std::filesystem::create_symlink(folder.File("nowhere"), folder.File("game (patched).sfc"));
    EXPECT_EQ(FreePatchedFileName(folder.File("game.sfc")), folder.File("game (patched 2).sfc"));
    EXPECT_EQ(FreePatchedFileName(folder.File("hack.sfc")), folder.File("hack.sfc"));
}

TEST(WithExtensionIfNone, AddsTheKindsExtensionOnlyToANameWithout) {
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {
        {"/p/hack", "/p/hack.bps"},
        {"/p/hack.bps", "/p/hack.bps"},
        {"/p/hack.v2", "/p/hack.v2"},
        {"/p.d/hack", "/p.d/hack.bps"},  // a dot in a folder's name is no extension
        {".hidden", ".hidden.bps"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithExtensionIfNone(c.typed, "bps"), c.written) << c.typed;
}

}  // namespace
}  // namespace quibo
