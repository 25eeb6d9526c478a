// SPDX-License-Identifier: MIT
#include "formats/format_table.h"
#include "patch/patched_name.h"
#include "windows/patch/frmPatchMaker.h"

#include "common/file_error.h"
#include "common/file_io.h"
#include "common/refusal.h"
#include "common/product.h"
#include "patch/any_patch.h"
#include "formats/qpt_format.h"
#include "qpt/qpt_make.h"
#include "platform/CommandButton.h"
#include "platform/Dialogs.h"
#include "platform/FileBrowser.h"
#include "platform/FileDrop.h"
#include "platform/ProgramLook.h"
#include "platform/Twips.h"
#include "windows/edit_journal.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

namespace quibo {
namespace {

constexpr char COMPARING_TEXT[] = "Comparing the files...";
constexpr char WRITING_TEXT[] = "Writing the patch...";
constexpr char FINDING_COPIES_TEXT[] = "Finding the changes...";
// The stages of a BPS patch before its changes are found.
constexpr char SORTING_BOTH_TEXT[] = "Sorting the original and the modified file...";
constexpr char SORTING_ORIGINAL_TEXT[] = "Sorting the original...";
constexpr char SORTING_MODIFIED_TEXT[] = "Sorting the modified file...";

// The rows behind the items of cboFormat, .qpt first.
const FormatRow& RowOfItem(int index) { return *MakeableRows().at(static_cast<std::size_t>(std::max(index, 0))); }

QString FromCore(const std::string& text) { return QString::fromStdString(text); }

// One group: a frame with a drive list, a directory list, a file list and a
// read-only path box, placed in twips within the frame.
QGroupBox* MakeGroup(QWidget* window, const char* name, const char* caption, int left, DriveListBox*& drive,
                     DirListBox*& dir, FileListBox*& file, QLineEdit*& pathBox, const char* prefix) {
    auto* frame = new QGroupBox(QString::fromLatin1(caption), window);
    frame->setObjectName(QString::fromLatin1(name));
    PlaceTwips(frame, left, 0, 3255, 3855);
    const QString p = QString::fromLatin1(prefix);
    drive = new DriveListBox(frame);
    drive->setObjectName(p + QStringLiteral("Drive"));
    PlaceTwips(drive, 120, 240, 3015, 315);
    dir = new DirListBox(frame);
    dir->setObjectName(p + QStringLiteral("Dir"));
    PlaceTwips(dir, 120, 600, 3015, 1215);
    file = new FileListBox(frame);
    file->setObjectName(p + QStringLiteral("File"));
    PlaceTwips(file, 120, 1800, 3015, 1650);
    pathBox = new QLineEdit(frame);
    pathBox->setObjectName(p + QStringLiteral("FileTxt"));
    pathBox->setReadOnly(true);
    PlaceTwips(pathBox, 120, 3480, 3015, 285);

    // Both groups start on the current drive and directory, showing every file.
    const QString current = QDir::currentPath();
    drive->SetDriveOf(current);
    dir->SetPath(current);
    file->SetPath(dir->Path());
    return frame;
}

}  // namespace

frmPatchMaker::frmPatchMaker(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), Dialog(dialogs, this) {
    setObjectName(QStringLiteral("frmPatchMaker"));
    SetUpWindow(this, QStringLiteral("Patch Maker"));
    FixClientTwips(this, 6645, 4650);

    Frame1 = MakeGroup(this, "Frame1", "Original File:", 0, oDrive, oDir, oFile, oFileTxt, "o");
    Frame2 = MakeGroup(this, "Frame2", "Modified File:", 3360, mDrive, mDir, mFile, mFileTxt, "m");
    cmdCreate = new CommandButton(QStringLiteral("&Create Patch from Differences"), this);
    cmdCreate->setObjectName(QStringLiteral("cmdCreate"));
    PlaceTwips(cmdCreate, 3360, 3960, 3255, 615);
    // The format choice sits beside the create button, under the original file's group.
    lblFormat = new QLabel(QString::fromLatin1(FORMAT_LABEL_TEXT), this);
    lblFormat->setObjectName(QStringLiteral("lblFormat"));
    PlaceTwips(lblFormat, 120, 4110, 780, 315);
    cboFormat = new QComboBox(this);
    cboFormat->setObjectName(QStringLiteral("cboFormat"));
    for (const FormatRow* row : MakeableRows()) cboFormat->addItem(QString::fromStdString(MakerFormatText(*row)));
    lblFormat->setBuddy(cboFormat);
    PlaceTwips(cboFormat, 900, 4080, 2355, 375);

    // Load of the window.
    Dialog.SetFilter(QString::fromUtf8(PATCH_FILE_FILTER.data(), PATCH_FILE_FILTER.size()));
    Dialog.SetFolderKind(FOLDER_PATCHES);
    AcceptFileDrops(Frame1, [this](const QString& path) { Frame1_Drop(path); });
    AcceptFileDrops(Frame2, [this](const QString& path) { Frame2_Drop(path); });

    connect(oDrive, &DriveListBox::Change, this, &frmPatchMaker::oDrive_Change);
    connect(oDir, &DirListBox::Change, this, &frmPatchMaker::oDir_Change);
    connect(oFile, &FileListBox::Click, this, &frmPatchMaker::oFile_Click);
    connect(mDrive, &DriveListBox::Change, this, &frmPatchMaker::mDrive_Change);
    connect(mDir, &DirListBox::Change, this, &frmPatchMaker::mDir_Change);
    connect(mFile, &FileListBox::Click, this, &frmPatchMaker::mFile_Click);
    connect(cmdCreate, &QPushButton::clicked, this, &frmPatchMaker::cmdCreate_Click);
    connect(cboFormat, &QComboBox::currentIndexChanged, this, &frmPatchMaker::cboFormat_Click);
}

bool frmPatchMaker::CreateBytePatch(const QString& patchPath) {
    const PatchKind kind = RowOfItem(cboFormat->currentIndex()).kind;
    if (const auto refusal = Files->RefusePatchPath(patchPath.toStdString())) {
        dialogs_.Error(this, FromCore(ClosedWords(*refusal)));
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    MakeOutcome outcome;
    {
        auto progress = dialogs_.Progress(this, windowTitle());
        // While the files are sorted nothing of the target is covered yet: the
        // label names the stage and the bar shows work going on (no total).
        const char* label = FINDING_COPIES_TEXT;
        bool sorting = false;
        const BpsStageReport stage = [&](BpsMakeStage now) {
            sorting = now != BpsMakeStage::Matching;
            switch (now) {
            case BpsMakeStage::SortingBoth: label = SORTING_BOTH_TEXT; break;
            case BpsMakeStage::SortingOriginal: label = SORTING_ORIGINAL_TEXT; break;
            case BpsMakeStage::SortingModified: label = SORTING_MODIFIED_TEXT; break;
            case BpsMakeStage::Matching: label = FINDING_COPIES_TEXT; break;
            }
        };
        const WorkProgress report = [&](std::int64_t done, std::int64_t total) {
            return progress->Update(QString::fromLatin1(label), done, sorting ? 0 : total);
        };
        FormatMakeOptions options;
        options.stage = stage;
        Files->NameFiles(options);
        outcome = MakeBytePatchFile(kind, options, Files->original.path, Files->modified.path, patchPath.toStdString(),
                                    report);
    }
    QApplication::restoreOverrideCursor();
    if (outcome.result == Status::Refused) dialogs_.Error(this, FromCore(Files->Named(ClosedWords(outcome.refusal))));
    if (outcome.result != Status::Done) return false;
    ReportWritten(patchPath, std::nullopt, outcome.notes);
    return true;
}

QString frmPatchMaker::MakerPassword() {
    return QSettings(QStringLiteral("Quibo"), QStringLiteral("Quibo")).value(QLatin1String(MAKER_PASSWORD_KEY)).toString();
}

void frmPatchMaker::oDrive_Change() { DriveChanged(oDrive, oDir, oFile); }
void frmPatchMaker::oDir_Change() { oFile->SetPath(oDir->Path()); }
void frmPatchMaker::oFile_Click() { FileChosen(oFile, oFileTxt); }
void frmPatchMaker::mDrive_Change() { DriveChanged(mDrive, mDir, mFile); }
void frmPatchMaker::mDir_Change() { mFile->SetPath(mDir->Path()); }
void frmPatchMaker::mFile_Click() { FileChosen(mFile, mFileTxt); }

void frmPatchMaker::Frame1_Drop(const QString& path) { GoToFile(*oDrive, *oDir, *oFile, path); }
void frmPatchMaker::Frame2_Drop(const QString& path) { GoToFile(*mDrive, *mDir, *mFile, path); }

void frmPatchMaker::DriveChanged(DriveListBox* drive, DirListBox* dir, FileListBox* file) {
    if (const auto refused = FollowDrive(*drive, *dir)) {
        dialogs_.Error(this, DriveUnreadableText(*refused));
        return;
    }
    file->SetPath(dir->Path());
}

void frmPatchMaker::FileChosen(FileListBox* file, QLineEdit* pathBox) {
    // The folder the list shows, then the name; the root folder gets no second separator.
    pathBox->setText(QDir(file->Path()).filePath(file->FileName()));
    pathBox->setToolTip(pathBox->text());
}

void frmPatchMaker::cboFormat_Click() {
    // The save dialog offers the kind of patch chosen.
    Dialog.SetFilter(QString::fromStdString(PatchFilter({&RowOfItem(cboFormat->currentIndex())}, false)));
}

void frmPatchMaker::cmdCreate_Click() {
    const QString original = oFileTxt->text();
    const QString modified = mFileTxt->text();
    if (original.isEmpty() || modified.isEmpty()) {
        dialogs_.Error(this, QString::fromLatin1(original.isEmpty() ? NO_ORIGINAL_CHOSEN_TEXT : NO_MODIFIED_CHOSEN_TEXT));
        return;
    }
    // A file out of an archive is read into memory here, so that everything is checked before a name is asked.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FilesToMake files = OpenFilesToMake(original.toStdString(), modified.toStdString());
    QApplication::restoreOverrideCursor();
    if (files.problem) {
        dialogs_.Error(this, FromCore(ClosedWords(*files.problem)));
        return;
    }
    const bool quiboPatch = RowOfItem(cboFormat->currentIndex()).kind == PatchKind::Quibo;
    std::optional<MakeProblem> problem;
    try {
        if (quiboPatch) {
            problem = CheckFilesToCompare(files.original.path, files.modified.path);
        } else {
            // IPS and BPS take files of any lengths; both must still be readable before a name is asked.
            FileLength(files.original.path);
            FileLength(files.modified.path);
        }
    } catch (const FileError& error) {
        dialogs_.Error(this, FromCore(files.Named(MakeFailedMessage(error))));
        return;
    }
    if (problem == MakeProblem::DifferentLengths) {
        dialogs_.Message(this, QString::fromLatin1(DIFFERENT_LENGTHS_TEXT), QString::fromLatin1(DIFFERENT_LENGTHS_CAPTION),
                         MessageIcon::Critical);
        return;
    }
    if (problem) {
        dialogs_.Error(this, FromCore(DescribeMakeProblem(*problem, files.original.displayName,
                                                          files.modified.displayName, {})));
        return;
    }

    // Either file may have been left half changed by an edit cut short: it is read as it is, and said so.
    SayUnfinishedEdit(dialogs_, this, original.toStdString());
    SayUnfinishedEdit(dialogs_, this, modified.toStdString());
    // The patch belongs with the modified file it reproduces (beside its archive).
    if (!Dialog.ShowSave(QFileInfo(QString::fromStdString(files.modified.onDisk)).absolutePath())) return;
    OriginalPath = original;
    ModifiedPath = modified;
    Files = std::move(files);
    if (quiboPatch) {
        CreatePatch(Dialog.FileName());
    } else {
        // A name typed without an extension gets the chosen kind's, so that the
        // applier's filter shows the patch.
        const FormatRow& row = RowOfItem(cboFormat->currentIndex());
        if (!row.extensions.empty()) {
            Dialog.SetFileName(QString::fromStdString(
                WithExtensionIfNone(Dialog.FileName().toStdString(), row.extensions.front())));
        }
        CreateBytePatch(Dialog.FileName());
    }
    Files.reset();  // a member read out of an archive is not held longer than the make
}

bool frmPatchMaker::CreatePatch(const QString& patchPath) {
    const std::string& original = Files->original.path;
    const std::string& modified = Files->modified.path;
    const std::string patch = patchPath.toStdString();
    const std::string password = MakerPassword().toStdString();
    if (const auto refusal = Files->RefusePatchPath(patch)) {
        dialogs_.Error(this, FromCore(*refusal));
        return false;
    }
    if (const auto problem = CheckPatchToWrite(original, modified, patch, password)) {
        dialogs_.Error(this, FromCore(DescribeMakeProblem(*problem, Files->original.displayName,
                                                          Files->modified.displayName, patch)));
        return false;
    }

    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto progress = dialogs_.Progress(this, windowTitle());
    const MakeProgress report = [&progress](MakeStage stage, std::int64_t done, std::int64_t total) {
        return progress->Update(QString::fromLatin1(stage == MakeStage::Comparing ? COMPARING_TEXT : WRITING_TEXT),
                                done, total);
    };
    std::optional<std::size_t> entries;
    std::optional<FileError> failure;
    try {
        CheckOutputIsNotAnInput(patch, {original, modified});
        entries = MakePatchFileCounting(original, modified, patch, password, report);
    } catch (const FileError& error) {
        failure = error;
    }
    progress.reset();
    QApplication::restoreOverrideCursor();
    if (failure) {
        dialogs_.Error(this, FromCore(Files->Named(MakeFailedMessage(*failure))));
        return false;
    }
    if (!entries) return false;  // cancelled: nothing was written
    ReportWritten(patchPath, entries);
    return true;
}

void frmPatchMaker::ReportWritten(const QString& patchPath, std::optional<std::size_t> entries,
                                  const std::vector<std::string>& notes) {
    // How the patch was made follows, a paragraph each, where the user may care.
    std::string text = PatchWrittenMessage(patchPath.toStdString(), entries);
    for (const std::string& note : notes) text += "\n\n" + note;
    dialogs_.Message(this, FromCore(text), QString::fromLatin1(APP_TITLE), MessageIcon::Information);
}

}  // namespace quibo
