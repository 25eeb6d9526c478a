// SPDX-License-Identifier: MIT
// quibo-cli expand, run as a script would run it.
#include "image_fixtures.h"
#include "support/temp_folder.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ImageBytes;
using test::ReadFile;
using test::TempFolder;

struct CliRun {
    int exitCode;
    std::string out;
    std::string err;
};

CliRun Cli(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(QUIBO_CLI), QStringList{QStringLiteral("expand")} + arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << "quibo-cli did not finish";
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

TEST(CliExpand, WithoutASizePrintsTheKitsFieldsAndChangesNothing) {
    TempFolder folder;
    const std::string old = ImageBytes(524800);
    const std::string image = folder.Write("GAME.SMC", old);
    const CliRun run = Cli({Q(image)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "File Length (in bytes): 524800\nFinal Offset: 80200\nFile Name: GAME.SMC\nCart Size: 4 MBit\n");
    EXPECT_TRUE(ReadFile(image) == old);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"GAME.SMC"});
}

TEST(CliExpand, GrowsToTheSizeAndLeavesAnImageLargeEnoughAlone) {
    TempFolder folder;
    const std::string old = ImageBytes(524800);
    const std::string image = folder.Write("GAME.SMC", old);
    CliRun run = Cli({Q(image), "12", "--backup"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Expanded OK!\n");
    const std::string grown = ReadFile(image);
    ASSERT_EQ(grown.size(), 1573376u);
    EXPECT_TRUE(grown.compare(0, old.size(), old) == 0);
    EXPECT_EQ(grown.find_first_not_of('\0', old.size()), std::string::npos);
    EXPECT_TRUE(ReadFile(folder.File("GAME.SMCbu~")) == old);

    run = Cli({Q(image), "08", "--backup"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "GAME.SMC is already 1,573,376 bytes long, at least the 1,049,088 bytes of the 8 MBit cart size; it was "
              "not changed.\n");
    EXPECT_TRUE(ReadFile(image) == grown);
    EXPECT_TRUE(ReadFile(folder.File("GAME.SMCbu~")) == old);
}

TEST(CliExpand, RefusesBadArgumentsAndMissingFiles) {
    TempFolder folder;
    const std::string old = ImageBytes(524800);
    const std::string image = folder.Write("GAME.SMC", old);
    const struct {
        QStringList arguments;
        int exitCode;
    } cases[] = {
        {{Q(image), "4"}, 2},
        {{Q(image), "13"}, 2},
        {{Q(image), "12 MBit Cart"}, 2},
        {{Q(image), "120"}, 2},
        {{Q(image), "--backup"}, 2},
        {{Q(image), "12", "extra"}, 2},
        {{}, 2},
        {{Q(folder.File("gone.smc"))}, 1},
        {{Q(folder.File("gone.smc")), "12", "--backup"}, 1},
    };
    for (const auto& c : cases) {
        const CliRun run = Cli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.out, "") << c.arguments.join(' ').toStdString();
        EXPECT_NE(run.err, "") << c.arguments.join(' ').toStdString();
    }
    EXPECT_NE(Cli({Q(image), "13"}).err.find("04, 08, 12"), std::string::npos) << "the sizes are listed";
    EXPECT_NE(Cli({Q(folder.File("gone.smc"))}).err.find(folder.File("gone.smc")), std::string::npos);
    EXPECT_TRUE(ReadFile(image) == old);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"GAME.SMC"});

    const CliRun help = Cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--backup"), std::string::npos);
}

}  // namespace
}  // namespace quibo
