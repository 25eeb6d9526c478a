// SPDX-License-Identifier: MIT
// The ROM expansion kit window, driven as a user would with scripted dialogs.
#include "windows/app/frmMain.h"
#include "image_fixtures.h"
#include "platform/FileBrowser.h"
#include "platform/FileWatch.h"
#include "platform/Twips.h"
#include "windows/snes/frmExpansionKit.h"
#include "snes/snes_copier_header.h"
#include "snes/snes_header.h"
#include "support/ScriptedDialogs.h"
#include "support/temp_folder.h"
#include "support/window_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace quibo {
namespace {

using test::Click;
using test::Control;
using test::ByteSum;
using test::HeaderFields;
using test::HIROM_HEADER;
using test::ImageBytes;
using test::LOROM_HEADER;
using test::MirroredOut;
using test::SnesImage;
using test::ProcessDeletes;
using test::ReadFile;
using test::ScriptedDialogs;
using test::TempFolder;
using test::TopLevel;

QString Text(QWidget* window, const char* name) {
    if (auto* box = window->findChild<QLineEdit*>(QString::fromLatin1(name))) return box->text();
    return Control<QLabel>(window, name)->text();
}

// Clicks the file called `name` in the window's file list.
void ChooseFile(QWidget* window, const QString& name) {
    auto* list = Control<FileListBox>(window, "File");
    const auto found = list->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << "the file list does not show " << name.toStdString();
    list->scrollToItem(found[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found[0]).center());
}

void ChooseCart(QWidget* window, const char* entry) {
    auto* cart = Control<QComboBox>(window, "cboCart");
    const int index = cart->findText(QString::fromLatin1(entry));
    ASSERT_GE(index, 0) << entry;
    cart->setCurrentIndex(index);
}

// Types an extension in the filter box and presses Enter.
void txtFilterTo(QWidget* window, const char* extension) {
    auto* filter = Control<QLineEdit>(window, "txtFilter");
    filter->setText(QString::fromLatin1(extension));
    QTest::keyClick(filter, Qt::Key_Return);
}

QStringList ListedFiles(QWidget* window) {
    auto* list = Control<FileListBox>(window, "File");
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
    return names;
}

std::vector<QString> Boxes(QWidget* window) {
    return {Text(window, "txtBytes"), Text(window, "txtOffset"), Text(window, "txtName"), Text(window, "txtSize")};
}

std::vector<QString> HeaderBoxes(QWidget* window) {
    return {Text(window, "txtLayout"), Text(window, "txtTitle"), Text(window, "txtRomSize"),
            Text(window, "txtChecksum")};
}

// The kit opens in the current folder: each test makes that its own folder.
class ExpansionKitWindow : public ::testing::Test {
protected:
    TempFolder folder;
    ScriptedDialogs dialogs;
    std::unique_ptr<frmExpansionKit> window;
    QString previousFolder = QDir::currentPath();

    void TearDown() override { QDir::setCurrent(previousFolder); }
    frmExpansionKit* Open() {
        QDir::setCurrent(QString::fromStdString(folder.Path().string()));
        window = std::make_unique<frmExpansionKit>(dialogs);
        window->show();
        return window.get();
    }
    QString Folder() const { return QDir::cleanPath(QString::fromStdString(folder.Path().string())); }
};

TEST_F(ExpansionKitWindow, OpensAtItsSizeWithNothingChosen) {
    folder.Write("GAME.SMC", "");
    folder.Write("b.smc", "");
    folder.Write("notes.txt", "");
    folder.Write("GAME.SMCbu~", "");
    Open();
    EXPECT_EQ(window->windowTitle(), "Rom Expansion Kit (No iNES Support)");
    // The kit's own area keeps its 6945 x 3030 twips; the header section widens
    // it, and the rows of the DAT name and of what Expand ROM will do make it taller.
    EXPECT_EQ(window->size(), TwipsSize(10695, 3795));

    const struct {
        const char* name;
        int left, top, width, height;
        const char* text;
        const char* toolTip;
    } controls[] = {
        {"Drive", 0, 0, 3375, 315, nullptr, ""},
        {"Dir", 0, 360, 3375, 990, nullptr, ""},
        {"File", 0, 1360, 3375, 1650, nullptr, ""},
        {"Label1", 3480, 120, 1575, 255, "File Length (in bytes):", ""},
        {"txtBytes", 3480, 360, 1575, 285, "", ""},
        {"Label2", 5280, 120, 1575, 255, "Final Offset:", ""},
        {"txtOffset", 5280, 360, 1575, 285, "", ""},
        {"Label3", 3480, 840, 1575, 255, "File Name:", ""},
        {"txtName", 3480, 1080, 1575, 285, "", ""},
        {"Label5", 5280, 840, 1575, 255, "Cart Size:", ""},
        {"txtSize", 5280, 1080, 1575, 285, "", ""},
        {"Frame1", 3480, 1440, 3375, 1095, nullptr, ""},
        {"cboCart", 120, 240, 3135, 315, nullptr, "New Cart Size"},
        {"chkBackUp", 120, 720, 1215, 195, nullptr, "Toggle Back Up"},
        {"cmdExpand", 2040, 645, 1215, 375, nullptr, "Expand ROM"},
        {"txtFilter", 3480, 2600, 1455, 285, "smc", "Filter"},
        {"lblStatus", 5040, 2600, 1815, 285, "Ready...", "Status"},
        {"fraHeader", 7020, 120, 3600, 2415, nullptr, ""},
        {"lblLayout", 120, 240, 2100, 255, "Layout:", ""},
        {"txtLayout", 120, 480, 2100, 285, "", ""},
        {"lblRomSize", 2280, 240, 1200, 255, "ROM Size Byte:", ""},
        {"txtRomSize", 2280, 480, 1200, 285, "", ""},
        {"lblTitle", 120, 840, 3360, 255, "Title:", ""},
        {"txtTitle", 120, 1080, 3360, 285, "", ""},
        {"lblChecksum", 120, 1440, 3360, 255, "Checksum:", ""},
        {"txtChecksum", 120, 1680, 3360, 285, "", ""},
        {"chkUpdateHeader", 120, 2040, 3360, 255, nullptr,
         "On expanding, also set the ROM size byte and write the new checksum"},
        {"cmdAddHeader", 7020, 2580, 1770, 375, nullptr, "Put a 512-byte copier header in front of the image"},
        {"cmdRemoveHeader", 8850, 2580, 1770, 375, nullptr, "Take the 512-byte copier header off the image"},
        {"lblDatName", 0, 3075, 10620, 300, "", ""},
        {"lblPlan", 0, 3435, 10620, 300, "", ""},
    };
    for (const auto& c : controls) {
        auto* control = Control<QWidget>(window.get(), c.name);
        ASSERT_NE(control, nullptr);
        const QRect place = TwipsRect(c.left, c.top, c.width, c.height);
        if (control == Control<QWidget>(window.get(), "chkBackUp")) {
            // The box and its caption are shown whole, grown about the same spot.
            const QRect shown = control->geometry();
            EXPECT_EQ(shown.left(), place.left());
            EXPECT_LE(std::abs(shown.center().y() - place.center().y()), 1);
            EXPECT_GE(shown.width(), control->sizeHint().width());
            EXPECT_GE(shown.height(), control->sizeHint().height());
            EXPECT_TRUE(control->parentWidget()->rect().contains(shown)) << "inside its frame";
            EXPECT_FALSE(shown.intersects(Control<QWidget>(window.get(), "cmdExpand")->geometry()));
        } else {
            EXPECT_EQ(control->geometry(), place) << c.name;
        }
        EXPECT_EQ(control->toolTip(), c.toolTip) << c.name;
        if (c.text) {
            EXPECT_EQ(Text(window.get(), c.name), c.text) << c.name;
        }
    }
    // Nothing covers anything else: every control of the window is seen whole
    // (a caption's label reaches one pixel into the box below it, as placed).
    const QList<QWidget*> placed = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (qsizetype i = 0; i < placed.size(); ++i) {
        EXPECT_TRUE(window->rect().contains(placed[i]->geometry())) << placed[i]->objectName().toStdString();
        for (qsizetype j = i + 1; j < placed.size(); ++j) {
            const QRect shared = placed[i]->geometry().intersected(placed[j]->geometry());
            EXPECT_LE(std::min(shared.width(), shared.height()), 1)
                << placed[i]->objectName().toStdString() << " and " << placed[j]->objectName().toStdString();
        }
    }
    for (const char* inFrame : {"cboCart", "chkBackUp", "cmdExpand"}) {
        EXPECT_EQ(Control<QWidget>(window.get(), inFrame)->parentWidget()->objectName(), "Frame1") << inFrame;
    }
    for (const char* inFrame : {"txtLayout", "txtRomSize", "txtTitle", "txtChecksum", "chkUpdateHeader"}) {
        EXPECT_EQ(Control<QWidget>(window.get(), inFrame)->parentWidget()->objectName(), "fraHeader") << inFrame;
    }
    EXPECT_EQ(Control<QGroupBox>(window.get(), "fraHeader")->title(), "Internal Header");
    auto* updateHeader = Control<QCheckBox>(window.get(), "chkUpdateHeader");
    EXPECT_EQ(updateHeader->text(), "Update ROM header");
    EXPECT_FALSE(updateHeader->isChecked());
    for (const char* readOnly : {"txtBytes", "txtOffset", "txtName", "txtSize", "txtLayout", "txtRomSize", "txtTitle",
                                 "txtChecksum"}) {
        EXPECT_TRUE(Control<QLineEdit>(window.get(), readOnly)->isReadOnly()) << readOnly;
    }
    EXPECT_EQ(Control<QGroupBox>(window.get(), "Frame1")->title(), "Expansion");
    EXPECT_EQ(Control<QAbstractButton>(window.get(), "cmdExpand")->text(), "Expand ROM");
    auto* backUp = Control<QCheckBox>(window.get(), "chkBackUp");
    EXPECT_EQ(backUp->text(), "Back Up File");
    EXPECT_FALSE(backUp->isChecked());

    auto* cart = Control<QComboBox>(window.get(), "cboCart");
    EXPECT_FALSE(cart->isEditable());
    ASSERT_EQ(cart->count(), 16);
    EXPECT_EQ(cart->itemText(0), "04 MBit Cart");
    EXPECT_EQ(cart->itemText(15), "64 MBit Cart");
    EXPECT_EQ(cart->currentIndex(), -1);
    EXPECT_EQ(cart->currentText(), "");

    EXPECT_EQ(Control<DirListBox>(window.get(), "Dir")->Path(), Folder());
    EXPECT_EQ(Control<FileListBox>(window.get(), "File")->Pattern(), "*.smc");
    EXPECT_EQ(ListedFiles(window.get()), (QStringList{"b.smc", "GAME.SMC"}));
    EXPECT_EQ(Control<FileListBox>(window.get(), "File")->currentItem(), nullptr);
}

TEST_F(ExpansionKitWindow, ChoosingAFileFillsTheFourBoxes) {
    const struct {
        const char* name;
        std::int64_t length;
        const char* offset;
        const char* size;
    } files[] = {
        {"a.smc", 524800, "80200", "4 MBit"},
        {"b.smc", 2097152, "200000", "16 MBit (headerless)"},
        {"c.smc", 4194304, "400000", "32 MBit (headerless)"},
        {"d.smc", 1081856, "108200", "8.2 MBit"},
        {"e.smc", 5243392, "500200", "Invalid"},
        {"f.smc", 0, "0", "Invalid"},
        {"g.smc", 524800, "80200", "4 MBit"},
        {"h.smc", 1048576, "100000", "8 MBit (headerless)"},
        {"i.smc", 5242880, "500000", "Invalid"},
    };
    for (const auto& f : files) folder.Write(f.name, std::string(static_cast<std::size_t>(f.length), 'x'));
    Open();
    for (const auto& f : files) {
        ChooseFile(window.get(), f.name);
        EXPECT_EQ(Boxes(window.get()), (std::vector<QString>{QString::number(f.length), f.offset, f.name, f.size}))
            << f.name;
        EXPECT_EQ(Control<QLineEdit>(window.get(), "txtSize")->toolTip(), f.size) << "read whole where the box is short";
    }
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(ExpansionKitWindow, ExpandsTheChosenFileAndShowsItAsItNowIs) {
    const std::string old = ImageBytes(524800);
    const std::string image = folder.Write("GAME.SMC", old);
    Open();
    ChooseFile(window.get(), "GAME.SMC");
    ChooseCart(window.get(), "12 MBit Cart");
    Click(window.get(), "cmdExpand");

    const std::string now = ReadFile(image);
    ASSERT_EQ(now.size(), 1573376u);
    EXPECT_TRUE(now.compare(0, old.size(), old) == 0);
    EXPECT_EQ(now.find_first_not_of('\0', old.size()), std::string::npos);
    EXPECT_EQ(Text(window.get(), "lblStatus"), "Expanded OK!");
    EXPECT_EQ(Boxes(window.get()), (std::vector<QString>{"1573376", "180200", "GAME.SMC", "12 MBit"}));
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"GAME.SMC"}) << "no backup unless ticked";
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(ExpansionKitWindow, BackUpFileKeepsTheImageAsItWasAndAnImageLargeEnoughIsLeftAlone) {
    const std::string old = ImageBytes(524800);
    const std::string image = folder.Write("GAME.SMC", old);
    Open();
    ChooseFile(window.get(), "GAME.SMC");
    Click(window.get(), "chkBackUp");
    ChooseCart(window.get(), "12 MBit Cart");
    Click(window.get(), "cmdExpand");
    EXPECT_TRUE(ReadFile(folder.File("GAME.SMCbu~")) == old);
    ASSERT_EQ(Text(window.get(), "lblStatus"), "Expanded OK!");
    const std::string grown = ReadFile(image);

    // Pressed again, and with a smaller size: nothing changes, the backup of the
    // original survives, and the status no longer claims an expansion.
    for (const char* entry : {"12 MBit Cart", "08 MBit Cart"}) {
        ChooseCart(window.get(), entry);
        dialogs.ExpectMessage();
        Click(window.get(), "cmdExpand");
        const auto message = dialogs.LastMessage();
        EXPECT_TRUE(message.text.startsWith("GAME.SMC is already 1,573,376 bytes long")) << message.text.toStdString();
        EXPECT_EQ(message.caption, "Quibo - 1st Release");
        EXPECT_EQ(message.icon, MessageIcon::Information);
        EXPECT_EQ(Text(window.get(), "lblStatus"), "Ready...");
        EXPECT_TRUE(ReadFile(image) == grown);
        EXPECT_TRUE(ReadFile(folder.File("GAME.SMCbu~")) == old);
    }
}

TEST_F(ExpansionKitWindow, ChoosingAFileShowsItsInternalHeader) {
    HeaderFields hiRom;
    hiRom.mapMode = 0x21;
    hiRom.title = "HIGH";
    hiRom.romSizeByte = 0x0A;
    std::string valid = SnesImage(1024 * 1024, HIROM_HEADER, false, hiRom);
    const std::uint16_t sum = ByteSum(valid);  // the stored pair already matches
    valid.replace(HIROM_HEADER + 0x1C, 4, SnesChecksumPairBytes(sum));
    const std::string lorom = SnesImage(512 * 1024, LOROM_HEADER, true);
    const QString loromSum = QString::fromStdString(Hex4(ByteSum(lorom.substr(512))));
    folder.Write("a.smc", lorom);
    folder.Write("b.smc", valid);
    folder.Write("c.smc", ImageBytes(524800));
    Open();
    const struct {
        const char* name;
        std::vector<QString> header;
    } files[] = {
        {"a.smc", {"LoROM (headered)", "QUIBO TEST CART", "09 (512 KiB)", "invalid (stored 1234, computed " + loromSum + ")"}},
        {"b.smc", {"HiROM", "HIGH", "0A (1 MiB)", "valid"}},
        {"c.smc", {"None found", "", "", ""}},
        {"a.smc", {"LoROM (headered)", "QUIBO TEST CART", "09 (512 KiB)", "invalid (stored 1234, computed " + loromSum + ")"}},
    };
    for (const auto& f : files) {
        ChooseFile(window.get(), f.name);
        EXPECT_EQ(HeaderBoxes(window.get()), f.header) << f.name;
    }
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(ExpansionKitWindow, UpdateRomHeaderWritesTheSizeByteAndChecksumBeforeExpandedOk) {
    const std::string old = SnesImage(512 * 1024, LOROM_HEADER, true);
    const std::string image = folder.Write("GAME.SMC", old);
    Open();
    ChooseFile(window.get(), "GAME.SMC");
    Click(window.get(), "chkBackUp");
    Click(window.get(), "chkUpdateHeader");
    ChooseCart(window.get(), "12 MBit Cart");
    Click(window.get(), "cmdExpand");

    const std::string grown = ReadFile(image);
    ASSERT_EQ(grown.size(), 1573376u);
    const std::size_t header = 512 + LOROM_HEADER;
    EXPECT_EQ(static_cast<std::uint8_t>(grown[header + 0x17]), 0x0B);
    const std::uint16_t checksum = ByteSum(MirroredOut(grown.substr(512)));
    EXPECT_EQ(grown.substr(header + 0x1C, 4), SnesChecksumPairBytes(checksum));
    EXPECT_TRUE(ReadFile(folder.File("GAME.SMCbu~")) == old) << "the backup holds the image before both changes";
    EXPECT_EQ(Text(window.get(), "lblStatus"), "Expanded OK!");
    EXPECT_EQ(HeaderBoxes(window.get()),
              (std::vector<QString>{"LoROM (headered)", "QUIBO TEST CART", "0B (2 MiB)", "valid"}));
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(ExpansionKitWindow, TabGoesFromBackUpFileToUpdateRomHeaderToExpandRom) {
    Open();
    auto* backUp = Control<QCheckBox>(window.get(), "chkBackUp");
    backUp->setFocus();
    QTest::keyClick(backUp, Qt::Key_Tab);
    EXPECT_EQ(window->focusWidget(), Control<QCheckBox>(window.get(), "chkUpdateHeader"));
    QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(window->focusWidget(), Control<QPushButton>(window.get(), "cmdExpand"));
}

TEST_F(ExpansionKitWindow, UpdateRomHeaderSaysWhyAHeaderStayedAsItWas) {
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
        std::size_t grownTo;
    } files[] = {
        {"JUNK.SMC", ImageBytes(524800), "No SNES internal header was found in JUNK.SMC", 1049088},
        {"ODD.SMC", SnesImage(512 * 1024 + 100, LOROM_HEADER, false), "ODD.SMC is neither a whole number of KiB",
         1049088},
    };
    for (const auto& f : files) folder.Write(f.name, f.bytes);
    Open();
    // The file watch may look while the message is up: the expansion it sees is the kit's own.
    dialogs.OnMessage = [this](const test::RecordedMessage&) { window->findChild<FileWatch*>()->Check(); };
    Click(window.get(), "chkUpdateHeader");
    ChooseCart(window.get(), "08 MBit Cart");
    for (const auto& f : files) {
        ChooseFile(window.get(), f.name);
        dialogs.ExpectMessage();
        Click(window.get(), "cmdExpand");
        const auto message = dialogs.LastMessage();
        EXPECT_TRUE(message.text.startsWith(QString::fromLatin1(f.says))) << message.text.toStdString();
        EXPECT_EQ(message.icon, MessageIcon::Information);
        EXPECT_EQ(Text(window.get(), "lblStatus"), "Expanded OK!") << "the ROM itself was expanded";
        const std::string grown = ReadFile(folder.File(f.name));
        ASSERT_EQ(grown.size(), f.grownTo) << f.name;
        EXPECT_TRUE(grown.compare(0, f.bytes.size(), f.bytes) == 0) << f.name << ": an old byte changed";
    }
}

TEST_F(ExpansionKitWindow, SaysBeforeExpandingWhichCaseTheImageIsAndNamesItsBackup) {
    const struct {
        const char* name;
        std::string bytes;
        const char* plan;
        std::size_t grownTo;
        const char* layoutAfter;
    } files[] = {
        {"PLAIN.SFC", SnesImage(512 * 1024, LOROM_HEADER, false),
         "Headerless image: PLAIN.SFC grows to 1,048,576 bytes, the 8 MBit cart without a copier header, and stays "
         "headerless.",
         1048576, "LoROM"},
        {"GAME.SFC", SnesImage(512 * 1024, LOROM_HEADER, true),
         "Headered image: GAME.SFC grows to 1,049,088 bytes, the 8 MBit cart behind its 512-byte copier header.",
         1049088, "LoROM (headered)"},
    };
    for (const auto& f : files) folder.Write(f.name, f.bytes);
    Open();
    txtFilterTo(window.get(), "sfc");
    Click(window.get(), "chkBackUp");
    Click(window.get(), "chkUpdateHeader");
    for (const auto& f : files) {
        ChooseFile(window.get(), f.name);
        EXPECT_EQ(Text(window.get(), "lblPlan"), "") << "no size is chosen yet";
        ChooseCart(window.get(), "08 MBit Cart");
        EXPECT_EQ(Text(window.get(), "lblPlan"), f.plan);
        Click(window.get(), "cmdExpand");
        const std::string grown = ReadFile(folder.File(f.name));
        ASSERT_EQ(grown.size(), f.grownTo) << f.name;
        EXPECT_EQ(HeaderBoxes(window.get())[0], f.layoutAfter);
        EXPECT_EQ(HeaderBoxes(window.get())[3], "valid") << "the header was updated where it is";
        EXPECT_EQ(Text(window.get(), "lblPlan"), QString::fromLatin1(f.name) + " was expanded to " +
                                                    QString::fromStdString(GroupedNumber(f.grownTo)) +
                                                    " bytes; the backup copy is " + f.name + "bu~.");
        EXPECT_TRUE(ReadFile(folder.File(std::string(f.name) + "bu~")) == f.bytes);
        Control<QComboBox>(window.get(), "cboCart")->setCurrentIndex(-1);
    }
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(ExpansionKitWindow, CopierHeaderButtonsAddAndRemoveItOrSayWhyNot) {
    const std::string rom = SnesImage(512 * 1024, LOROM_HEADER, false);
    const std::string image = folder.Write("GAME.SMC", rom);
    Open();
    const struct {
        const char* button;
        std::size_t length;  // of the file afterwards
        const char* says;
        const char* layout;
    } steps[] = {
        {"cmdAddHeader", 524800, "Added a 512-byte copier header: GAME.SMC is now 524,800 bytes long.",
         "LoROM (headered)"},
        {"cmdAddHeader", 524800, "GAME.SMC already has a 512-byte copier header", "LoROM (headered)"},
        {"cmdRemoveHeader", 524288, "Removed the 512-byte copier header: GAME.SMC is now 524,288 bytes long.",
         "LoROM"},
        {"cmdRemoveHeader", 524288, "GAME.SMC has no 512-byte copier header", "LoROM"},
    };
    ChooseFile(window.get(), "GAME.SMC");
    // The file watch may look while the message is up: the change it sees is the kit's own.
    auto* watch = window->findChild<FileWatch*>();
    QSignalSpy fromOutside(watch, &FileWatch::Changed);
    dialogs.OnMessage = [watch](const test::RecordedMessage&) { watch->Check(); };
    for (const auto& step : steps) {
        dialogs.ExpectMessage();
        Click(window.get(), step.button);
        const auto message = dialogs.LastMessage();
        EXPECT_TRUE(message.text.startsWith(QString::fromLatin1(step.says))) << message.text.toStdString();
        EXPECT_EQ(message.icon, MessageIcon::Information);
        const std::string now = ReadFile(image);
        ASSERT_EQ(now.size(), step.length) << step.says;
        EXPECT_TRUE(now.compare(now.size() - rom.size(), rom.size(), rom) == 0) << "the image's bytes stay";
        EXPECT_EQ(Text(window.get(), "txtBytes"), QString::number(step.length)) << "the boxes follow the file";
        EXPECT_EQ(Text(window.get(), "txtLayout"), step.layout);
    }
    EXPECT_EQ(fromOutside.count(), 0) << "the kit's own change was taken for one from outside";
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"GAME.SMC"});
}

TEST_F(ExpansionKitWindow, BackUpFileKeepsTheImageAsItWasBeforeAHeaderIsAddedOrRemoved) {
    const std::string rom = SnesImage(512 * 1024, LOROM_HEADER, false);
    const std::string image = folder.Write("GAME.SMC", rom);
    const std::string backup = folder.File("GAME.SMCbu~");
    Open();
    ChooseFile(window.get(), "GAME.SMC");
    Click(window.get(), "chkBackUp");
    const std::string headered = CopierHeaderFor(static_cast<std::int64_t>(rom.size())) + rom;
    const struct {
        const char* button;
        std::string now;     // the image afterwards
        std::string backup;  // the backup afterwards
        const char* says;
    } steps[] = {
        {"cmdAddHeader", headered, rom,
         "Added a 512-byte copier header: GAME.SMC is now 524,800 bytes long; the backup copy is GAME.SMCbu~."},
        // Refused: nothing is written, the backup of the last change included.
        {"cmdAddHeader", headered, rom, "GAME.SMC already has a 512-byte copier header"},
        {"cmdRemoveHeader", rom, headered,
         "Removed the 512-byte copier header: GAME.SMC is now 524,288 bytes long; the backup copy is GAME.SMCbu~."},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.says);
        dialogs.ExpectMessage();
        Click(window.get(), step.button);
        EXPECT_TRUE(dialogs.LastMessage().text.startsWith(QString::fromLatin1(step.says)))
            << dialogs.LastMessage().text.toStdString();
        EXPECT_TRUE(ReadFile(image) == step.now);
        EXPECT_TRUE(ReadFile(backup) == step.backup);
    }
    EXPECT_EQ(Text(window.get(), "lblPlan"), QString::fromLatin1(steps[2].says)) << "what was done stays in view";

    // A backup that cannot be written stops the change before the image is touched.
    std::filesystem::remove(backup);
    std::filesystem::create_directory(backup);
    dialogs.ExpectMessage();
    Click(window.get(), "cmdAddHeader");
    const auto message = dialogs.LastMessage();
    EXPECT_TRUE(message.text.startsWith(QString::fromStdString("The backup copy \"" + backup + "\" could not be written")))
        << message.text.toStdString();
    EXPECT_TRUE(message.text.endsWith(". Nothing was written.")) << message.text.toStdString();
    EXPECT_EQ(message.icon, MessageIcon::Critical);
    EXPECT_TRUE(ReadFile(image) == rom);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"GAME.SMC", "GAME.SMCbu~"}));
}

// The kit follows the chosen file: what another program does to it shows at
// once, and the status no longer speaks of an expansion of the file as it was.
TEST_F(ExpansionKitWindow, FollowsTheChosenFileOnDiskAndWorksItsFactsOutAgain) {
    const std::string image = folder.Write("GAME.SMC", ImageBytes(524800));
    folder.Write("OTHER.SMC", ImageBytes(524800));
    Open();
    ChooseFile(window.get(), "GAME.SMC");
    ChooseCart(window.get(), "08 MBit Cart");
    Click(window.get(), "cmdExpand");
    ASSERT_EQ(Text(window.get(), "lblStatus"), "Expanded OK!");
    // Its own expansion is no change from outside.
    auto* watch = window->findChild<FileWatch*>(QStringLiteral("romWatch"));
    ASSERT_NE(watch, nullptr);
    watch->Check();
    EXPECT_EQ(Text(window.get(), "lblStatus"), "Expanded OK!");

    const auto shows = [&](const QString& bytes) {
        return QTest::qWaitFor([&] { return Text(window.get(), "txtBytes") == bytes; }, 10000);
    };
    // Grown by another program.
    test::WriteFile(image, ImageBytes(1573376));
    ASSERT_TRUE(shows("1573376"));
    EXPECT_EQ(Boxes(window.get()), (std::vector<QString>{"1573376", "180200", "GAME.SMC", "12 MBit"}));
    EXPECT_EQ(Text(window.get(), "lblStatus"), "Ready...");
    EXPECT_EQ(Text(window.get(), "lblPlan"), "GAME.SMC is already 1,573,376 bytes long, at least the 1,049,088 bytes "
                                             "of the 8 MBit cart size; it was not changed.")
        << "the line under everything is worked out again too";

    // Replaced by renaming a headerless image over it, while another program
    // still holds the old file open, then written in place.
    const std::string plain = SnesImage(1024 * 1024, LOROM_HEADER, false);
    test::WriteFile(folder.File("GAME.tmp"), plain);
    std::ifstream stillOpen(image, std::ios::binary);
    ASSERT_TRUE(stillOpen.is_open());
    std::filesystem::rename(folder.File("GAME.tmp"), image);
    ASSERT_TRUE(shows("1048576"));
    EXPECT_EQ(Text(window.get(), "txtSize"), "8 MBit (headerless)");
    EXPECT_EQ(Text(window.get(), "txtLayout"), "LoROM");
    test::WriteFile(image, plain + std::string(1024 * 1024, '\0'));
    ASSERT_TRUE(shows("2097152")) << "the file that took the name is followed";

    // Removed, and put back.
    std::filesystem::remove(image);
    ASSERT_TRUE(shows(""));
    EXPECT_EQ(Boxes(window.get()), (std::vector<QString>{"", "", "", ""}));
    EXPECT_EQ(Text(window.get(), "lblPlan"), QString::fromLatin1(IMAGE_GONE_TEXT).arg("GAME.SMC"));
    test::WriteFile(image, ImageBytes(524800));
    ASSERT_TRUE(shows("524800"));
    EXPECT_TRUE(dialogs.Messages().empty()) << "changes on disk are shown, not announced";

    // Another file chosen after an expansion starts at "Ready..." too.
    Click(window.get(), "cmdExpand");
    ASSERT_EQ(Text(window.get(), "lblStatus"), "Expanded OK!");
    ChooseFile(window.get(), "OTHER.SMC");
    EXPECT_EQ(Text(window.get(), "lblStatus"), "Ready...");
    EXPECT_EQ(watch->Path().toStdString(), folder.File("OTHER.SMC"));
}

TEST_F(ExpansionKitWindow, ExpandRefusesWithoutACartSizeOrAFile) {
    const std::string image = folder.Write("GAME.SMC", ImageBytes(524800));
    Open();
    // A file but no size, even with the backup ticked: the size is asked for first.
    ChooseFile(window.get(), "GAME.SMC");
    Click(window.get(), "chkBackUp");
    dialogs.ExpectMessage();
    Click(window.get(), "cmdExpand");
    auto message = dialogs.LastMessage();
    EXPECT_EQ(message.text, "You need to select a cart size to expand to!");
    EXPECT_EQ(message.caption, "Select a cart size:");
    EXPECT_EQ(message.icon, MessageIcon::Information);
    EXPECT_EQ(message.buttons, MessageButtons::Ok);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"GAME.SMC"});
    EXPECT_EQ(ReadFile(image).size(), 524800u);

    // A size but no file.
    window.reset();
    Open();
    ChooseCart(window.get(), "08 MBit Cart");
    dialogs.ExpectMessage();
    Click(window.get(), "cmdExpand");
    message = dialogs.LastMessage();
    EXPECT_EQ(message.text, NO_IMAGE_CHOSEN_TEXT);
    EXPECT_EQ(message.icon, MessageIcon::Information);
    EXPECT_EQ(ReadFile(image).size(), 524800u);
    EXPECT_EQ(Text(window.get(), "lblStatus"), "Ready...");
}

TEST_F(ExpansionKitWindow, FileFailuresAreReportedAndClaimNothing) {
    const std::string old = ImageBytes(524800);
    const std::string image = folder.Write("GAME.SMC", old);
    folder.Write("gone.smc", "x");
    Open();
    ChooseCart(window.get(), "12 MBit Cart");
    Click(window.get(), "chkBackUp");

    // The backup's name is taken by a folder: the image is not touched.
    std::filesystem::create_directory(folder.File("GAME.SMCbu~"));
    ChooseFile(window.get(), "GAME.SMC");
    dialogs.ExpectMessage();
    Click(window.get(), "cmdExpand");
    auto message = dialogs.LastMessage();
    EXPECT_TRUE(message.text.startsWith(QString::fromStdString("The backup copy \"" + image + "bu~\"")))
        << message.text.toStdString();
    EXPECT_EQ(message.icon, MessageIcon::Critical);
    EXPECT_EQ(message.caption, "Quibo - 1st Release");
    EXPECT_TRUE(ReadFile(image) == old);
    EXPECT_EQ(Text(window.get(), "lblStatus"), "Ready...");

    // The image is removed after it was chosen.
    std::filesystem::remove(folder.File("GAME.SMCbu~"));
    std::filesystem::remove(image);
    dialogs.ExpectMessage();
    Click(window.get(), "cmdExpand");
    message = dialogs.LastMessage();
    EXPECT_TRUE(message.text.contains(QString::fromStdString(image))) << message.text.toStdString();
    EXPECT_EQ(message.icon, MessageIcon::Critical);
    EXPECT_EQ(Text(window.get(), "lblStatus"), "Ready...");

    // A listed file removed before it is clicked: reported, and no longer chosen.
    std::filesystem::remove(folder.File("gone.smc"));
    dialogs.ExpectMessage();
    ChooseFile(window.get(), "gone.smc");
    EXPECT_TRUE(dialogs.LastMessage().text.contains("gone.smc"));
    EXPECT_EQ(Boxes(window.get()), (std::vector<QString>{"", "", "", ""}));
    dialogs.ExpectMessage();
    Click(window.get(), "cmdExpand");
    EXPECT_EQ(dialogs.LastMessage().text, NO_IMAGE_CHOSEN_TEXT);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{}) << "nothing was created";
}

TEST_F(ExpansionKitWindow, EnterInTheFilterSetsTheFilePattern) {
    for (const char* name : {"a.smc", "b.sfc", "c.SFC", "README", "d.txt"}) folder.Write(name, "");
    Open();
    auto* filter = Control<QLineEdit>(window.get(), "txtFilter");
    auto* files = Control<FileListBox>(window.get(), "File");
    filter->selectAll();
    QTest::keyClicks(filter, "sfc");
    EXPECT_EQ(files->Pattern(), "*.smc") << "typing alone changes nothing";
    QTest::keyClick(filter, Qt::Key_Return);
    EXPECT_EQ(files->Pattern(), "*.sfc");
    EXPECT_EQ(ListedFiles(window.get()), (QStringList{"b.sfc", "c.SFC"}));
    EXPECT_EQ(filter->text(), "sfc") << "Enter is passed on and leaves the text";

    filter->clear();
    QTest::keyClick(filter, Qt::Key_Enter);
    EXPECT_EQ(files->Pattern(), "*.");
    EXPECT_EQ(ListedFiles(window.get()), QStringList{"README"});
}

TEST_F(ExpansionKitWindow, OpeningAFolderListsItsFilesAndExpandsThere) {
    std::filesystem::create_directory(folder.File("sub"));
    folder.Write("top.smc", "top");
    const std::string image = folder.Write("sub/GAME.SMC", ImageBytes(262656));
    Open();
    auto* dir = Control<DirListBox>(window.get(), "Dir");
    const auto sub = dir->findItems("sub", Qt::MatchEndsWith);
    ASSERT_EQ(sub.size(), 1);
    dir->setCurrentItem(sub[0]);
    QTest::keyClick(dir, Qt::Key_Return);
    EXPECT_EQ(dir->Path(), Folder() + "/sub");
    EXPECT_EQ(ListedFiles(window.get()), QStringList{"GAME.SMC"});

    ChooseFile(window.get(), "GAME.SMC");
    ChooseCart(window.get(), "04 MBit Cart");
    Click(window.get(), "cmdExpand");
    EXPECT_EQ(ReadFile(image).size(), 524800u);
    EXPECT_EQ(ReadFile(folder.File("top.smc")), "top");
}

TEST_F(ExpansionKitWindow, ADroppedImageIsChosenInItsFolderAndTheListsFollow) {
    TempFolder elsewhere;
    const std::string image = elsewhere.Write("Game.sfc", ImageBytes(262656));
    elsewhere.Write("other.smc", "");
    Open();
    // The filter leaves .sfc out, so it becomes the dropped file's extension.
    ASSERT_TRUE(test::DropFile(Control<QWidget>(window.get(), "txtSize"), image));
    EXPECT_EQ(Control<DirListBox>(window.get(), "Dir")->Path().toStdString(), elsewhere.Path().string());
    EXPECT_EQ(Text(window.get(), "txtFilter"), "sfc");
    EXPECT_EQ(ListedFiles(window.get()), QStringList{"Game.sfc"});
    EXPECT_EQ(Control<FileListBox>(window.get(), "File")->FileName(), "Game.sfc");
    EXPECT_EQ(Boxes(window.get()), (std::vector<QString>{"262656", "40200", "Game.sfc", "Invalid"}));
    ChooseCart(window.get(), "04 MBit Cart");
    Click(window.get(), "cmdExpand");
    EXPECT_EQ(ReadFile(image).size(), 524800u);

    // A folder, or two files, are refused and the kit stays where it is.
    const QString folderUrl = QString::fromStdString(folder.Path().string());
    EXPECT_FALSE(test::DropUrls(window.get(), {QUrl::fromLocalFile(folderUrl)}));
    EXPECT_FALSE(test::DropUrls(window.get(), {QUrl::fromLocalFile(QString::fromStdString(image)),
                                               QUrl::fromLocalFile(folderUrl + "/x")}));
    EXPECT_EQ(Control<DirListBox>(window.get(), "Dir")->Path().toStdString(), elsewhere.Path().string());
    EXPECT_EQ(Text(window.get(), "txtName"), "Game.sfc");
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST(ExpansionKitFromTheLauncher, ExpandsAFileOnDiskAndOpensAgainWithNothingChosen) {
    TempFolder folder;
    const std::string image = folder.Write("GAME.SMC", ImageBytes(524800));
    const QString previousFolder = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(folder.Path().string()));
    ScriptedDialogs dialogs;
    frmMain launcher(dialogs);
    dialogs.ExpectMessage();
    launcher.Start();

    Click(&launcher, "cmdSNESExpansion");
    QWidget* kit = TopLevel("frmExpansionKit");
    ASSERT_NE(kit, nullptr);
    ChooseFile(kit, "GAME.SMC");
    ChooseCart(kit, "08 MBit Cart");
    Click(kit, "cmdExpand");
    EXPECT_EQ(ReadFile(image).size(), 1049088u);
    EXPECT_EQ(Text(kit, "lblStatus"), "Expanded OK!");

    kit->close();
    ProcessDeletes();
    Click(&launcher, "cmdSNESExpansion");
    kit = TopLevel("frmExpansionKit");
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(Boxes(kit), (std::vector<QString>{"", "", "", ""}));
    EXPECT_EQ(Text(kit, "lblStatus"), "Ready...");
    ChooseCart(kit, "16 MBit Cart");
    dialogs.ExpectMessage();
    Click(kit, "cmdExpand");
    EXPECT_EQ(dialogs.LastMessage().text, NO_IMAGE_CHOSEN_TEXT) << "the file chosen before is forgotten";
    EXPECT_EQ(ReadFile(image).size(), 1049088u);
    launcher.close();
    ProcessDeletes();
    QDir::setCurrent(previousFolder);
}

}  // namespace
}  // namespace quibo
