// SPDX-License-Identifier: MIT
#include "windows/patch/frmPatchApply.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/refusal.h"
#include "common/file_io.h"
#include "common/product.h"
#include "patch/after_apply.h"
#include "patch/any_patch.h"
#include "qpt/qpt_apply.h"
#include "patch/patched_name.h"
#include "qpt/qpt_gate.h"
#include "formats/qpt_format.h"
#include "app/file_route.h"
#include "patch/patch_facts.h"
#include "patch/patch_stack.h"
#include "disc/sector_checks.h"
#include "disc/sector_keeper.h"
#include "archive/archive_input.h"
#include "patch/find_source.h"
#include "patch/source_cure.h"
#include "windows/patch/frmArchiveMembers.h"
#include "windows/patch/frmFoundSources.h"
#include "windows/patch/PatchStrip.h"
#include "windows/dat/window_dats.h"
#include "platform/BackgroundWork.h"
#include "platform/CommandButton.h"
#include "platform/Dialogs.h"
#include "platform/FileDrop.h"
#include "platform/FileWatch.h"
#include "platform/PathLabel.h"
#include "platform/ProgramLook.h"
#include "platform/ShownText.h"
#include "windows/edit_journal.h"
#include "common/undo_journal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace quibo {
namespace {

constexpr char ALL_FILES_FILTER[] = "All Files (*.*)|*.*";
// The window's width; its height follows the facts section.
constexpr int WINDOW_WIDTH = 480;
// The facts section shows at least this much of lines that do not fit the screen, scrolling within it.
constexpr int MIN_FACTS_HEIGHT = 120;
// What a window manager's frame adds before the window is shown: a title bar and borders.
constexpr int FRAME_HEIGHT_GUESS = 32;
// The lines of an archive's readme shown in the facts section; it scrolls within them.
constexpr int README_LINES = 8;

// A refusal of the window's own, closed as every refusal is.
QString ClosedText(const QString& words) { return QString::fromStdString(ClosedWords(words.toStdString())); }

}  // namespace

frmPatchApply::~frmPatchApply() = default;

frmPatchApply::frmPatchApply(Dialogs& dialogs, QWidget* parent, WindowHost* host)
    : QWidget(parent), dialogs_(dialogs), dPatch(dialogs, this), dFile(dialogs, this), dOutput(dialogs, this),
      dMore(dialogs, this), host_(host) {
    setObjectName(QStringLiteral("frmPatchApply"));
    SetUpWindow(this, QStringLiteral("Patch Apply"));

    Label1 = new QLabel(QStringLiteral("Patch:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(ClassicFont(8.25, true));
    lblPatch = MakePathLabel(QStringLiteral("Load a patch...."), QStringLiteral("lblPatch"), this);
    cmdPatch = MakeBrowseButton(QStringLiteral("cmdPatch"), this);

    Label2 = new QLabel(QStringLiteral("File:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(ClassicFont(8.25, true));
    lblFile = MakePathLabel(QStringLiteral("Load a target file...."), QStringLiteral("lblFile"), this);
    cmdFile = MakeBrowseButton(QStringLiteral("cmdFile"), this);
    cmdFind = new CommandButton(QString::fromLatin1(FIND_SOURCE_CAPTION), this);
    cmdFind->setObjectName(QStringLiteral("cmdFind"));
    cmdFind->setFont(ClassicFont());
    cmdFind->setToolTip(QString::fromLatin1(FIND_SOURCE_TIP));
    lblTrack = new QLabel(QString::fromLatin1(TRACK_CAPTION), this);
    lblTrack->setObjectName(QStringLiteral("lblTrack"));
    lblTrack->setFont(ClassicFont(8.25, true));
    cboTrack = new QComboBox(this);
    cboTrack->setObjectName(QStringLiteral("cboTrack"));
    cboTrack->setFont(ClassicFont());
    cboTrack->setToolTip(QString::fromLatin1(TRACK_TIP));
    cboTrack->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lblTrack->setBuddy(cboTrack);
    ListDiscParts({});
    // Shown only for a disc: hidden, the row takes no room.
    lblTrack->setVisible(false);
    cboTrack->setVisible(false);

    cmdApply = new CommandButton(QStringLiteral("Apply Patch"), this);
    cmdApply->setObjectName(QStringLiteral("cmdApply"));
    cmdApply->setFont(ClassicFont(24));
    cmdApply->setMinimumHeight(64);
    const auto makeOption = [this](QCheckBox*& box, const char* name, const char* caption, const char* tip) {
        box = new QCheckBox(QString::fromLatin1(caption), this);
        box->setObjectName(QString::fromLatin1(name));
        box->setToolTip(QString::fromLatin1(tip));
        box->setFont(ClassicFont());
    };
    makeOption(chkFixChecksums, "chkFixChecksums", FIX_CHECKSUMS_CAPTION, FIX_CHECKSUMS_TIP);
    makeOption(chkApplyAnyway, "chkApplyAnyway", APPLY_ANYWAY_CAPTION, APPLY_ANYWAY_TIP);
    makeOption(chkKeepOptions, "chkKeepOptions", KEEP_OPTIONS_CAPTION, KEEP_OPTIONS_TIP);
    makeOption(chkFixSectorChecks, "chkFixSectorChecks", FIX_SECTOR_CHECKS_CAPTION, FIX_SECTOR_CHECKS_TIP);
    // Shown only for a disc: hidden, its row takes no room, which the facts
    // below have instead of a blank line under the options.
    chkFixSectorChecks->setVisible(false);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setHorizontalSpacing(6);
    layout->setVerticalSpacing(6);
    // The "..." buttons stand one above the other at the right; Find... takes
    // room of the file's path, beside it.
    layout->addWidget(Label1, 0, 0);
    layout->addWidget(lblPatch, 0, 1, 1, 2);
    layout->addWidget(cmdPatch, 0, 3);
    layout->addWidget(Label2, 1, 0);
    layout->addWidget(lblFile, 1, 1);
    layout->addWidget(cmdFind, 1, 2);
    layout->addWidget(cmdFile, 1, 3);
    layout->addWidget(lblTrack, 2, 0);
    layout->addWidget(cboTrack, 2, 1, 1, 3, Qt::AlignLeft);
    layout->addWidget(cmdApply, 3, 0, 1, 4);
    layout->addWidget(chkFixChecksums, 4, 0, 1, 4);
    layout->addWidget(chkApplyAnyway, 5, 0, 1, 4);
    layout->addWidget(chkKeepOptions, 6, 0, 1, 4);
    layout->addWidget(chkFixSectorChecks, 7, 0, 1, 4);
    // The facts section, below the controls: its lines wrap and are read
    // whole, the window growing with them as far as its screen allows and the
    // section scrolling beyond that (FitFactsSection).
    scrFacts = new QScrollArea(this);
    scrFacts->setObjectName(QStringLiteral("scrFacts"));
    scrFacts->setFrameShape(QFrame::NoFrame);
    scrFacts->setWidgetResizable(true);
    scrFacts->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrFacts->setFocusPolicy(Qt::NoFocus);
    auto* panel = new QWidget(scrFacts);
    panel->setObjectName(QStringLiteral("factsPanel"));
    auto* facts = new QVBoxLayout(panel);
    facts->setContentsMargins(0, 0, 0, 0);
    facts->setSpacing(6);
    const auto makeFacts = [panel](const char* name, const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text), panel);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(ClassicFont());
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A line as wide as its longest word would widen the panel past the window; its height follows its width.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
        label->setVisible(*text != '\0');
        return label;
    };
    lblFacts = makeFacts("lblFacts", NO_FACTS_TEXT);
    lblMatch = makeFacts("lblMatch", "");
    lblResult = makeFacts("lblResult", "");
    picWrites = new PatchStrip(panel);
    cmdBehindHeader = new CommandButton(QString::fromLatin1(BEHIND_HEADER_OFFER_TEXT), panel);
    cmdBehindHeader->setObjectName(QStringLiteral("cmdBehindHeader"));
    cmdBehindHeader->setFont(ClassicFont());
    cmdBehindHeader->setEnabled(false);
    cmdBehindHeader->hide();  // shown only when the match line offers it
    cmdConvertedCopy = new CommandButton(QString::fromLatin1(CONVERTED_COPY_OFFER_TEXT), panel);
    cmdConvertedCopy->setObjectName(QStringLiteral("cmdConvertedCopy"));
    cmdConvertedCopy->setFont(ClassicFont());
    cmdConvertedCopy->hide();  // shown only when the match line found the file in another form
    // What may be done about the match line, side by side under it.
    matchActions = new QHBoxLayout;
    matchActions->setSpacing(6);
    matchActions->addWidget(cmdBehindHeader);
    matchActions->addWidget(cmdConvertedCopy);
    matchActions->addStretch(1);
    // The readme of the archive the patch came out of, and the button that shows all its readmes.
    lblReadMe = makeFacts("lblReadMe", "");
    txtReadMe = new QPlainTextEdit(panel);
    txtReadMe->setObjectName(QStringLiteral("txtReadMe"));
    txtReadMe->setReadOnly(true);
    txtReadMe->setFont(ClassicFont());
    txtReadMe->setFixedHeight(txtReadMe->fontMetrics().lineSpacing() * README_LINES + 2 * txtReadMe->frameWidth() + 8);
    txtReadMe->hide();
    cmdReadMe = new CommandButton(QString::fromLatin1(README_BUTTON_CAPTION), panel);
    cmdReadMe->setObjectName(QStringLiteral("cmdReadMe"));
    cmdReadMe->setFont(ClassicFont());
    cmdReadMe->setToolTip(QString::fromLatin1(README_BUTTON_TIP));
    cmdReadMe->hide();
    auto* readmeRow = new QHBoxLayout;
    readmeRow->addWidget(lblReadMe, 1);
    readmeRow->addWidget(cmdReadMe);
    lblReadMe->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    facts->addWidget(lblFacts);
    facts->addWidget(picWrites);
    facts->addWidget(lblMatch);
    facts->addLayout(matchActions);
    facts->addWidget(lblResult);
    facts->addLayout(readmeRow);
    facts->addWidget(txtReadMe);
    facts->addStretch(1);
    scrFacts->setWidget(panel);
    layout->addWidget(scrFacts, 8, 0, 1, 4);
    lblThen = new QLabel(QString::fromLatin1(THEN_APPLY_CAPTION), this);
    lblThen->setObjectName(QStringLiteral("lblThen"));
    lblThen->setFont(ClassicFont());
    lblThen->setContentsMargins(0, 6, 0, 0);  // set off from the facts above
    lstPatches = new QListWidget(this);
    lstPatches->setObjectName(QStringLiteral("lstPatches"));
    lstPatches->setFont(ClassicFont());
    lstPatches->setFixedHeight(72);
    lblThen->setBuddy(lstPatches);
    auto* listButtons = new QHBoxLayout;
    const auto makeListButton = [this, listButtons](QPushButton*& button, const char* name, const char* caption) {
        button = new CommandButton(QString::fromLatin1(caption), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setFont(ClassicFont());
        listButtons->addWidget(button);
    };
    makeListButton(cmdAddPatch, "cmdAddPatch", ADD_PATCH_CAPTION);
    makeListButton(cmdRemovePatch, "cmdRemovePatch", REMOVE_PATCH_CAPTION);
    makeListButton(cmdUpPatch, "cmdUpPatch", UP_PATCH_CAPTION);
    makeListButton(cmdDownPatch, "cmdDownPatch", DOWN_PATCH_CAPTION);
    layout->addWidget(lblThen, 9, 0, 1, 4);
    layout->addWidget(lstPatches, 10, 0, 1, 4);
    layout->addLayout(listButtons, 11, 0, 1, 4);
    layout->setColumnStretch(1, 1);
    FitFactsSection();

    // Load of the window.
    // Every kind the applier takes, from the table of formats, and the archives
    // patches are downloaded in (an archive opens the member chooser). The
    // list of further patches reads no archive; the file to patch is read out
    // of one chosen among all files.
    dPatch.SetFilter(QString::fromStdString(PatchFilter(ApplicableRows(), true, ArchiveRows())));
    dFile.SetFilter(QString::fromLatin1(ALL_FILES_FILTER));
    dPatch.SetFolderKind(FOLDER_PATCHES);
    dFile.SetFolderKind(FOLDER_TARGETS);
    AcceptFileDrops(this, [this](const QString& path) { Window_Drop(path); });
    // The chosen files are followed: changed by another program (the kit grew
    // the file, a newer patch was saved over the old), the facts and the match
    // line are worked out again.
    patchWatch_ = new FileWatch(this);
    patchWatch_->setObjectName(QStringLiteral("patchWatch"));
    targetWatch_ = new FileWatch(this);
    targetWatch_->setObjectName(QStringLiteral("targetWatch"));
    connect(patchWatch_, &FileWatch::Changed, this, &frmPatchApply::PatchFile_Change);
    connect(targetWatch_, &FileWatch::Changed, this, &frmPatchApply::TargetFile_Change);
    dMore.SetFilter(QString::fromStdString(PatchFilter(ApplicableRows(), true, ArchiveRows())));
    dMore.SetFolderKind(FOLDER_PATCHES);
    // Each dialog also takes a member of an archive typed as ARCHIVE//MEMBER.
    for (CommonDialog* dialog : {&dPatch, &dFile, &dMore}) dialog->SetTakesMembers(true);
    AcceptFileDrops(lstPatches, [this](const QString& path) { AddPatches({path}); });

    connect(cmdPatch, &QPushButton::clicked, this, &frmPatchApply::cmdPatch_Click);
    connect(cmdFile, &QPushButton::clicked, this, &frmPatchApply::cmdFile_Click);
    connect(cmdFind, &QPushButton::clicked, this, &frmPatchApply::cmdFind_Click);
    connect(cmdConvertedCopy, &QPushButton::clicked, this, &frmPatchApply::ApplyToConvertedCopy);
    connect(cmdApply, &QPushButton::clicked, this, &frmPatchApply::cmdApply_Click);
    connect(cmdReadMe, &QPushButton::clicked, this, &frmPatchApply::cmdReadMe_Click);
    connect(cmdAddPatch, &QPushButton::clicked, this, [this] {
        if (dMore.ShowOpen()) AddPatches({dMore.FileName()});
    });
    connect(cmdRemovePatch, &QPushButton::clicked, this, [this] {
        const int row = lstPatches->currentRow();
        if (row < 0) return;
        delete lstPatches->takeItem(row);
        more_.erase(more_.begin() + row);
        ShowStrip();
    });
    connect(cmdUpPatch, &QPushButton::clicked, this, [this] { MovePatch(-1); });
    connect(cmdDownPatch, &QPushButton::clicked, this, [this] { MovePatch(1); });
    RestoreOptions();
    connect(chkFixChecksums, &QCheckBox::toggled, this, [this] {
        ShowResultPreview();
        KeepOptions();
    });
    connect(chkApplyAnyway, &QCheckBox::toggled, this, &frmPatchApply::KeepOptions);
    // Another part chosen: planned again with it named, the match line and Apply following.
    connect(cboTrack, &QComboBox::activated, this, [this] { StartMatch(); });
    connect(chkKeepOptions, &QCheckBox::toggled, this, &frmPatchApply::KeepOptions);
    connect(cmdBehindHeader, &QPushButton::clicked, this, [this] {
        behindHeader_ = true;
        cmdApply_Click();
        behindHeader_ = false;
    });
}

void frmPatchApply::RestoreOptions() {
    const QSettings settings(QStringLiteral("Quibo"), QStringLiteral("Quibo"));
    if (!settings.value(QString::fromLatin1(KEEP_OPTIONS_KEY), false).toBool()) return;
    chkKeepOptions->setChecked(true);
    chkFixChecksums->setChecked(settings.value(QString::fromLatin1(FIX_CHECKSUMS_KEY), false).toBool());
    chkApplyAnyway->setChecked(settings.value(QString::fromLatin1(APPLY_ANYWAY_KEY), false).toBool());
}

void frmPatchApply::KeepOptions() {
    QSettings settings(QStringLiteral("Quibo"), QStringLiteral("Quibo"));
    const bool keep = chkKeepOptions->isChecked();
    settings.setValue(QString::fromLatin1(KEEP_OPTIONS_KEY), keep);
    // Not kept, nothing of them stays behind to surprise a later choice to keep them.
    if (!keep) {
        settings.remove(QString::fromLatin1(FIX_CHECKSUMS_KEY));
        settings.remove(QString::fromLatin1(APPLY_ANYWAY_KEY));
        return;
    }
    settings.setValue(QString::fromLatin1(FIX_CHECKSUMS_KEY), chkFixChecksums->isChecked());
    settings.setValue(QString::fromLatin1(APPLY_ANYWAY_KEY), chkApplyAnyway->isChecked());
}

void frmPatchApply::cmdPatch_Click() {
    if (dPatch.ShowOpen()) PatchChosen();
}

void frmPatchApply::cmdFile_Click() {
    if (dFile.ShowOpen()) TargetChosen();
}

void frmPatchApply::ChoosePatch(const QString& path) {
    dPatch.Choose(path);
    PatchChosen();
}

void frmPatchApply::ChooseTarget(const QString& path) {
    dFile.Choose(path);
    TargetChosen();
}

void frmPatchApply::Window_Drop(const QString& path) {
    if (IsPatchOrHoldsOne(path.toStdString())) {
        ChoosePatch(path);
    } else {
        ChooseTarget(path);
    }
}

void frmPatchApply::PatchChosen() {
    const std::string chosen = dPatch.FileName().toStdString();
    // A member named as ARCHIVE//MEMBER is read out of its archive.
    if (!FileExists(chosen) && SplitArchivePath(chosen)) {
        LoadPatchMember(chosen);
        return;
    }
    const FormatRow* row = nullptr;
    try {
        row = FormatRowOf(DetectPatchFileKind(chosen));
    } catch (const FileError&) {
        // LoadFileData names a file that cannot be read.
    }
    if (row != nullptr && row->sort == KindSort::Archive) {
        const ArchiveListing listing = ListArchiveFile(chosen);
        const auto patches = std::count_if(listing.members.begin(), listing.members.end(),
                                           [](const ArchiveMember& member) { return member.IsPatch(); });
        // An archive of one patch is used at once; of several, the user picks one where there is a chooser.
        if (host_ == nullptr || !listing.problem.empty() || patches <= 1) {
            LoadPatchMember(chosen);
            return;
        }
        dPatch.SetFileName(patchMember_ ? QString::fromStdString(patchArchive_) : loadedPatchPath_);
        frmArchiveMembers::Open(dialogs_, *host_, chosen, listing, MemberChoice::Patch,
                                [window = QPointer<frmPatchApply>(this)](const std::string& member) {
                                    if (window) window->LoadPatchMember(member);
                                });
        return;
    }
    // A plain patch: what LoadFileData says names no member.
    std::shared_ptr<MemberFile> before = std::move(patchMember_);
    if (LoadFileData(dPatch.FileName())) {
        patchArchive_.clear();
        patchMemberName_.clear();
        patchShown_.clear();
        lblPatch->setText(ShownText(dPatch.FileName()));
        lblPatch->setToolTip(lblPatch->text());
        patchWatch_->Follow(loadedPatchPath_);
        ShowArchiveReadme();
        StartMatch();
    } else {
        // A refused patch leaves no trace: the next dialog and the preset of
        // the save dialog go on from the patch still loaded.
        patchMember_ = std::move(before);
        dPatch.SetFileName(loadedPatchPath_);
    }
}

QString frmPatchApply::NamedText(std::string text) const {
    // A patch or a file out of an archive is read by a memory file's path; the user knows it as ARCHIVE//MEMBER.
    if (patchMember_) text = patchMember_->Named(std::move(text));
    if (targetMember_) text = targetMember_->Named(std::move(text));
    for (const MorePatch& more : more_) {
        if (more.member) text = more.member->Named(std::move(text));
    }
    return QString::fromStdString(text);
}

void frmPatchApply::LoadPatchMember(const std::string& memberPath) {
    const ResolvedInput input = ResolvePatchInput(memberPath);
    if (!input.problem.empty()) {
        dialogs_.Error(this, NamedText(ClosedWords(input.problem)));
        return;
    }
    std::shared_ptr<MemberFile> member = input.file;
    // Loaded, what the patch's reader says names the member; refused, the patch before stays.
    std::swap(patchMember_, member);
    if (!LoadFileData(QString::fromStdString(patchMember_->Path()))) {
        std::swap(patchMember_, member);
        return;
    }
    patchArchive_ = input.archivePath;
    patchMemberName_ = input.memberName;
    patchShown_ = input.displayName;
    // The next dialog starts on the archive, where the user found the patch.
    dPatch.SetFileName(QString::fromStdString(patchArchive_));
    patchWatch_->Follow(QString::fromStdString(patchArchive_));
    const QString shown = ShownText(input.displayName);
    lblPatch->setText(shown);
    lblPatch->setToolTip(shown);
    ShowArchiveReadme();
    StartMatch();
}

void frmPatchApply::ShowArchiveReadme() {
    QString caption, text;
    if (patchMember_) {
        const ArchiveListing listing = ListArchiveFile(patchArchive_);
        const auto readme = std::find_if(listing.members.begin(), listing.members.end(),
                                         [](const ArchiveMember& member) { return member.text; });
        if (readme != listing.members.end()) {
            const ArchiveRead read = ReadArchiveFileMember(patchArchive_, readme->name, MAX_README_SIZE);
            // A readme that cannot be read is no reason to refuse the patch beside it: Read Me names the fault.
            if (read.problem.empty()) {
                caption = QString::fromLatin1(README_CAPTION).arg(ShownText(readme->name));
                text = QString::fromStdString(ReadmeText(read.bytes));
            }
        }
    }
    lblReadMe->setText(caption);
    txtReadMe->setPlainText(text);
    for (QWidget* shown : std::initializer_list<QWidget*>{lblReadMe, txtReadMe, cmdReadMe}) shown->setVisible(!text.isEmpty());
    FitFactsSection();
}

void frmPatchApply::cmdReadMe_Click() {
    if (host_ == nullptr || !patchMember_) return;
    // The archive's chooser shows its readmes, the first at once, and offers its other patches.
    frmArchiveMembers::Open(dialogs_, *host_, this, patchArchive_, MemberChoice::Patch,
                            [window = QPointer<frmPatchApply>(this)](const std::string& member) {
                                if (window) window->LoadPatchMember(member);
                            });
}

void frmPatchApply::PatchFile_Change() {
    if (!patchLoaded_) return;
    QString problem;
    bool read = false;
    if (patchMember_) {
        // The archive changed: the member is read out of it again.
        const ResolvedInput input = ResolvePatchInput(patchShown_);
        if (!input.problem.empty()) {
            problem = NamedText(ClosedWords(input.problem));
        } else {
            std::shared_ptr<MemberFile> before = std::exchange(patchMember_, input.file);
            read = ReadPatchInto(QString::fromStdString(patchMember_->Path()), &problem);
            if (!read) {
                problem = NamedText(problem.toStdString());
                patchMember_ = std::move(before);
            }
        }
    } else {
        read = ReadPatchInto(loadedPatchPath_, &problem);
    }
    if (!read) {
        // What the window shows and what Apply would write must not part: the patch is let go, and the facts say why.
        patchLoaded_ = false;
        plan_.reset();
        patchWrites_.clear();
        ++matchGeneration_;
        matchPending_ = false;
        resultPreview_.reset();
        ShowResultPreview();
        OfferMatchActions(false, false);
        ShowFact(lblMatch, QString());
        ShowFact(lblFacts, QString::fromLatin1(PATCH_CHANGED_TEXT).arg(problem));
        ShowStrip();
        return;
    }
    ShowArchiveReadme();
    StartMatch();
}

void frmPatchApply::TargetFile_Change() {
    if (dFile.FileName().isEmpty()) return;
    if (!targetMember_) {
        StartMatch();
        return;
    }
    // The archive changed: the file to patch is read out of it again, or the match line says why it cannot be.
    const std::string member = targetShown_;
    auto read = RunInBackground(dialogs_, this, windowTitle(), QString::fromLatin1(READING_MEMBER_TEXT),
                                [member] { return ResolveImageInput(member); });
    if (!read || !read->problem.empty() || !read->file) {
        ++matchGeneration_;
        matchPending_ = false;
        // An archive no longer there is no archive at all: its reader says why it cannot be read.
        const std::string problem = !read ? std::string(CANCELLED_TEXT)
                                    : !read->problem.empty() ? read->problem
                                                             : ListArchiveFile(targetArchive_).problem;
        ShowFact(lblMatch, QString::fromStdString(problem));
        return;
    }
    targetMember_ = read->file;
    targetMemberSize_ = read->file->Size();
    StartMatch();
}

void frmPatchApply::TargetChosen() {
    const std::string chosen = dFile.FileName().toStdString();
    // An archive of several files to patch: the user picks one, as a patch among several.
    if (host_ != nullptr && IsArchivePath(chosen)) {
        ArchiveListing listing = ListArchiveFile(chosen);
        if (listing.problem.empty() &&
            std::count_if(listing.members.begin(), listing.members.end(), IsImageMember) > 1) {
            dFile.SetFileName(chosenTarget_);
            frmArchiveMembers::Open(dialogs_, *host_, chosen, std::move(listing), MemberChoice::Image,
                                    [window = QPointer<frmPatchApply>(this)](const std::string& member) {
                                        if (window) window->LoadTarget(member);
                                    });
            return;
        }
    }
    LoadTarget(chosen);
}

void frmPatchApply::LoadTarget(const std::string& path) {
    QString shown = ShownText(path);
    if (!IsArchivePath(path) && (FileExists(path) || !SplitArchivePath(path))) {
        targetMember_.reset();
        targetArchive_.clear();
        targetMemberName_.clear();
        targetShown_.clear();
    } else {
        // Read on a thread of its own: unpacking a large image takes seconds.
        auto read = RunInBackground(dialogs_, this, windowTitle(), QString::fromLatin1(READING_MEMBER_TEXT),
                                    [path] { return ResolveImageInput(path); });
        if (!read || !read->problem.empty()) {
            // Cancelled or refused: the file chosen before stays.
            if (read) dialogs_.Error(this, QString::fromStdString(ClosedWords(read->problem)));
            dFile.SetFileName(chosenTarget_);
            return;
        }
        targetMember_ = read->file;
        targetArchive_ = read->archivePath;
        targetMemberName_ = read->memberName;
        targetShown_ = read->displayName;
        targetMemberSize_ = read->file->Size();
        dFile.SetFileName(QString::fromStdString(targetArchive_));
        shown = ShownText(targetShown_);
    }
    if (!targetMember_) SayUnfinishedEdit(dialogs_, this, path);
    chosenTarget_ = dFile.FileName();
    targetWatch_->Follow(chosenTarget_);
    // A .cue or a CHD is a disc, patched into a new set; a file of whole raw
    // sectors is a disc image patched as a file. Either may have its sector checks kept.
    targetIsDisc_ = !targetMember_ && !IsArchivePath(path) && IsPatchableDiscPath(path);
    bool rawImage = false;
    try {
        const std::string head = ReadFirstBytes(TargetPath().toStdString(), RAW_SECTOR_SIZE);
        rawImage = LooksLikeRawDiscImage({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}, TargetSize());
    } catch (const FileError&) {
        // The match line says what there is to say of a file that cannot be read.
    }
    chkFixSectorChecks->setVisible(targetIsDisc_ || rawImage);
    // Another file starts with the checks' choice; its tracks are listed once the match line has opened it.
    ListDiscParts({});
    cboTrack->setCurrentIndex(0);
    lblTrack->setVisible(targetIsDisc_);
    cboTrack->setVisible(targetIsDisc_);
    // A disc's new set holds no console's checksums: its sectors' are the option below.
    chkFixChecksums->setEnabled(!targetIsDisc_);
    lblFile->setText(shown);
    lblFile->setToolTip(shown);
    StartMatch();
}

ApplyRequest::Disc frmPatchApply::ChosenDiscPart() const {
    ApplyRequest::Disc part;
    const int chosen = cboTrack->currentData().toInt();
    if (chosen > 0) part.track = chosen;
    part.merged = chosen < 0;
    part.nameWords = NamePartWords{CHOOSE_TRACK_WORDS, CHOOSE_PART_WORDS};
    return part;
}

void frmPatchApply::ListDiscParts(const std::vector<int>& numbers) {
    std::vector<int> wanted{0};
    wanted.insert(wanted.end(), numbers.begin(), numbers.end());
    wanted.push_back(-1);
    std::vector<int> listed;
    for (int i = 0; i < cboTrack->count(); ++i) listed.push_back(cboTrack->itemData(i).toInt());
    if (listed == wanted) return;
    const int chosen = cboTrack->currentData().toInt();
    const QSignalBlocker quiet(cboTrack);
    cboTrack->clear();
    for (const int part : wanted) {
        cboTrack->addItem(part == 0   ? QString::fromLatin1(BY_THE_CHECKS_TEXT)
                          : part < 0  ? QString::fromLatin1(MERGED_ITEM_TEXT)
                                      : QString::fromLatin1(TRACK_ITEM_TEXT).arg(part),
                          part);
    }
    cboTrack->setCurrentIndex(std::max(0, cboTrack->findData(chosen)));
}

QString frmPatchApply::TargetPath() const {
    return targetMember_ ? QString::fromStdString(targetMember_->Path()) : dFile.FileName();
}

std::uint64_t frmPatchApply::TargetSize() const {
    if (targetMember_) return targetMemberSize_;
    const QString file = dFile.FileName();
    return file.isEmpty() ? 0 : static_cast<std::uint64_t>(std::max<qint64>(0, QFileInfo(file).size()));
}

void frmPatchApply::ShowStrip() {
    // A disc's strip is of the part the patch is for, once the match line has found it.
    const std::uint64_t size =
        targetIsDisc_ ? (plan_ && plan_->Disc() && !plan_->Stop(false) ? plan_->Disc()->size : 0) : TargetSize();
    std::vector<ByteRanges> writes;
    // Until a disc's part is known there is nothing to lay the writes over.
    if (!targetIsDisc_ || size > 0) {
        if (patchLoaded_) writes.push_back(patchWrites_);
        for (const MorePatch& more : more_) writes.push_back(more.writes);
    }
    picWrites->Show(size, std::move(writes));
}

void frmPatchApply::AddPatches(const QStringList& paths) {
    for (const QString& path : paths) {
        const std::string chosen = path.toStdString();
        // An archive of several patches: the user picks those to add, as many as are wanted.
        if (host_ != nullptr && IsArchivePath(chosen)) {
            ArchiveListing listing = ListArchiveFile(chosen);
            if (listing.problem.empty() &&
                std::count_if(listing.members.begin(), listing.members.end(),
                              [](const ArchiveMember& member) { return member.IsPatch(); }) > 1) {
                frmArchiveMembers::Open(dialogs_, *host_, chosen, std::move(listing), MemberChoice::Patches,
                                        [window = QPointer<frmPatchApply>(this)](const std::string& member) {
                                            if (window) window->AddPatches({QString::fromStdString(member)});
                                        });
                continue;
            }
        }
        AddPatch(chosen);
    }
    ShowStrip();
}

void frmPatchApply::AddPatch(const std::string& path) {
    MorePatch more{path, FileNameOf(path), nullptr, {}};
    QString shown = ShownText(FileNameOf(path));
    QString whole = ShownText(path);
    // An archive's one patch, or a member named as ARCHIVE//MEMBER, is read out of it now.
    if (IsArchivePath(path) || (!FileExists(path) && SplitArchivePath(path))) {
        const ResolvedInput input = ResolvePatchInput(path);
        if (!input.problem.empty()) {
            dialogs_.Error(this, NamedText(ClosedWords(input.problem)));
            return;
        }
        more = {input.file->Path(), MemberFileName(input.memberName), input.file, {}};
        shown = ShownText(FileNameOf(input.archivePath) + ARCHIVE_MEMBER_SEPARATOR + input.memberName);
        whole = ShownText(input.displayName);
    }
    // A patch that cannot be read is named now, not when the stack is applied.
    PatchFactList facts = PatchFactLines(more.readPath, nullptr, FactDetail::Plain);
    const auto named = [&more](std::string text) { return more.member ? more.member->Named(std::move(text)) : text; };
    if (!facts.problem.empty()) {
        dialogs_.Error(this, NamedText(named(ClosedWords(facts.problem))));
        return;
    }
    auto* item = new QListWidgetItem(shown, lstPatches);
    QStringList lines;
    for (const std::string& line : facts.lines) lines << QString::fromStdString(named(line));
    item->setToolTip(whole + QStringLiteral("\n") + lines.join(QLatin1Char('\n')));
    more.writes = std::move(facts.writes);
    more_.push_back(std::move(more));
    lstPatches->setCurrentItem(item);
}

void frmPatchApply::MovePatch(int by) {
    const int row = lstPatches->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= lstPatches->count()) return;
    QListWidgetItem* item = lstPatches->takeItem(row);
    lstPatches->insertItem(to, item);
    lstPatches->setCurrentRow(to);
    std::swap(more_[static_cast<std::size_t>(row)], more_[static_cast<std::size_t>(to)]);
    ShowStrip();
}

QString frmPatchApply::AskOutputPath(const std::string& given) {
    const QString target = dFile.FileName();
    const QString suffix = QFileInfo(targetMember_ ? QString::fromStdString(targetMemberName_) : target).suffix();
    // The target's own kind of file first, so the preset name keeps its
    // extension; a disc's new set is named by its sheet.
    dOutput.SetFilter(targetIsDisc_    ? QString::fromLatin1(NEW_SET_FILTER)
                      : suffix.isEmpty() ? QString::fromLatin1(ALL_FILES_FILTER)
                                         : QStringLiteral("%1 Files (*.%2)|*.%2|").arg(suffix.toUpper(), suffix) +
                                               QString::fromLatin1(ALL_FILES_FILTER));
    // An image out of an archive is offered beside the archive under its own
    // name, where quibo-cli writes it; a patch out of one lends its member's
    // name; a disc's new sheet goes beside the disc.
    const std::string patchName = patchMember_ ? patchShown_ : loadedPatchPath_.toStdString();
    const std::string sheet = std::filesystem::path(target.toStdString()).replace_extension(".cue").string();
    const std::string preset = !given.empty()  ? given
                               : targetMember_ ? ArchiveImageOutput(targetArchive_, targetMemberName_)
                               : targetIsDisc_ ? PatchedFilePreset(sheet, patchName)
                                               : PatchedFilePreset(target.toStdString(), patchName);
    dOutput.SetFileName(QString::fromStdString(FreePatchedFileName(preset)));
    // No to replacing a file goes back to the choice of a name, not out of the apply.
    for (;;) {
        if (!dOutput.ShowSave()) return {};
        const QString output = dOutput.FileName();
        // Written over an archive, the result would lose every other file in it.
        if (const auto refused = RefuseArchiveOutput(output.toStdString(), patchArchive_, targetArchive_)) {
            dialogs_.Error(this, NamedText(*refused));
            return {};
        }
        if (!QFileInfo::exists(output) ||
            dialogs_.Message(this, QString::fromLatin1(REPLACE_OUTPUT_TEXT).arg(output), QString::fromLatin1(APP_TITLE),
                             MessageIcon::Question, MessageButtons::YesNo) == MessageAnswer::Yes) {
            return output;
        }
    }
}

void frmPatchApply::ApplyStackToFile() {
    std::vector<std::string> patches{loadedPatchPath_.toStdString()};
    std::vector<std::string> names{patchMember_ ? MemberFileName(patchMemberName_) : FileNameOf(patches.front())};
    for (const MorePatch& more : more_) {
        patches.push_back(more.readPath);
        names.push_back(more.name);
    }
    const std::string file = TargetPath().toStdString();
    ApplyRequest request{patches, {}, file, {}, behindHeader_};
    request.outputLater = true;     // asked once the overlaps are known
    request.readArchives = false;   // the window has read its members out already
    // Every step is worked out in memory first: the overlaps are known, and
    // asked about, before the user is asked where the result goes.
    using Planned = std::pair<std::shared_ptr<ApplyPlan>, StackRun>;
    const auto run = [&](std::shared_ptr<const ApplyPlan> earlier) -> std::optional<Planned> {
        auto planned = RunInBackground(dialogs_, this, windowTitle(), QString::fromLatin1(APPLYING_STACK_TEXT),
                                       [request, earlier] {
                                           auto plan = std::make_shared<ApplyPlan>(PlanApply(request, earlier.get()));
                                           StackRun stackRun = RunPlanInMemory(*plan);
                                           return std::make_pair(plan, std::move(stackRun));
                                       });
        if (!planned || planned->second.outcome.result == Status::Cancelled) {
            SayCancelled();
            return std::nullopt;
        }
        if (planned->second.outcome.result == Status::Refused) {
            dialogs_.Error(this, NamedText(ClosedWords(planned->second.outcome.refusal)));
            return std::nullopt;
        }
        return planned;
    };
    // The match line's check of the first patch holds for the stack's first step.
    std::optional<Planned> made = run(plan_);
    if (!made) return;
    const std::string resultName = FileNameOf(targetMember_ ? targetMemberName_ : file);
    const StackOverlapReport overlaps =
        ReportStackOverlaps(made->second, names, chkFixChecksums->isChecked(), resultName);
    const auto lines = [this](const std::vector<std::string>& texts) {
        QStringList shown;
        for (const std::string& text : texts) shown << NamedText(text);
        return shown.join(QLatin1Char('\n'));
    };
    if (!overlaps.conflicts.empty()) {
        const QString checksums = overlaps.checksums.empty() ? QString() : QStringLiteral("\n\n") + lines(overlaps.checksums);
        if (dialogs_.Message(this, QString::fromLatin1(OVERLAPS_QUESTION).arg(lines(overlaps.conflicts), checksums),
                             QString::fromLatin1(APP_TITLE), MessageIcon::Question,
                             MessageButtons::YesNo) != MessageAnswer::Yes) {
            return;
        }
    }
    const QString output = AskOutputPath();
    if (output.isEmpty()) return;
    // Written over the file itself, an edit of it cut short is undone first,
    // and the stack is worked out again on the file as that leaves it.
    if (!targetMember_ && IsSameFile(output.toStdString(), file) && UnfinishedEditNotice(file)) {
        if (!RecoverBeforeChanging(dialogs_, this, file) || !(made = run(nullptr))) return;
    }
    if (const auto refused = SetPlanOutput(*made->first, output.toStdString())) {
        dialogs_.Error(this, NamedText(ClosedWords(*refused)));
        return;
    }
    ApplyOutcome outcome = WritePlanRun(*made->first, made->second, RunOptions(false));
    if (outcome.result != Status::Done) {
        dialogs_.Error(this, NamedText(ClosedWords(outcome.refusal)));
        return;
    }
    // Not asked about, the checksums both patches set are still told.
    if (overlaps.conflicts.empty()) outcome.notes.insert(outcome.notes.begin(), overlaps.checksums.begin(), overlaps.checksums.end());
    ShowApplied(outcome);
}

void frmPatchApply::SayCancelled() {
    dialogs_.Message(this, QString::fromLatin1(CANCELLED_TEXT), QString::fromLatin1(APP_TITLE), MessageIcon::Information);
}

void frmPatchApply::ShowFact(QLabel* label, const QString& text) {
    label->setText(text);
    // An empty line takes no room in the section.
    label->setVisible(!text.isEmpty());
    FitFactsSection();
}

void frmPatchApply::OfferMatchActions(bool behindHeader, bool convertedCopy) {
    cmdBehindHeader->setEnabled(behindHeader);
    cmdBehindHeader->setVisible(behindHeader);
    cmdConvertedCopy->setEnabled(convertedCopy);
    cmdConvertedCopy->setVisible(convertedCopy);
    FitFactsSection();
}

void frmPatchApply::FitFactsSection() {
    QWidget* panel = scrFacts->widget();
    const int width = WINDOW_WIDTH - layout()->contentsMargins().left() - layout()->contentsMargins().right();
    const int wanted = panel->layout()->totalHeightForWidth(width);
    // The window's height without the section, and the frame the window manager adds.
    const int used = scrFacts->sizeHint().expandedTo(scrFacts->minimumSize()).boundedTo(scrFacts->maximumSize()).height();
    const int others = sizeHint().height() - used;
    QWidget* top = window();
    const int frame = top->isVisible() ? top->frameGeometry().height() - top->height() : FRAME_HEIGHT_GUESS;
    int room = wanted;
    if (const QScreen* shown = screen()) room = shown->availableGeometry().height() - frame - others;
    // As tall as its lines where the screen has room; past that as tall as the room, and never less than a few lines.
    const int height = std::min(wanted, std::max(MIN_FACTS_HEIGHT, room));
    scrFacts->setFixedHeight(height);
    setFixedSize(WINDOW_WIDTH, others + height);
    // Grown past the bottom of its screen, the window moves up as far as it must.
    if (top == this && isVisible()) {
        if (const QScreen* shown = screen()) {
            const QRect available = shown->availableGeometry();
            const QRect outer = frameGeometry();
            if (outer.bottom() > available.bottom()) {
                move(x(), std::max(available.top(), y() - (outer.bottom() - available.bottom())));
            }
        }
    }
}

void frmPatchApply::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The screen, and the frame around the window, are known now.
    FitFactsSection();
}

void frmPatchApply::StartMatch() {
    ShowStrip();
    const unsigned generation = ++matchGeneration_;
    OfferMatchActions(false, false);
    resultPreview_.reset();
    sectorsText_.clear();
    ShowResultPreview();
    if (!patchLoaded_) return;
    if (dFile.FileName().isEmpty()) {
        ShowFact(lblMatch, QString::fromLatin1(CHOOSE_FILE_FOR_MATCH_TEXT));
        matchPending_ = false;
        return;
    }
    ShowFact(lblMatch, QString::fromLatin1(CHECKING_FILE_TEXT));
    matchPending_ = true;
    // The DATs are loaded here, where the windows load them; the file is read on a thread of its own.
    std::shared_ptr<const DatLibrary> dats = WindowDats();
    if (patchKind_ == PatchKind::Quibo && targetMember_) {
        ShowFact(lblMatch, QString::fromLatin1(QPT_ARCHIVE_MATCH_TEXT)
                               .arg(QString::fromStdString(MemberFileName(targetMemberName_)),
                                    ShownText(targetArchive_)));
        matchPending_ = false;
        return;
    }
    const std::string patchPath = loadedPatchPath_.toStdString();
    const std::string filePath = TargetPath().toStdString();
    plan_.reset();
    // The members' memory files stay open while the work reads them.
    const auto members = std::make_pair(patchMember_, targetMember_);
    const bool writesKnown = writesFromRecords_;
    if (!writesFromRecords_) {
        patchWrites_.clear();
        ShowStrip();
    }
    if (targetIsDisc_) {
        // Which track, or the merged image, the patch is for, and the sectors
        // it writes there: planned once, as the Apply button executes it.
        ApplyRequest request{{patchPath}, {}, dFile.FileName().toStdString(), {}, false};
        request.outputLater = true;
        request.readArchives = false;
        request.disc = ChosenDiscPart();
        const auto work = [request, members](std::stop_token stop) mutable {
            (void)members;
            request.stop = stop;
            return std::make_shared<ApplyPlan>(PlanApply(request));
        };
        const auto show = [this, generation](std::shared_ptr<ApplyPlan> plan) {
            if (generation != matchGeneration_) return;
            plan_ = std::move(plan);
            if (const DiscApplyPlan* disc = plan_->Disc()) ListDiscParts(disc->trackNumbers);
            std::string text;
            if (const auto stop = plan_->Stop(false)) {
                // Nothing is written by a match line: the refusal's words, without the apply's closing.
                text = stop->refusal.words + stop->refusal.after;
            } else if (const DiscApplyPlan* disc = plan_->Disc()) {
                text = disc->matchLine;
                if (disc->mergedToo) text += std::string("\n") + MERGED_TOO_TEXT;
                if (disc->rawSectors) sectorsText_ = "Sectors: " + SectorPlanText(disc->sectors);
            }
            ShowFact(lblMatch, NamedText(text));
            ShowStrip();
            ShowResultPreview();
            matchPending_ = false;
        };
        matchJob_.Start(this, work, show);
        return;
    }
    struct Match {
        std::shared_ptr<ApplyPlan> plan;
        MatchFacts facts;
        ByteRanges changes;
        std::optional<ResultPreview> preview;
    };
    const bool bytePatch = patchKind_ != PatchKind::Quibo;
    const std::string resultName = FileNameOf(targetMember_ ? targetMemberName_ : filePath);
    const auto work = [patchPath, filePath, dats, writesKnown, members, bytePatch, resultName](std::stop_token stop) {
        (void)members;
        Match match;
        // Planned once: the Apply button executes this plan, with where to write chosen then.
        ApplyRequest request{{patchPath}, {}, filePath, {}, false};
        request.outputLater = true;
        request.readArchives = false;  // the window has read its members out already
        // A wrong file's forms are tried with the DATs' skippers too; the plan keeps them for a check made again.
        if (dats) request.skippers = std::shared_ptr<const std::vector<Skipper>>(dats, &dats->Skippers());
        // A later choice, or the window closing, stops the file's sums half-way.
        request.stop = stop;
        match.plan = std::make_shared<ApplyPlan>(PlanApply(request));
        if (match.plan->WasCancelled()) return match;  // shown to no one
        match.facts = MatchLine(*match.plan, dats.get(), stop);
        // A patch whose records do not say where it writes (BPS, UPS, xdelta) is
        // applied in memory to the file it matches, and the bytes it changes are
        // marked; a result small enough is also described (its system, what the
        // fix will set, its RA hash).
        const MatchResult result = match.facts.result;
        const bool applies = result == MatchResult::Matches || result == MatchResult::MatchesBehindHeader ||
                             result == MatchResult::CannotTell;
        const std::uint64_t size = match.plan->FileSize();
        const bool describe = bytePatch && applies && size <= RESULT_PREVIEW_LIMIT;
        if (!stop.stop_requested() && size <= STACK_MEMORY_LIMIT &&
            (describe || (!writesKnown && applies && result != MatchResult::CannotTell))) {
            ApplyRun run;
            run.progress = [stop](std::int64_t, std::int64_t) { return !stop.stop_requested(); };
            StackRun ran = RunPlanInMemory(*match.plan, run);
            if (ran.outcome.result == Status::Done) {
                if (!writesKnown && !ran.changes.empty()) match.changes = std::move(ran.changes.front());
                if (describe && ran.result.size() <= RESULT_PREVIEW_LIMIT) match.preview = PreviewResult(ran.result, resultName);
            }
        }
        return match;
    };
    const auto show = [this, generation](Match match) {
        // A later choice drops it (a closed window never hears of it).
        if (generation != matchGeneration_) return;
        plan_ = std::move(match.plan);
        if (!match.changes.empty()) {
            patchWrites_ = std::move(match.changes);
            ShowStrip();
        }
        QString text = NamedText(match.facts.line);
        if (!match.facts.names.empty()) text += QLatin1Char('\n') + NamedText(match.facts.names);
        OfferMatchActions(match.facts.offerBehindHeader, match.facts.form && FormCanBeCured(*match.facts.form));
        ShowFact(lblMatch, text);
        if (!match.facts.sectors.empty()) sectorsText_ = "Sectors: " + match.facts.sectors;
        resultPreview_ = std::move(match.preview);
        ShowResultPreview();
        matchPending_ = false;
    };
    matchJob_.Start(this, work, show);
}

void frmPatchApply::ShowResultPreview() {
    // A disc image's result is its sectors: what they are is no console's.
    const QString text = !sectorsText_.empty() ? QString::fromStdString(sectorsText_)
                         : resultPreview_ ? NamedText(ResultPreviewText(*resultPreview_, chkFixChecksums->isChecked()))
                                          : QString();
    ShowFact(lblResult, text);
}

namespace {

// A patch file read and checked as far as it can be without the file it is for.
struct ReadPatch {
    PatchFile file;
    std::optional<std::string> problem;
    PatchFactList facts;  // what it needs and makes
};

ReadPatch ReadAndCheckPatch(const std::string& patchPath, const DatLibrary* dats) {
    ReadPatch read{ReadPatchKindAndBytes(patchPath), std::nullopt, {}};
    if (!read.file.problem.empty()) {
        read.problem = ClosedWords(read.file.problem);
    } else if (IsBytePatch(read.file.kind)) {
        // The structure and the patch's own checksum are checked now; the
        // file it is for is checked when it is applied.
        if (auto defect = CheckBytePatch(read.file.bytes, read.file.kind, patchPath)) read.problem = ClosedWords(*defect);
    } else if (!(read.problem = NotAPatchMessage(patchPath))) {
        // Read by the reader the apply uses; its entries are judged when it is applied.
        read.file.kind = PatchKind::Quibo;
        try {
            const CheckedPatchFile checked = CheckPatchFile(patchPath);
            if (checked.FieldCount < APPLIER_FIELD_COUNT) {
                read.problem = UnreadablePatchMessage(patchPath, MissingFieldsReason(checked.FieldCount, APPLIER_FIELD_COUNT));
            }
        } catch (const FileError& error) {
            read.problem = UnreadablePatchMessage(patchPath, error.Reason());
        }
    }
    if (!read.problem) read.facts = PatchFactLines(patchPath, dats, FactDetail::Plain);
    return read;
}

}  // namespace

bool frmPatchApply::LoadFileData(const QString& path) {
    if (!ReadPatchInto(path, nullptr)) return false;
    // A part chosen was for the patch before: another starts with its checks' choice.
    cboTrack->setCurrentIndex(0);
    return true;
}

bool frmPatchApply::ReadPatchInto(const QString& path, QString* problem) {
    const std::string patchPath = path.toStdString();
    // A large patch takes seconds to read: the window stays drawn meanwhile.
    auto read = RunInBackground(dialogs_, this, windowTitle(), QString::fromLatin1(READING_PATCH_TEXT),
                                [patchPath, dats = WindowDats()] { return ReadAndCheckPatch(patchPath, dats.get()); });
    if (!read) {
        // Cancelled: the patch loaded before stays, unless it is the one being read again.
        if (problem != nullptr) *problem = QString::fromLatin1(CANCELLED_TEXT);
        return false;
    }
    if (read->problem) {
        if (problem != nullptr) {
            *problem = NamedText(*read->problem);
        } else {
            dialogs_.Error(this, NamedText(*read->problem));
        }
        return false;
    }
    patchKind_ = read->file.kind;
    patchLoaded_ = true;
    loadedPatchPath_ = path;
    const QString facts = QString::fromStdString(read->facts.problem.empty() ? "" : ClosedWords(read->facts.problem));
    QStringList lines;
    for (const std::string& line : read->facts.lines) lines << QString::fromStdString(line);
    ShowFact(lblFacts, facts.isEmpty() ? lines.join(QLatin1Char('\n')) : facts);
    patchWrites_ = std::move(read->facts.writes);
    writesFromRecords_ = !patchWrites_.empty();
    return true;
}

bool frmPatchApply::GoOnAfterFailedCheck(const Refusal& failure) {
    dialogs_.Error(this, NamedText(ClosedWords(failure)));
    if (!chkApplyAnyway->isChecked()) return false;
    return dialogs_.Message(this, QString::fromLatin1(APPLY_ANYWAY_QUESTION), QString::fromLatin1(APP_TITLE),
                            MessageIcon::Question, MessageButtons::YesNo) == MessageAnswer::Yes;
}

void frmPatchApply::ShowApplied(const ApplyOutcome& outcome) {
    const std::string& resultPath = outcome.resultPath;
    QString text = QString::fromLatin1(APPLIED_TEXT) + QStringLiteral("\n\n") +
                   QString::fromLatin1(PATCHED_FILE_TEXT).arg(ShownText(NamedText(resultPath)));
    for (const std::string& note : outcome.notes) text += QStringLiteral("\n\n") + NamedText(note);
    if (dialogs_.Message(this, text, QString::fromLatin1(APP_TITLE), MessageIcon::None, MessageButtons::OkShowFolder) !=
        MessageAnswer::ShowFolder) {
        return;
    }
    const QString folder = QFileInfo(QString::fromStdString(resultPath)).absolutePath();
    if (!dialogs_.ShowFolder(this, folder)) dialogs_.Error(this, QString::fromLatin1(NO_FILE_MANAGER_TEXT).arg(ShownText(folder)));
}

ApplyRun frmPatchApply::RunOptions(bool ignoreChecksum) const {
    ApplyRun run;
    run.ignoreChecksum = ignoreChecksum;
    if (chkFixChecksums->isEnabled() && chkFixChecksums->isChecked()) run.after.push_back(FixChecksumsAfterApply);
    if (chkFixSectorChecks->isVisible() && chkFixSectorChecks->isChecked()) run.filter = KeepSectorChecks();
    return run;
}

std::shared_ptr<ApplyPlan> frmPatchApply::PlanForApply(bool behindHeader) {
    // The match line's plan, once its work is done.
    if (matchPending_) matchJob_.Finish(this);
    if (plan_ && !behindHeader) return plan_;
    // Behind the header (a patch that carries no checksum): planned now, which reads nothing of the file's bytes.
    ApplyRequest request{{loadedPatchPath_.toStdString()}, {}, TargetPath().toStdString(), {}, behindHeader};
    request.outputLater = true;
    request.readArchives = false;
    if (targetIsDisc_) request.disc = ChosenDiscPart();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto plan = std::make_shared<ApplyPlan>(PlanApply(request));
    QApplication::restoreOverrideCursor();
    return plan;
}

void frmPatchApply::ApplyBytePatchToFile() {
    std::shared_ptr<ApplyPlan> plan = PlanForApply(behindHeader_);
    if (!plan) return;
    // The wrong file is refused before the user is asked where to write. A
    // failure that ignoring the checks gets past is a failed check, which the
    // user may choose to apply over; any other stops here.
    bool ignoreChecksum = false;
    if (const auto stop = plan->Stop(false)) {
        const bool overridable = stop->refusal.overridable && !plan->Stop(true);
        if (!overridable || !chkApplyAnyway->isChecked()) {
            dialogs_.Error(this, NamedText(ClosedWords(stop->refusal)));
            return;
        }
        if (!GoOnAfterFailedCheck(stop->refusal)) return;
        ignoreChecksum = true;
    }
    const QString output = AskOutputPath();
    if (output.isEmpty()) return;
    if (const auto refused = SetPlanOutput(*plan, output.toStdString())) {
        dialogs_.Error(this, NamedText(ClosedWords(*refused)));
        return;
    }
    const std::string file = TargetPath().toStdString();
    // A disc is only read: its new set is never written over it.
    if (!targetMember_ && !targetIsDisc_ && IsSameFile(output.toStdString(), file) &&
        !RecoverBeforeChanging(dialogs_, this, file)) {
        return;
    }

    ApplyOutcome outcome;
    for (;;) {
        outcome = ExecuteWithProgress(*plan, ignoreChecksum);
        // The result's own checksum is known only once it is built: a failure
        // there may be applied over too, after the same question.
        if (outcome.result != Status::Refused || !outcome.refusal.overridable || !chkApplyAnyway->isChecked()) break;
        if (!GoOnAfterFailedCheck(outcome.refusal)) return;
        ignoreChecksum = true;
    }
    SayHowItEnded(outcome);
}

ApplyOutcome frmPatchApply::ExecuteWithProgress(ApplyPlan& plan, bool ignoreChecksum) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ApplyOutcome outcome;
    {
        auto progress = dialogs_.Progress(this, windowTitle());
        ApplyRun run = RunOptions(ignoreChecksum);
        run.progress = [&progress](std::int64_t done, std::int64_t total) {
            return progress->Update(QString::fromLatin1(APPLYING_TEXT), done, total);
        };
        outcome = ExecutePlan(plan, run);
    }
    QApplication::restoreOverrideCursor();
    return outcome;
}

void frmPatchApply::SayHowItEnded(const ApplyOutcome& outcome) {
    switch (outcome.result) {
    case Status::Cancelled: SayCancelled(); return;
    case Status::Refused: dialogs_.Error(this, NamedText(ClosedWords(outcome.refusal))); return;
    case Status::Done: break;
    }
    ShowApplied(outcome);
}

void frmPatchApply::ApplyQuiboPatchToFile() {
    if (targetMember_) {
        dialogs_.Error(this, ClosedText(QString::fromLatin1(QPT_INTO_ARCHIVE_TEXT)
                                            .arg(ShownText(targetShown_), ShownText(targetArchive_))));
        return;
    }
    const std::string target = dFile.FileName().toStdString();
    if (!RecoverBeforeChanging(dialogs_, this, target)) return;
    std::shared_ptr<ApplyPlan> plan = PlanForApply(false);
    if (!plan) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<Refusal> refused = SetPlanOutput(*plan, {});  // in place
    const ApplyOutcome outcome = refused ? ApplyOutcome{} : ExecutePlan(*plan, RunOptions(false));
    QApplication::restoreOverrideCursor();
    if (refused || outcome.result != Status::Done) {
        dialogs_.Error(this, NamedText(ClosedWords(refused ? *refused : outcome.refusal)));
        return;
    }
    ShowApplied(outcome);
}

void frmPatchApply::ApplyToConvertedCopy() {
    if (!patchLoaded_ || dFile.FileName().isEmpty()) return;
    if (lstPatches->count() > 0) {
        dialogs_.Error(this, ClosedText(QString::fromLatin1(CONVERTED_COPY_ALONE_TEXT)));
        return;
    }
    if (matchPending_) matchJob_.Finish(this);
    const std::shared_ptr<const ApplyPlan> earlier = plan_;
    const SourceForm* form = earlier && earlier->FirstCheck() && earlier->FirstCheck()->form ? &*earlier->FirstCheck()->form : nullptr;
    if (form == nullptr || !FormCanBeCured(*form)) return;
    const std::string file = TargetPath().toStdString();
    const std::string patchName = patchMember_ ? patchShown_ : loadedPatchPath_.toStdString();
    // Beside the file (an archive's member: beside the archive), named as the patch, in the file's form.
    const std::string shownFile = targetMember_ ? ArchiveImageOutput(targetArchive_, targetMemberName_) : dFile.FileName().toStdString();
    const QString output = AskOutputPath(FreePatchedFileName(CuredFilePreset(shownFile, patchName, *form, CuredForm::AsTheFile)));
    if (output.isEmpty()) return;
    ApplyRequest request{{loadedPatchPath_.toStdString()}, {}, file, output.toStdString(), false};
    request.readArchives = false;
    request.toConvertedCopy = true;
    // A name of the patch's own form ("hack.z64") asks for the result as the patch makes it.
    request.cured = CuredFormOfName(*form, output.toStdString());
    if (std::shared_ptr<const DatLibrary> dats = WindowDats()) {
        request.skippers = std::shared_ptr<const std::vector<Skipper>>(dats, &dats->Skippers());
    }
    // The match line's check of the file is lent to the plan: the file is not read again to plan it.
    ApplyPlan plan = PlanApply(request, earlier.get());
    SayHowItEnded(ExecuteWithProgress(plan, false));
}

void frmPatchApply::cmdFind_Click() {
    if (!patchLoaded_) {
        dialogs_.Error(this, QString::fromLatin1(NO_PATCH_LOADED_TEXT));
        return;
    }
    const QString start = QFileInfo(dFile.FileName().isEmpty() ? loadedPatchPath_ : dFile.FileName()).absolutePath();
    const QString folder = dialogs_.OpenFolder(this, start);
    if (folder.isEmpty()) return;
    const std::string patchPath = loadedPatchPath_.toStdString();
    const std::string shown = patchMember_ ? patchShown_ : patchPath;
    auto searched = RunInBackground(dialogs_, this, windowTitle(), QString::fromLatin1(FINDING_SOURCE_TEXT),
                                    [patchPath, shown, roots = std::vector<std::string>{folder.toStdString()},
                                     dats = WindowDats(), member = patchMember_] {
                                        (void)member;  // the patch's memory file stays while it is read
                                        FindSourceOptions options;
                                        if (dats) {
                                            options.dats = dats.get();
                                            options.skippers = &dats->Skippers();
                                        }
                                        return FindSourceForPatch(patchPath, shown, roots, options);
                                    });
    if (!searched) return;  // cancelled
    if (auto* refusal = std::get_if<std::string>(&*searched)) {
        dialogs_.Error(this, NamedText(*refusal));
        return;
    }
    FindSourceResult& result = std::get<FindSourceResult>(*searched);
    if (result.found.empty()) {
        dialogs_.Message(this, QString::fromLatin1(NOTHING_FOUND_TEXT).arg(ShownText(folder)),
                         QString::fromLatin1(APP_TITLE), MessageIcon::Information);
        return;
    }
    frmFoundSources::Open(host_, this, folder.toStdString(), std::move(result.found),
                          [window = QPointer<frmPatchApply>(this)](const std::string& path) {
                              if (window) window->ChooseTarget(QString::fromStdString(path));
                          });
}

void frmPatchApply::cmdApply_Click() {
    if (!patchLoaded_) {
        dialogs_.Error(this, QString::fromLatin1(NO_PATCH_LOADED_TEXT));
        return;
    }
    if (dFile.FileName().isEmpty()) {
        dialogs_.Error(this, QString::fromLatin1(NO_TARGET_CHOSEN_TEXT));
        return;
    }
    if (targetIsDisc_ && lstPatches->count() > 0) {
        dialogs_.Error(this, ClosedText(QString::fromLatin1(DISC_STACK_TEXT)));
        return;
    }
    if (lstPatches->count() > 0) {
        ApplyStackToFile();
        return;
    }
    // A disc takes any patch as a byte patch: its plan refuses what it cannot apply.
    if (patchKind_ != PatchKind::Quibo || targetIsDisc_) {
        ApplyBytePatchToFile();
        return;
    }
    ApplyQuiboPatchToFile();
}

}  // namespace quibo
