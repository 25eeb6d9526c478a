// SPDX-License-Identifier: MIT
#include "windows/patch/frmArchiveMembers.h"

#include "common/bytes.h"
#include "common/number_text.h"
#include "patch/archive_patches.h"
#include "platform/CommandButton.h"
#include "platform/Dialogs.h"
#include "platform/ProgramLook.h"
#include "platform/ShownText.h"
#include "platform/Twips.h"
#include "platform/WindowHost.h"
#include "common/refusal.h"

#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace quibo {
namespace {

constexpr char CAPTION[] = "Archive Members";
constexpr char CHOOSE_PATCH_TEXT[] = "Choose the patch to use from ";
constexpr char CHOOSE_IMAGE_TEXT[] = "Choose the file to patch from ";
constexpr char CHOOSE_PATCHES_TEXT[] = "Choose the patches to add from ";
constexpr char NAME_HEADER[] = "Name";
constexpr char KIND_HEADER[] = "Kind";
constexpr char SIZE_HEADER[] = "Size";
constexpr char NEEDS_HEADER[] = "Needs";
constexpr char USE_TEXT[] = "&Use";
constexpr char README_TEXT[] = "&Read Me";
constexpr char CANCEL_TEXT[] = "Cancel";

QString Text(const std::string& text) { return QString::fromStdString(text); }

enum Column { NAME_COLUMN, KIND_COLUMN, SIZE_COLUMN, NEEDS_COLUMN, COLUMN_COUNT };
using ColumnWidths = std::array<int, COLUMN_COUNT>;

// The window's size in twips, and its list's width; it grows wider for longer
// names and needs, up to the screen's width and never to a list past the most.
constexpr int WINDOW_TWIPS_WIDTH = 7200, WINDOW_TWIPS_HEIGHT = 5520, LIST_TWIPS_WIDTH = 6960;
constexpr int MOST_LIST_TWIPS_WIDTH = 14400;
// What the screen keeps beside the window: its frame, and a little room.
constexpr int SCREEN_ROOM_TWIPS = 480;

// The columns in `available` pixels when they want `wanted`: as wanted when
// all fit; else the kind and the size keep theirs, and the name and the needs
// share the rest, each given at least half of it unless the other wants less.
ColumnWidths FitColumns(const ColumnWidths& wanted, int available) {
    int total = 0;
    for (int width : wanted) total += width;
    if (total <= available) return wanted;
    ColumnWidths widths = wanted;
    const int rest = std::max(0, available - wanted[KIND_COLUMN] - wanted[SIZE_COLUMN]);
    const int half = rest / 2;
    widths[NAME_COLUMN] = std::min(wanted[NAME_COLUMN], std::max(half, rest - wanted[NEEDS_COLUMN]));
    widths[NEEDS_COLUMN] = rest - widths[NAME_COLUMN];
    return widths;
}

// A member's name cut short loses its middle, where the folders and the
// version it shares with its neighbours stand, not the end that tells them apart.
class MiddleElided : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

}  // namespace

frmArchiveMembers* frmArchiveMembers::Open(Dialogs& dialogs, WindowHost& host, QWidget* messageParent,
                                           const std::string& archivePath, MemberChoice choice,
                                           std::function<void(const std::string&)> chosen) {
    ArchiveListing listing = ListArchiveFile(archivePath);
    if (!listing.problem.empty()) {
        dialogs.Error(messageParent, Text(ClosedWords(listing.problem)));
        return nullptr;
    }
    return Open(dialogs, host, archivePath, std::move(listing), choice, std::move(chosen));
}

frmArchiveMembers* frmArchiveMembers::Open(Dialogs& dialogs, WindowHost& host, const std::string& archivePath,
                                           ArchiveListing listing, MemberChoice choice,
                                           std::function<void(const std::string&)> chosen) {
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
    FixClientTwips(this, WINDOW_TWIPS_WIDTH, WINDOW_TWIPS_HEIGHT);

    const char* choose = choice == MemberChoice::Patch    ? CHOOSE_PATCH_TEXT
                         : choice == MemberChoice::Patches ? CHOOSE_PATCHES_TEXT
                                                           : CHOOSE_IMAGE_TEXT;
    lblArchive = new QLabel(QString::fromLatin1(choose) + ShownText(FileNameOf(archivePath_)) + QStringLiteral(":"), this);
    lblArchive->setObjectName(QStringLiteral("lblArchive"));
    PlaceTwips(lblArchive, 120, 120, LIST_TWIPS_WIDTH, 255);

    lstMembers = new QTreeWidget(this);
    lstMembers->setObjectName(QStringLiteral("lstMembers"));
    lstMembers->setRootIsDecorated(false);
    if (choice == MemberChoice::Patches) lstMembers->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstMembers->setHeaderLabels({QString::fromLatin1(NAME_HEADER), QString::fromLatin1(KIND_HEADER),
                                 QString::fromLatin1(SIZE_HEADER), QString::fromLatin1(NEEDS_HEADER)});
    lstMembers->setFont(ClassicFont());
    PlaceTwips(lstMembers, 120, 420, LIST_TWIPS_WIDTH, 2280);
    lstMembers->setItemDelegateForColumn(NAME_COLUMN, new MiddleElided(lstMembers));
    for (const ArchiveMember& member : listing_.members) {
        auto* row = new QTreeWidgetItem(lstMembers, {Text(member.name), Text(member.KindText()),
                                                     Text(GroupedNumber(static_cast<std::int64_t>(member.size))),
                                                     Text(MemberNeedsText(archivePath_, member))});
        row->setTextAlignment(SIZE_COLUMN, Qt::AlignRight | Qt::AlignVCenter);
        // A name or a need too long for its column is cut short; its tip gives it whole.
        for (const int column : {NAME_COLUMN, NEEDS_COLUMN}) row->setToolTip(column, row->text(column));
        // Only what can be used here can be chosen; the rest is shown for what it is.
        if (!Offered(member)) row->setFlags(row->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
    }
    lstMembers->header()->setStretchLastSection(true);
    lstMembers->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    txtReadMe = new QPlainTextEdit(this);
    txtReadMe->setObjectName(QStringLiteral("txtReadMe"));
    txtReadMe->setReadOnly(true);
    txtReadMe->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    txtReadMe->setFont(ClassicFont());
    PlaceTwips(txtReadMe, 120, 2820, LIST_TWIPS_WIDTH, 2040);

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
    WidenToColumns();

    connect(lstMembers, &QTreeWidget::itemSelectionChanged, this, &frmArchiveMembers::SelectionChanged);
    // Enter on the list, as a double click, uses its current member.
    connect(lstMembers, &QTreeWidget::itemActivated, this, [this] {
        if (cmdUse->isEnabled()) cmdUse_Click();
    });
    connect(cmdUse, &QPushButton::clicked, this, &frmArchiveMembers::cmdUse_Click);
    connect(cmdReadMe, &QPushButton::clicked, this, &frmArchiveMembers::cmdReadMe_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);

    // The first readme is what a download asks to be read before anything is chosen.
    ShowReadmes(false);
    // The first member that can be used starts chosen.
    for (int i = 0; i < lstMembers->topLevelItemCount(); ++i) {
        if (lstMembers->topLevelItem(i)->flags() & Qt::ItemIsSelectable) {
            lstMembers->setCurrentItem(lstMembers->topLevelItem(i));
            break;
        }
    }
    SelectionChanged();
}

void frmArchiveMembers::WidenToColumns() {
    // Each column wants the width of its heading and of its widest text; the
    // list keeps room for the scroll bar that a long archive shows.
    ColumnWidths wanted{};
    const int chrome = 2 * lstMembers->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int wantedList = chrome;
    const QAbstractItemView* view = lstMembers;  // where QTreeView's own measure is public
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        wanted[column] = std::max(lstMembers->header()->sectionSizeHint(column), view->sizeHintForColumn(column));
        wantedList += wanted[column];
    }
    int mostList = TwipsToPixels(MOST_LIST_TWIPS_WIDTH);
    if (const QScreen* shown = screen()) {
        mostList = std::min(mostList, shown->availableGeometry().width() - (width() - lstMembers->width()) -
                                          TwipsToPixels(SCREEN_ROOM_TWIPS));
    }
    const int wider = std::max(0, std::min(wantedList, mostList) - lstMembers->width());
    setFixedSize(size() + QSize(wider, 0));
    for (QWidget* control : std::initializer_list<QWidget*>{lblArchive, lstMembers, txtReadMe}) {
        control->resize(control->width() + wider, control->height());
    }
    for (QWidget* button : {cmdUse, cmdCancel}) button->move(button->pos() + QPoint(wider, 0));
    // The last column, the needs, takes what the others leave.
    const ColumnWidths widths = FitColumns(wanted, lstMembers->width() - chrome);
    for (int column = 0; column < NEEDS_COLUMN; ++column) lstMembers->header()->resizeSection(column, widths[column]);
}

bool frmArchiveMembers::Offered(const ArchiveMember& member) const {
    if (choice_ == MemberChoice::Image) return IsImageMember(member);
    return member.IsPatch();
}

void frmArchiveMembers::SelectionChanged() { cmdUse->setEnabled(!lstMembers->selectedItems().isEmpty()); }

void frmArchiveMembers::cmdUse_Click() {
    // In the archive's order, whatever order they were picked in.
    std::vector<std::string> paths;
    for (int i = 0; i < lstMembers->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = lstMembers->topLevelItem(i);
        // Only what could be chosen, whatever else the selection holds.
        if (row->isSelected() && (row->flags() & Qt::ItemIsSelectable)) {
            paths.push_back(archivePath_ + ARCHIVE_MEMBER_SEPARATOR + listing_.members[i].name);
        }
    }
    if (paths.empty()) return;
    const auto chosen = chosen_;
    close();
    if (!chosen) return;
    for (const std::string& path : paths) chosen(path);
}

void frmArchiveMembers::cmdReadMe_Click() { ShowReadmes(true); }

void frmArchiveMembers::ShowReadmes(bool all) {
    QString shown;
    for (const ArchiveMember& member : listing_.members) {
        if (!member.text) continue;
        const ArchiveRead read = ReadArchiveFileMember(archivePath_, member.name, MAX_README_SIZE);
        if (!read.problem.empty()) {
            dialogs_.Error(this, Text(ClosedWords(read.problem)));
            return;
        }
        if (!shown.isEmpty()) shown += QStringLiteral("\n\n");
        shown += QStringLiteral("==> ") + Text(member.name) + QStringLiteral(" <==\n") + Text(ReadmeText(read.bytes));
        if (!all) break;
    }
    txtReadMe->setPlainText(shown);
}

}  // namespace quibo
