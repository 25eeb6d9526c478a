// SPDX-License-Identifier: MIT
#include "patch/frmArchiveMembers.h"

#include "common/bytes.h"
#include "common/number_text.h"
#include "patch/archive_input.h"
#include "platform/CommandButton.h"
#include "platform/Dialogs.h"
#include "platform/ProgramLook.h"
#include "platform/Twips.h"
#include "platform/WindowHost.h"

#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

namespace quibo {
namespace {

constexpr char CAPTION[] = "Archive Members";
constexpr char CHOOSE_PATCH_TEXT[] = "Choose the patch to use from ";
constexpr char CHOOSE_IMAGE_TEXT[] = "Choose the file to patch from ";
constexpr char NAME_HEADER[] = "Name";
constexpr char KIND_HEADER[] = "Kind";
constexpr char SIZE_HEADER[] = "Size";
constexpr char NEEDS_HEADER[] = "Needs";
constexpr char USE_TEXT[] = "&Use";
constexpr char README_TEXT[] = "&Read Me";
constexpr char CANCEL_TEXT[] = "Cancel";

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

frmArchiveMembers* frmArchiveMembers::Open(Dialogs& dialogs, WindowHost& host, QWidget* messageParent,
                                           const std::string& archivePath, MemberChoice choice,
                                           std::function<void(const std::string&)> chosen) {
    ArchiveListing listing = ListArchiveFile(archivePath);
    if (!listing.problem.empty()) {
        dialogs.Error(messageParent, Text(listing.problem));
        return nullptr;
    }
    // A window of another archive gives way to this one.
    if (frmArchiveMembers* open = host.Open<frmArchiveMembers>()) open->close();
    return host.Show<frmArchiveMembers>([&] {
        return new frmArchiveMembers(dialogs, archivePath, std::move(listing), choice, std::move(chosen));
    });
}

frmArchiveMembers::frmArchiveMembers(Dialogs& dialogs, std::string archivePath, ArchiveListing listing,
                                     MemberChoice choice, std::function<void(const std::string&)> chosen,
                                     QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      archivePath_(std::move(archivePath)),
      listing_(std::move(listing)),
      choice_(choice),
      chosen_(std::move(chosen)) {
    setObjectName(QStringLiteral("frmArchiveMembers"));
    SetUpWindow(this, QString::fromLatin1(CAPTION), FrameKind::ToolWindow);
    FixClientTwips(this, 7200, 5520);

    lblArchive = new QLabel(
        QString::fromLatin1(choice == MemberChoice::Patch ? CHOOSE_PATCH_TEXT : CHOOSE_IMAGE_TEXT) +
            Text(FileNameOf(archivePath_)) + QStringLiteral(":"),
        this);
    lblArchive->setObjectName(QStringLiteral("lblArchive"));
    PlaceTwips(lblArchive, 120, 120, 6960, 255);

    lstMembers = new QTreeWidget(this);
    lstMembers->setObjectName(QStringLiteral("lstMembers"));
    lstMembers->setRootIsDecorated(false);
    lstMembers->setHeaderLabels({QString::fromLatin1(NAME_HEADER), QString::fromLatin1(KIND_HEADER),
                                 QString::fromLatin1(SIZE_HEADER), QString::fromLatin1(NEEDS_HEADER)});
    lstMembers->setFont(ClassicFont());
    PlaceTwips(lstMembers, 120, 420, 6960, 2280);
    for (const ArchiveMember& member : listing_.members) {
        auto* row = new QTreeWidgetItem(lstMembers, {Text(member.name), Text(member.KindText()),
                                                     Text(GroupedNumber(static_cast<std::int64_t>(member.size))),
                                                     Text(MemberNeedsText(archivePath_, member))});
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        // Only what can be used here can be chosen; the rest is shown for what it is.
        if (!Offered(member)) row->setFlags(row->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
    }
    lstMembers->header()->setDefaultSectionSize(TwipsToPixels(1200));
    lstMembers->header()->setStretchLastSection(true);
    lstMembers->header()->resizeSection(0, TwipsToPixels(2700));
    lstMembers->header()->resizeSection(1, TwipsToPixels(1200));
    lstMembers->header()->resizeSection(2, TwipsToPixels(1000));
    lstMembers->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    txtReadMe = new QPlainTextEdit(this);
    txtReadMe->setObjectName(QStringLiteral("txtReadMe"));
    txtReadMe->setReadOnly(true);
    txtReadMe->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    txtReadMe->setFont(ClassicFont());
    PlaceTwips(txtReadMe, 120, 2820, 6960, 2040);

    cmdReadMe = new CommandButton(QString::fromLatin1(README_TEXT), this);
    cmdReadMe->setObjectName(QStringLiteral("cmdReadMe"));
    PlaceTwips(cmdReadMe, 120, 5010, 1335, 375);
    cmdReadMe->setEnabled(std::any_of(listing_.members.begin(), listing_.members.end(),
                                      [](const ArchiveMember& member) { return member.text; }));
    cmdUse = new CommandButton(QString::fromLatin1(USE_TEXT), this);
    cmdUse->setObjectName(QStringLiteral("cmdUse"));
    cmdUse->setDefault(true);
    PlaceTwips(cmdUse, 4320, 5010, 1335, 375);
    cmdCancel = new CommandButton(QString::fromLatin1(CANCEL_TEXT), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    PlaceTwips(cmdCancel, 5745, 5010, 1335, 375);

    connect(lstMembers, &QTreeWidget::itemSelectionChanged, this, &frmArchiveMembers::SelectionChanged);
    // Enter on the list, as a double click, uses its current member.
    connect(lstMembers, &QTreeWidget::itemActivated, this, [this] {
        if (cmdUse->isEnabled()) cmdUse_Click();
    });
    connect(cmdUse, &QPushButton::clicked, this, &frmArchiveMembers::cmdUse_Click);
    connect(cmdReadMe, &QPushButton::clicked, this, &frmArchiveMembers::cmdReadMe_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);

    // The first member that can be used starts chosen.
    for (int i = 0; i < lstMembers->topLevelItemCount(); ++i) {
        if (lstMembers->topLevelItem(i)->flags() & Qt::ItemIsSelectable) {
            lstMembers->setCurrentItem(lstMembers->topLevelItem(i));
            break;
        }
    }
    SelectionChanged();
}

bool frmArchiveMembers::Offered(const ArchiveMember& member) const {
    if (choice_ == MemberChoice::Patch) return member.IsPatch();
    return member.row == nullptr && !member.text;
}

void frmArchiveMembers::SelectionChanged() { cmdUse->setEnabled(!lstMembers->selectedItems().isEmpty()); }

void frmArchiveMembers::cmdUse_Click() {
    const QList<QTreeWidgetItem*> selected = lstMembers->selectedItems();
    if (selected.isEmpty()) return;
    const std::string member = selected[0]->text(0).toStdString();
    const auto chosen = chosen_;
    const std::string path = archivePath_ + ARCHIVE_MEMBER_SEPARATOR + member;
    close();
    if (chosen) chosen(path);
}

void frmArchiveMembers::cmdReadMe_Click() {
    QString shown;
    for (const ArchiveMember& member : listing_.members) {
        if (!member.text) continue;
        const ArchiveRead read = ReadArchiveFileMember(archivePath_, member.name, MAX_README_SIZE);
        if (!read.problem.empty()) {
            dialogs_.Error(this, Text(read.problem));
            return;
        }
        if (!shown.isEmpty()) shown += QStringLiteral("\n\n");
        shown += QStringLiteral("==> ") + Text(member.name) + QStringLiteral(" <==\n") + Text(ReadmeText(read.bytes));
    }
    txtReadMe->setPlainText(shown);
}

}  // namespace quibo
