// SPDX-License-Identifier: MIT
#include "qpt/qpt_gate.h"
#include "windows/patch/frmPatchEdit.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/refusal.h"
#include "patch/any_patch.h"
#include "qpt/qpt_edit.h"
#include "formats/qpt_format.h"
#include "platform/CommandButton.h"
#include "platform/Dialogs.h"
#include "platform/FileDrop.h"
#include "platform/ProgramLook.h"
#include "platform/TextListModel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <iterator>

namespace quibo {
namespace {

constexpr char READING_PATCH_TEXT[] = "Reading the patch...";
constexpr char PW_TRUE[] = "True";
constexpr char PW_FALSE[] = "False";
constexpr char PW_NONE_TIP[] = "Nothing chosen: the patch is saved without protection.";
constexpr char PW_TRUE_TIP[] = "Chosen: True, the patch asks for its password when loaded.";
constexpr char PW_FALSE_TIP[] = "Chosen: False, the patch is saved without protection.";

constexpr int HEADER_LABEL_WIDTH = 104;
constexpr int ENTRY_LIST_WIDTH = 136;
constexpr int ENTRY_LIST_HEIGHT = 160;

// Boxes and lists use the classic dialog face; here a sans serif stands in.
QFont BoxFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setBold(false);  // not inherited from the bold frame around the entry lists
    return font;
}

QLabel* MakeHeaderLabel(const char* name, const char* caption, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(ClassicFont(8.25, true));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setIndent(4);
    label->setFixedWidth(HEADER_LABEL_WIDTH);
    return label;
}

QLabel* MakeColumnLabel(const char* name, const char* caption, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(ClassicFont(8.25, true));
    return label;
}

QLineEdit* MakeBox(const char* name, QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFont(BoxFont());
    return box;
}

QListView* MakeEntryList(const char* name, TextListModel* model, QWidget* parent) {
    auto* list = new QListView(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setFont(BoxFont());
    list->setModel(model);
    // Equal rows let the view lay out any number of them without measuring each.
    list->setUniformItemSizes(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    list->setFixedSize(ENTRY_LIST_WIDTH, ENTRY_LIST_HEIGHT);
    return list;
}

}  // namespace

frmPatchEdit::frmPatchEdit(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), Dialog(dialogs, this) {
    setObjectName(QStringLiteral("frmPatchEdit"));
    SetUpWindow(this, QString::fromLatin1(PATCH_EDITOR_CAPTION));

    menuBar_ = new QMenuBar(this);
    mnuFile = menuBar_->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFile_Save = mnuFile->addAction(QStringLiteral("&Save"));
    mnuFile_Save->setObjectName(QStringLiteral("mnuFile_Save"));
    mnuFile_Save->setShortcut(QKeySequence::Save);
    mnuFile_Load = mnuFile->addAction(QStringLiteral("&Load"));
    mnuFile_Load->setObjectName(QStringLiteral("mnuFile_Load"));
    mnuFile_Load->setShortcut(QKeySequence::Open);
    mnufile_Space01 = mnuFile->addSeparator();
    mnufile_Space01->setObjectName(QStringLiteral("mnufile_Space01"));
    mnuFile_Exit = mnuFile->addAction(QStringLiteral("E&xit"));
    mnuFile_Exit->setObjectName(QStringLiteral("mnuFile_Exit"));

    Label1 = MakeHeaderLabel("Label1", "Patch Name", this);
    txtPName = MakeBox("txtPName", this);
    Label2 = MakeHeaderLabel("Label2", "Patch Author", this);
    txtPAuthor = MakeBox("txtPAuthor", this);
    Label3 = MakeHeaderLabel("Label3", "Target File", this);
    txtTargetFile = MakeBox("txtTargetFile", this);
    Label5 = MakeHeaderLabel("Label5", "Patch Version", this);
    txtPVersion = MakeBox("txtPVersion", this);
    Label6 = MakeHeaderLabel("Label6", "Discription", this);
    txtPDiscription = MakeBox("txtPDiscription", this);

    Label4 = MakeHeaderLabel("Label4", "Password Protect", this);
    lstPW = new QListWidget(this);
    lstPW->setObjectName(QStringLiteral("lstPW"));
    lstPW->setFont(BoxFont());
    lstPW->setSelectionMode(QAbstractItemView::SingleSelection);
    lstPW->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    lstPW->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lstPW->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The list is one line high, so a chosen "True" must not look like one
    // merely scrolled into view: items not chosen are greyed, the chosen one
    // keeps its highlight when the list has no focus, and the tooltip says it.
    QPalette pwPalette = lstPW->palette();
    for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
        pwPalette.setColor(QPalette::Inactive, role, pwPalette.color(QPalette::Active, role));
    }
    lstPW->setPalette(pwPalette);

    Label7 = MakeHeaderLabel("Label7", "Password", this);
    txtPassword = MakeBox("txtPassword", this);
    MaskWithStars(txtPassword);

    Frame1 = new QGroupBox(QStringLiteral("Editing Options"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setFont(ClassicFont(8.25, true));
    offsets_ = new TextListModel(this);
    values_ = new TextListModel(this);
    descriptions_ = new TextListModel(this);
    Label8 = MakeColumnLabel("Label8", "Offset:", Frame1);
    lstOffset = MakeEntryList("lstOffset", offsets_, Frame1);
    txtOffset = MakeBox("txtOffset", Frame1);
    Label9 = MakeColumnLabel("Label9", "Value:", Frame1);
    lstValue = MakeEntryList("lstValue", values_, Frame1);
    txtValue = MakeBox("txtValue", Frame1);
    Label10 = MakeColumnLabel("Label10", "Discription:", Frame1);
    lstDiscription = MakeEntryList("lstDiscription", descriptions_, Frame1);
    txtDiscription = MakeBox("txtDiscription", Frame1);
    cmdAdd = new CommandButton(QStringLiteral("Add"), Frame1);
    cmdAdd->setObjectName(QStringLiteral("cmdAdd"));
    cmdAdd->setFont(ClassicFont(8.25, true));

    auto* header = new QGridLayout;
    header->setHorizontalSpacing(6);
    header->setVerticalSpacing(4);
    const std::pair<QLabel*, QWidget*> rows[] = {
        {Label1, txtPName},        {Label2, txtPAuthor}, {Label3, txtTargetFile}, {Label5, txtPVersion},
        {Label6, txtPDiscription}, {Label4, lstPW},      {Label7, txtPassword},
    };
    int row = 0;
    for (const auto& [label, field] : rows) {
        header->addWidget(label, row, 0);
        header->addWidget(field, row, 1);
        ++row;
    }
    header->setColumnStretch(1, 1);

    auto* columns = new QHBoxLayout(Frame1);
    columns->setSpacing(6);
    const struct {
        QLabel* label;
        QListView* list;
        QLineEdit* box;
    } entryColumns[] = {{Label8, lstOffset, txtOffset}, {Label9, lstValue, txtValue},
                        {Label10, lstDiscription, txtDiscription}};
    for (const auto& column : entryColumns) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(4);
        stack->addWidget(column.label);
        stack->addWidget(column.list);
        stack->addWidget(column.box);
        if (column.list == lstDiscription) {
            stack->addWidget(cmdAdd);
        } else {
            stack->addStretch(1);
        }
        columns->addLayout(stack);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar_);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addLayout(header);
    layout->addWidget(Frame1);

    // Load of the window.
    Dialog.SetFilter(QString::fromUtf8(PATCH_FILE_FILTER.data(), static_cast<qsizetype>(PATCH_FILE_FILTER.size())));
    Dialog.SetFolderKind(FOLDER_PATCHES);
    lstPW->addItem(QString::fromLatin1(PW_TRUE));
    lstPW->addItem(QString::fromLatin1(PW_FALSE));
    for (int i = 0; i < lstPW->count(); ++i) lstPW->item(i)->setForeground(lstPW->palette().brush(QPalette::PlaceholderText));
    lstPW_Change();
    // One line high, as tall as a text box: each item fills the list, which
    // scrolls between the two.
    const int pwHeight = txtPassword->sizeHint().height();
    const int pwRow = pwHeight - 2 * lstPW->frameWidth();
    for (int i = 0; i < lstPW->count(); ++i) lstPW->item(i)->setSizeHint(QSize(lstPW->sizeHintForColumn(0), pwRow));
    lstPW->setFixedHeight(pwHeight);

    // The entry boxes and Add follow one another, so entries can be typed without the mouse.
    QWidget* const tabOrder[] = {txtPName,    txtPAuthor, txtTargetFile,  txtPVersion, txtPDiscription,
                                 lstPW,       txtPassword, txtOffset,     txtValue,    txtDiscription,
                                 cmdAdd,      lstOffset,  lstValue,       lstDiscription};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }
    setFixedSize(sizeHint());

    connect(cmdAdd, &QPushButton::clicked, this, &frmPatchEdit::cmdAdd_Click);
    connect(lstPW, &QListWidget::itemSelectionChanged, this, &frmPatchEdit::lstPW_Change);
    // Enter in any of the three entry boxes adds the entry, as Add does.
    for (QLineEdit* box : {txtOffset, txtValue, txtDiscription}) {
        connect(box, &QLineEdit::returnPressed, cmdAdd, &QPushButton::click);
    }
    connect(mnuFile_Save, &QAction::triggered, this, &frmPatchEdit::mnuFile_Save_Click);
    connect(mnuFile_Load, &QAction::triggered, this, &frmPatchEdit::mnuFile_Load_Click);
    connect(mnuFile_Exit, &QAction::triggered, this, &frmPatchEdit::mnuFile_Exit_Click);
    for (QListView* list : {lstOffset, lstValue, lstDiscription}) {
        connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, &frmPatchEdit::EntryList_Scroll);
    }
    AcceptFileDrops(this, [this](const QString& path) { Window_Drop(path); });
    // What Save writes: the header texts, the password, its protection and the entries.
    for (QLineEdit* box : {txtPName, txtPAuthor, txtTargetFile, txtPVersion, txtPDiscription, txtPassword}) {
        connect(box, &QLineEdit::textChanged, this, &frmPatchEdit::Document_Change);
    }
    connect(lstPW, &QListWidget::itemSelectionChanged, this, &frmPatchEdit::Document_Change);
}

void frmPatchEdit::closeEvent(QCloseEvent* event) {
    if (!MayLetWorkGo(UNSAVED_ON_CLOSE_TEXT)) {
        event->ignore();
        return;
    }
    // Discarded: a second close (the launcher's, after this one) asks nothing.
    unsaved_ = false;
    event->accept();
}

bool frmPatchEdit::MayLetWorkGo(const char* question) {
    if (!unsaved_) return true;
    // The launcher may be what closes: the window asking comes to the front.
    QWidget* shown = window();
    if (shown->isMinimized()) shown->showNormal();
    shown->raise();
    shown->activateWindow();
    switch (dialogs_.Message(this, QString::fromLatin1(question), QString::fromLatin1(PATCH_EDITOR_CAPTION),
                             MessageIcon::Warning, MessageButtons::SaveDiscardCancel)) {
    case MessageAnswer::Save: return SavePatch();
    case MessageAnswer::Discard: return true;
    default: return false;
    }
}

void frmPatchEdit::lstPW_Change() {
    const QList<QListWidgetItem*> selected = lstPW->selectedItems();
    const char* tip = selected.isEmpty()                                        ? PW_NONE_TIP
                      : selected.front()->text() == QLatin1String(PW_TRUE) ? PW_TRUE_TIP
                                                                             : PW_FALSE_TIP;
    lstPW->setToolTip(QString::fromLatin1(tip));
}

void frmPatchEdit::EntryList_Scroll(int row) {
    // A shorter list stops at its end; its own clamped value must not pull the
    // longer ones back, hence the guard.
    if (scrolling_) return;
    scrolling_ = true;
    for (QListView* list : {lstOffset, lstValue, lstDiscription}) list->verticalScrollBar()->setValue(row);
    scrolling_ = false;
}

void frmPatchEdit::cmdAdd_Click() {
    const std::string offset = txtOffset->text().toStdString();
    const std::string value = txtValue->text().toStdString();
    const std::string description = txtDiscription->text().toStdString();
    switch (CheckEntry(offset, value, description)) {
    case EntryCheck::Incomplete:
        dialogs_.Message(this, QString::fromLatin1(EMPTY_ENTRY_TEXT), QString::fromLatin1(EMPTY_ENTRY_CAPTION),
                         MessageIcon::Critical);
        return;
    case EntryCheck::MissingPrefix:
        dialogs_.Message(this, QString::fromLatin1(MISSING_PREFIX_TEXT), QString(), MessageIcon::Information);
        return;
    case EntryCheck::OffsetNotHex:
        dialogs_.Message(this, QString::fromLatin1(OFFSET_NOT_HEX_TEXT), QString(), MessageIcon::Information);
        return;
    case EntryCheck::ValueNotByte:
        dialogs_.Message(this, QString::fromLatin1(VALUE_NOT_BYTE_TEXT), QString(), MessageIcon::Information);
        return;
    case EntryCheck::Accepted:
        break;
    }
    // The boxes keep their texts, so a run of similar entries is quick to type.
    offsets_->Append(offset);
    values_->Append(value);
    descriptions_->Append(description);
    scrolling_ = true;
    for (QListView* list : {lstOffset, lstValue, lstDiscription}) {
        list->scrollTo(list->model()->index(list->model()->rowCount() - 1, 0));
    }
    scrolling_ = false;
    unsaved_ = true;
}

void frmPatchEdit::GenerateFileData() {
    PatchDocument doc;
    doc.Name = txtPName->text().toStdString();
    doc.Author = txtPAuthor->text().toStdString();
    doc.TargetFile = txtTargetFile->text().toStdString();
    doc.Version = txtPVersion->text().toStdString();
    doc.Description = txtPDiscription->text().toStdString();
    const QList<QListWidgetItem*> selected = lstPW->selectedItems();
    doc.PasswordProtected = !selected.isEmpty() && selected.front()->text() == QLatin1String(PW_TRUE);
    doc.Password = txtPassword->text().toStdString();
    doc.Offsets = offsets_->Items();
    doc.Values = values_->Items();
    doc.Descriptions = descriptions_->Items();
    FileData = BuildPatchText(doc);
}

void frmPatchEdit::mnuFile_Save_Click() { SavePatch(); }

bool frmPatchEdit::SavePatch() {
    // The text is that of the moment the command was given.
    GenerateFileData();
    if (!Dialog.ShowSave()) return false;
    const std::string path = Dialog.FileName().toStdString();
    if (FileExists(path) &&
        dialogs_.Message(this, QString::fromLatin1(OVERWRITE_QUESTION_TEXT), QString(), MessageIcon::Information,
                         MessageButtons::YesNo) != MessageAnswer::Yes) {
        return false;
    }
    // The old file is not deleted first: the new one replaces it only once it is
    // completely written.
    try {
        WritePatchFile(path, FileData);
    } catch (const FileError& error) {
        dialogs_.Error(this, QString::fromStdString(ClosedWords(SaveFailedMessage(error))));
        return false;
    }
    unsaved_ = false;
    return true;
}

void frmPatchEdit::mnuFile_Load_Click() {
    if (!Dialog.ShowOpen()) return;
    LoadFileData(Dialog.FileName());
}

bool frmPatchEdit::LoadFileData(const QString& chosen) {
    // A copy: the name may be the dialog's own, which a save asked for below changes.
    const QString path = chosen;
    // Everything is read, parsed and let in before the first control changes,
    // so a refused patch leaves the window as it was. A patch of another kind
    // is refused by its name rather than read as a .qpt, and so is a file
    // that is no patch at all.
    std::optional<std::string> refusal = NotForEditorMessage(path.toStdString());
    if (!refusal) refusal = NotAPatchMessage(path.toStdString());
    if (!refusal) {
        // Nor is a question about the work in the window worth asking for a
        // file that cannot even be opened.
        try {
            RandomAccessFile(path.toStdString(), RandomAccessFile::Mode::Read);
        } catch (const FileError& error) {
            refusal = UnreadablePatchMessage(path.toStdString(), error.Reason());
        }
    }
    if (refusal) {
        dialogs_.Error(this, QString::fromStdString(*refusal));
        return false;
    }
    // Asked before the file is read, so that work saved over this very file
    // is what then loads.
    if (!MayLetWorkGo(UNSAVED_ON_LOAD_TEXT)) return false;
    // A patch of millions of entries is read on several threads; this one keeps
    // the progress moving and the Cancel button working.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto progress = dialogs_.Progress(this, windowTitle());
    LoadedPatch loaded = LoadPatchFile(path.toStdString(), EDITOR_FIELD_COUNT, [&progress](std::int64_t done, std::int64_t total) {
        return progress->Update(QString::fromLatin1(READING_PATCH_TEXT), done, total);
    });
    progress.reset();
    QApplication::restoreOverrideCursor();
    if (loaded.cancelled) return false;  // the window stays as it was
    if (!loaded.patch) {
        dialogs_.Error(this, QString::fromStdString(loaded.problem));
        return false;
    }
    PatchDocument& doc = loaded.patch->Document;
    // The flag alone protects nothing: an empty password opens with an empty
    // answer, so such a patch (the maker's without a password) asks none.
    if (AsksForPassword(doc)) {
        const QString answer = dialogs_.Input(this, QString::fromLatin1(PASSWORD_PROMPT),
                                              QString::fromLatin1(PASSWORD_TITLE), QString(), true);
        if (!PasswordOpens(doc, answer.toStdString())) {
            dialogs_.Message(this, QString::fromLatin1(INCORRECT_PASSWORD_TEXT), QString(), MessageIcon::Critical);
            // What the window held was saved or discarded by the question above.
            unsaved_ = false;
            close();
            return false;
        }
    }
    txtPName->setText(QString::fromStdString(doc.Name));
    txtPAuthor->setText(QString::fromStdString(doc.Author));
    txtTargetFile->setText(QString::fromStdString(doc.TargetFile));
    txtPVersion->setText(QString::fromStdString(doc.Version));
    txtPDiscription->setText(QString::fromStdString(doc.Description));
    txtPassword->setText(QString::fromStdString(doc.Password));
    // The protection follows the patch, so that saving it again keeps it; the
    // three entry boxes are left as the user set them.
    lstPW->setCurrentRow(doc.PasswordProtected ? 0 : 1);
    offsets_->Assign(std::move(doc.Offsets));
    values_->Assign(std::move(doc.Values));
    descriptions_->Assign(std::move(doc.Descriptions));
    unsaved_ = false;  // the window holds the patch as the file has it
    // The next save starts at the patch shown, not at one saved on the way here.
    Dialog.SetFileName(path);
    return true;
}

void frmPatchEdit::mnuFile_Exit_Click() { close(); }

void frmPatchEdit::Window_Drop(const QString& path) {
    Dialog.Choose(path);
    LoadFileData(path);
}

}  // namespace quibo
