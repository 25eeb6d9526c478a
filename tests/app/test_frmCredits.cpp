// SPDX-License-Identifier: MIT
// The credits window: opened from the about window, and the end of the program
// when the credits file fails its check.
#include "app/credits.h"
#include "app/frmCredits.h"
#include "app/frmMain.h"
#include "support/ScriptedDialogs.h"
#include "support/temp_folder.h"
#include "support/window_helpers.h"

#include <QPlainTextEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace quibo {
namespace {

using test::Click;
using test::Control;
using test::ProcessDeletes;
using test::ReadFile;
using test::ScriptedDialogs;
using test::TempFolder;
using test::TopLevel;

// Answers through ScriptedDialogs, and lets a test look at the program while a message box is up.
class WatchedDialogs final : public Dialogs {
public:
    explicit WatchedDialogs(ScriptedDialogs& answers) : answers_(answers) {}
    std::function<void()> onMessage;

    MessageAnswer Message(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon,
                          MessageButtons buttons) override {
        if (onMessage) onMessage();
        return answers_.Message(parent, text, caption, icon, buttons);
    }
    QString Input(QWidget* parent, const QString& prompt, const QString& title, const QString& defaultAnswer,
                  bool masked) override {
        return answers_.Input(parent, prompt, title, defaultAnswer, masked);
    }
    QString OpenFile(QWidget* parent, const QString& filter, const QString& startPath) override {
        return answers_.OpenFile(parent, filter, startPath);
    }
    QString SaveFile(QWidget* parent, const QString& filter, const QString& startPath) override {
        return answers_.SaveFile(parent, filter, startPath);
    }

private:
    ScriptedDialogs& answers_;
};

QString ShownText(const std::string& fileText) {
    return QString::fromStdString(fileText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

TEST(CreditsWindow, TheAboutButtonShowsTheShippedCredits) {
    ScriptedDialogs dialogs;
    frmMain launcher(dialogs);
    QSignalSpy ended(&launcher, &frmMain::ProgramEnded);
    dialogs.ExpectMessage();
    launcher.Start();
    Click(&launcher, "cmdAbout");
    QWidget* about = TopLevel("frmAbout");
    ASSERT_NE(about, nullptr);
    Click(about, "Command1");

    QWidget* credits = TopLevel("frmCredits");
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->windowTitle(), "Credits");
    EXPECT_EQ(credits->size(), QSize(289, 244));
    auto* box = Control<QPlainTextEdit>(credits, "txtCredits");
    EXPECT_EQ(box->geometry(), QRect(8, 8, 273, 225));
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->toPlainText(), ShownText(ReadFile(QUIBO_BUILT_CREDITS)));

    // Shown again, the open window comes to the front as the user left it.
    Click(about, "Command1");
    EXPECT_EQ(TopLevel("frmCredits"), credits);
    EXPECT_EQ(launcher.Host().OpenWindows().size(), 2);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_EQ(dialogs.Messages().size(), 1u) << "only the beta notice";
}

TEST(CreditsWindow, AFileThatFailsTheCheckIsReportedThenTheProgramEnds) {
    TempFolder folder;
    const std::string shipped = ReadFile(QUIBO_BUILT_CREDITS);
    std::filesystem::create_directory(folder.File("folder.dat"));
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"one character moved", folder.Write("moved.dat", " " + shipped)},
        {"the line in small letters", folder.Write("case.dat", QString::fromStdString(shipped).toLower().toStdString())},
        {"empty", folder.Write("empty.dat", "")},
        {"missing", folder.File("missing.dat")},
        {"a folder", folder.File("folder.dat")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDialogs answers;
        WatchedDialogs dialogs(answers);
        frmMain launcher(dialogs);
        QSignalSpy ended(&launcher, &frmMain::ProgramEnded);
        answers.ExpectMessage();
        launcher.Start();
        Click(&launcher, "cmdAbout");
        QWidget* about = TopLevel("frmAbout");
        ASSERT_NE(about, nullptr);

        bool checkedDuringMessage = false;
        dialogs.onMessage = [&] {
            checkedDuringMessage = true;
            EXPECT_EQ(TopLevel("frmCredits"), nullptr) << "the credits window never appears";
            EXPECT_TRUE(launcher.isVisible()) << "the program ends only after the message";
            EXPECT_EQ(ended.count(), 0);
        };
        answers.ExpectMessage();
        EXPECT_EQ(frmCredits::Open(dialogs, launcher.Host(), about, QString::fromStdString(c.path)), nullptr);
        ProcessDeletes();

        EXPECT_TRUE(checkedDuringMessage);
        const auto message = answers.LastMessage();
        EXPECT_EQ(message.text, "Invalid Credits File!");
        EXPECT_EQ(message.caption, "Quibo - 1st Release");
        EXPECT_EQ(message.icon, MessageIcon::None);
        EXPECT_EQ(message.buttons, MessageButtons::Ok);
        EXPECT_EQ(ended.count(), 1);
        EXPECT_FALSE(launcher.isVisible());
        EXPECT_EQ(TopLevel("frmAbout"), nullptr);
        EXPECT_TRUE(launcher.Host().OpenWindows().isEmpty());
    }
}

}  // namespace
}  // namespace quibo
