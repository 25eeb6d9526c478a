// SPDX-License-Identifier: MIT
#include "windows/console/frmRomInfo.h"
#include "windows/edit_journal.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/number_text.h"
#include "console/console_file.h"
#include "dat/identify.h"
#include "archive/archive_input.h"
#include "platform/BackgroundWork.h"
#include "platform/CommandButton.h"
#include "platform/Dialogs.h"
#include "platform/FileDrop.h"
#include "platform/PathLabel.h"
#include "platform/ProgramLook.h"
#include "windows/dat/window_dats.h"
#include "common/refusal.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <vector>

namespace quibo {
namespace {

constexpr char FIELD_HEADING[] = "Field";
constexpr char VALUE_HEADING[] = "Value";
constexpr char ALL_FILES_FILTER[] = "All Files (*.*)|*.*";

// "Console Images (*.gb;*.gbc;...)|*.gb;*.gbc;...|" from the table of systems,
// then the archives images come in, then all files.
QString ImagesFilter() {
    std::string patterns;
    for (const ConsoleRow& row : ConsoleRows()) {
        for (const std::string_view extension : row.extensions) {
            patterns += (patterns.empty() ? "*." : ";*.") + std::string(extension);
        }
    }
    // Many systems' plain dumps (the Mega Drive's above all) are named .bin,
    // which names no system by itself and so is in no row.
    patterns += ";*.bin";
    return QString::fromStdString("Console Images (" + patterns + ")|" + patterns + "|" + ArchivesFilterEntry()) +
           QString::fromLatin1(ALL_FILES_FILTER);
}

// What a read of an image gives the window.
struct Read {
    std::optional<ImageInfo> info;
    std::string datName;
    std::string datForm;  // the file's form when the DAT lists its image in another
    std::string problem;
};

Read ReadImage(const std::string& path, const std::shared_ptr<const DatLibrary>& dats) {
    Read read;
    const ImageToRead image = OpenImageToRead(path);
    if (!image.problem.empty()) {
        read.problem = ClosedWords(image.problem);
        return read;
    }
    try {
        std::vector<char> keep(static_cast<std::size_t>(IMAGE_KEEP_LIMIT));
        read.info = DescribeImage(image.path, FileNameOf(image.displayName), SumThreads::SideBySide, keep);
        if (dats) {
            const auto match = FirstMatchOfFile(*dats, image.path, read.info->sums);
            read.datName = match ? match->game : std::string(NOT_IN_DATS_TEXT);
            if (match && match->form != ImageLayout::Plain) read.datForm = FormText(match->form);
        } else {
            read.datName = NO_DATS_SET_TEXT;
        }
    } catch (const FileError& error) {
        read.info.reset();
        read.problem = image.Named(error.what());
    }
    return read;
}

}  // namespace

frmRomInfo::frmRomInfo(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs), dFile(dialogs, this) {
    setObjectName(QStringLiteral("frmRomInfo"));
    SetUpWindow(this, QString::fromLatin1(ROM_INFO_CAPTION));

    Label1 = new QLabel(QStringLiteral("File:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(ClassicFont(8.25, true));
    lblFile = MakePathLabel(QString::fromLatin1(CHOOSE_IMAGE_TEXT), QStringLiteral("lblFile"), this);
    cmdFile = MakeBrowseButton(QStringLiteral("cmdFile"), this);

    tvwInfo = new QTreeWidget(this);
    tvwInfo->setObjectName(QStringLiteral("tvwInfo"));
    tvwInfo->setFont(ClassicFont());
    tvwInfo->setColumnCount(2);
    tvwInfo->setHeaderLabels({QString::fromLatin1(FIELD_HEADING), QString::fromLatin1(VALUE_HEADING)});
    tvwInfo->setRootIsDecorated(false);
    tvwInfo->setUniformRowHeights(true);
    tvwInfo->setSelectionMode(QAbstractItemView::SingleSelection);
    tvwInfo->header()->setStretchLastSection(true);
    tvwInfo->setColumnWidth(0, 150);
    tvwInfo->setMinimumHeight(360);

    cmdFix = new CommandButton(QString::fromLatin1(FIX_CHECKSUMS_BUTTON), this);
    cmdFix->setObjectName(QStringLiteral("cmdFix"));
    cmdFix->setFont(ClassicFont());
    cmdFix->setEnabled(false);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setHorizontalSpacing(6);
    layout->setVerticalSpacing(6);
    layout->addWidget(Label1, 0, 0);
    layout->addWidget(lblFile, 0, 1);
    layout->addWidget(cmdFile, 0, 2);
    layout->addWidget(tvwInfo, 1, 0, 1, 3);
    layout->addWidget(cmdFix, 2, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    setFixedSize(520, sizeHint().height());

    dFile.SetFilter(ImagesFilter());
    dFile.SetFolderKind(FOLDER_TARGETS);
    AcceptFileDrops(this, [this](const QString& path) { ShowFile(path); });
    connect(cmdFile, &QPushButton::clicked, this, &frmRomInfo::cmdFile_Click);
    connect(cmdFix, &QPushButton::clicked, this, &frmRomInfo::cmdFix_Click);
}

void frmRomInfo::ShowFile(const QString& path) { LoadImage(path); }

void frmRomInfo::cmdFile_Click() {
    // A cancel leaves the window as it was.
    if (dFile.ShowOpen()) LoadImage(dFile.FileName());
}

bool frmRomInfo::LoadImage(const QString& path) {
    const std::string chosen = path.toStdString();
    // A large image takes a while to sum: the window stays drawn meanwhile.
    auto read = RunInBackground(dialogs_, this, windowTitle(), QString::fromLatin1(READING_IMAGE_TEXT),
                                [chosen, dats = WindowDats()] { return ReadImage(chosen, dats); });
    if (!read) return false;  // cancelled: what was shown stays
    if (!read->info) {
        dialogs_.Error(this, QString::fromStdString(read->problem));
        return false;
    }
    info_ = std::move(read->info);
    datName_ = std::move(read->datName);
    datForm_ = std::move(read->datForm);
    shownPath_ = chosen;
    fromArchive_ = IsArchivePath(chosen) || SplitArchivePath(chosen).has_value();
    lblFile->setText(path);
    lblFile->setToolTip(path);
    ShowInfo();
    return true;
}

void frmRomInfo::ShowInfo() {
    tvwInfo->clear();
    const ImageInfo& info = *info_;
    const auto add = [this](const std::string& name, const std::string& value, bool wrong = false) {
        auto* item = new QTreeWidgetItem(tvwInfo, {QString::fromStdString(name), QString::fromStdString(value)});
        item->setToolTip(1, item->text(1));
        if (wrong) item->setForeground(1, QColor(0xA0, 0x00, 0x00));
    };
    add("Size", GroupedNumber(info.sums.size) + " bytes");
    add("Kind", info.kind);
    add("System", info.system.empty() ? std::string(NO_SYSTEM_TEXT) : info.system);
    add("Name", datName_);
    if (!datForm_.empty()) add("Form", datForm_);
    for (const HeaderField& fact : info.facts) add(fact.name, fact.value);
    bool needsFix = false;
    for (const ChecksumCheck& check : info.checksums) {
        const std::string line = ChecksumLine(check);
        add(check.name, line.substr(check.name.size() + 2), check.expected && !check.Holds());
        needsFix = needsFix || check.NeedsFix();
    }
    if (!info.raHash.empty()) add("RA hash", info.raHash);
    add("Header length", GroupedNumber(info.sums.headerLength) + " bytes");
    if (!info.imageForm.empty()) add("Image form", info.imageForm);
    add("CRC32", Crc32Text(info.sums.whole.crc32));
    add("MD5", DigestText(info.sums.whole.md5));
    add("SHA-1", DigestText(info.sums.whole.sha1));
    add("SHA-256", DigestText(info.sums.whole.sha256));
    if (info.sums.headerLength > 0) {
        add("Image CRC32", Crc32Text(info.sums.image.crc32));
        add("Image MD5", DigestText(info.sums.image.md5));
        add("Image SHA-1", DigestText(info.sums.image.sha1));
        add("Image SHA-256", DigestText(info.sums.image.sha256));
    }
    cmdFix->setEnabled(needsFix && info.byContent && !fromArchive_);
    cmdFix->setToolTip(fromArchive_ && needsFix ? QString::fromLatin1(IN_ARCHIVE_TIP) : QString());
}

void frmRomInfo::cmdFix_Click() {
    if (!info_) return;
    QStringList changes;
    for (const ChecksumCheck& check : info_->checksums) {
        if (!check.NeedsFix()) continue;
        changes << QString::fromStdString(check.name + " " + ChecksumValueText(check.stored, check.digits) + " to " +
                                          ChecksumValueText(*check.expected, check.digits));
    }
    const QString question = QString::fromLatin1(FIX_QUESTION).arg(QString::fromStdString(shownPath_), changes.join(QLatin1Char('\n')));
    if (dialogs_.Message(this, question, QString::fromLatin1(ROM_INFO_CAPTION), MessageIcon::Question,
                         MessageButtons::YesNo) != MessageAnswer::Yes) {
        return;
    }
    if (!RecoverBeforeChanging(dialogs_, this, shownPath_)) return;
    try {
        const ChecksumFix fix = FixConsoleChecksums(shownPath_);
        const std::string words = ChecksumFixText(shownPath_, fix, false);
        dialogs_.Message(this, QString::fromStdString(fix.result == ChecksumFix::Result::Fixed ? words : ClosedWords(words)),
                         QString::fromLatin1(ROM_INFO_CAPTION), MessageIcon::Information);
    } catch (const FileError& error) {
        dialogs_.Error(this, QString::fromStdString(ClosedWords(ConsoleFixFailedMessage(error))));
        return;
    }
    LoadImage(QString::fromStdString(shownPath_));
}

}  // namespace quibo
