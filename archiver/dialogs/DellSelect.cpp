/*
 * The delete-lists dialog lists the saved selection lists of the lists' folder, sorted by shown
 * name without regard to case, previews the current list read-only, and deletes the selected lists
 * after a confirmation. The constructor fills the list through FormCreate. Each non-spontaneous
 * show centres the dialog, then selects the first row and previews it through ListFileClick. Each
 * row keeps its file name's bytes beside its shown text, so paths are built from those bytes.
 * DellScriptExecute builds a new dialog for each run and shows it modally.
 */
#include "archiver/dialogs/DellSelect.h"

#include "autobackup/ScriptFolder.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"
#include "platform/TextFile.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogBorder.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Text.h"

#include <QCollator>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

using platform::ui::EnterKey;
using platform::ui::MakeButton;
using platform::ui::MakeLabel;

namespace {

// The file name's bytes are kept under this role; RowFileName reads them back to build paths.
constexpr int kNameRole = Qt::UserRole;
constexpr int kPictureSize = 16;

// Hands the painting of each row to the dialog's ListFileDrawItem.
class ListFileDelegate : public QStyledItemDelegate {
public:
    ListFileDelegate(const TFormDellSelect& form, QObject* parent)
        : QStyledItemDelegate(parent), m_form(form) {}

    // The painter state is saved and restored around ListFileDrawItem, so the pen and font it sets
    // do not carry over to other rows.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        m_form.ListFileDrawItem(*painter, index.row(), option.rect,
                                option.state.testFlag(QStyle::State_Selected));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The style's width is kept, but every row is forced to RowHeight so the uniform row sizes
        // match the fixed list height.
        return {QStyledItemDelegate::sizeHint(option, index).width(), TFormDellSelect::RowHeight};
    }

private:
    const TFormDellSelect& m_form;
};

// bytes is the name as the file system holds it. shown is its display form, used for sorting and
// drawing.
struct ListEntry {
    std::string bytes;
    QString shown;
};

// Names in the folder that match "*.wnx", whatever they are (hidden files and folders too).
std::vector<ListEntry> savedLists(const std::string& folder) {
    std::vector<ListEntry> found;
    for (std::string& name : autobackup::SavedSelectionLists(folder)) {
        QString shown = platform::ui::FromFileName(name);
        found.push_back({std::move(name), std::move(shown)});
    }
    return found;
}

// Raised when a list's text does not fit into the memo.
class MemoTooLargeError : public platform::Error {
public:
    MemoTooLargeError() : Error("Le texte dépasse la capacité du mémo", 0) {}
};

// The characters the memo would hold for text: each line break (CR LF, a lone CR or LF) as CR
// LF.
qsizetype MemoLength(const QString& text) {
    // Example: "a\r\nb\nc" counts a as 1, CR LF once as 2, b as 1, LF as 2 and c as 1, which gives
    // 7. Low surrogates are skipped, so a character outside the BMP counts once.
    qsizetype length = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        if (c == u'\r' || c == u'\n')
            length += 2;
        else if (!c.isLowSurrogate())
            ++length;
    }
    return length;
}

// The text of the list file for the memo. No character takes more than four bytes: of a file
// longer than four times the memo's capacity, only that much is read, to find it too large.
QString ReadListText(const std::string& path) {
    // Reading up to kMostBytes + 1 bytes tells a file of exactly kMostBytes apart from a longer
    // one, without reading the rest of a large file.
    constexpr std::size_t kMostBytes = 4 * static_cast<std::size_t>(TFormDellSelect::MemoCapacity);
    std::string bytes;
    try {
        platform::FileStream file(path, platform::OpenMode::Read);
        bytes.resize(kMostBytes + 1);
        std::size_t got = 0;
        // Read may return fewer bytes than asked for, so the loop goes on until the buffer is full
        // or Read returns 0.
        while (got < bytes.size()) {
            const std::size_t n = file.Read(bytes.data() + got, bytes.size() - got);
            if (n == 0)
                break;
            got += n;
        }
        bytes.resize(got);
    } catch (const platform::Error& e) {
        // Any read or open failure becomes an open error for this path, with EIO when no system
        // code is known.
        throw platform::FileOpenError(path, e.sysError() ? e.sysError() : EIO);
    }
    if (bytes.size() > kMostBytes)
        throw MemoTooLargeError();
    const QString text = platform::ui::FromBytes(bytes);
    // A file within the byte bound can still exceed the capacity once decoded and counted as the
    // memo would hold it.
    if (MemoLength(text) > TFormDellSelect::MemoCapacity)
        throw MemoTooLargeError();
    // Each line from SplitTextLines is decoded on its own and the lines are joined with LF for the
    // plain-text memo.
    QStringList lines;
    for (const std::string& line : platform::SplitTextLines(bytes))
        lines.append(platform::ui::FromBytes(line));
    return lines.join(u'\n');
}

} // namespace

TFormDellSelect::TFormDellSelect(const std::string& exeDir, const QIcon& listPicture,
                                 QWidget* parent)
    : QDialog(parent), m_exeDir(exeDir), m_listPicture(listPicture) {
    // The theme icon is used only when the caller gives no picture.
    if (m_listPicture.isNull())
        m_listPicture = QIcon::fromTheme(QStringLiteral("text-x-generic"));

    setObjectName(QStringLiteral("FormDellSelect"));
    platform::ui::SetDialogBorder(*this, platform::ui::DialogBorder::Fixed);
    setWindowTitle(QStringLiteral("Supprimer des scripts enregistrés"));
    setFixedSize(376, 364);

    ListFile = platform::ui::Make<QListWidget>(this, "ListFile");
    ListFile->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListFile->setUniformItemSizes(true);
    ListFile->setFrameShape(QFrame::NoFrame);
    // Nine whole rows.
    ListFile->setFixedHeight(144);
    ListFile->viewport()->setCursor(Qt::PointingHandCursor);
    ListFile->setItemDelegate(new ListFileDelegate(*this, ListFile));

    PanelTitle = MakeLabel(this, "PanelTitle", QStringLiteral("Contenu du script"));
    PanelTitle->setFixedHeight(20);
    PanelTitle->setAlignment(Qt::AlignCenter);
    PanelTitle->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PanelTitle->setAutoFillBackground(true);

    MemoFile = platform::ui::Make<QPlainTextEdit>(this, "MemoFile");
    MemoFile->setReadOnly(true);
    MemoFile->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoFile->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoFile->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoFile->setFrameShape(QFrame::NoFrame);

    ButtonDell = MakeButton(this, "ButtonDell", QStringLiteral("&Supprimer"), EnterKey::Skips);
    ButtonClose = MakeButton(this, "ButtonClose", QStringLiteral("&Fermer"), EnterKey::Presses);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch();
    buttons->addWidget(ButtonDell);
    buttons->addWidget(ButtonClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ListFile);
    layout->addWidget(PanelTitle);
    layout->addWidget(MemoFile, 1);
    layout->addLayout(buttons);

    platform::ui::ConnectGuarded(ListFile, &QListWidget::itemSelectionChanged, this,
                                 &TFormDellSelect::ListFileClick);
    platform::ui::ConnectGuarded(ButtonDell, &QPushButton::clicked, this,
                                 &TFormDellSelect::ButtonDellClick);
    // Close only rejects the dialog; nothing else happens on close.
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::reject);

    // The list reflects the folder as it is when the dialog is built, because it is not filled
    // again later.
    FormCreate();
}

std::string TFormDellSelect::ListsFolder() const {
    return autobackup::SelectionListsFolder(m_exeDir);
}

std::string TFormDellSelect::RowFileName(int row) const {
    const QListWidgetItem* item = ListFile->item(row);
    // A row with no item gives an empty name.
    return item ? item->data(kNameRole).toByteArray().toStdString() : std::string();
}

void TFormDellSelect::FormCreate() {
    std::vector<ListEntry> lists = savedLists(ListsFolder());
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Because the sort is stable, names that compare equal ignoring case keep the order
    // SavedSelectionLists gave them.
    std::stable_sort(lists.begin(), lists.end(), [&](const ListEntry& a, const ListEntry& b) {
        return collator.compare(a.shown, b.shown) < 0;
    });

    // With signals blocked, clearing and filling the list does not call ListFileClick for each
    // change, and repainting waits until the list is filled.
    const QSignalBlocker quiet(ListFile);
    ListFile->setUpdatesEnabled(false);
    ListFile->clear();
    for (const ListEntry& entry : lists) {
        auto* item = new QListWidgetItem(entry.shown);
        item->setData(kNameRole, QByteArray::fromStdString(entry.bytes));
        ListFile->addItem(item);
    }
    ListFile->setUpdatesEnabled(true);
}

void TFormDellSelect::FormShow() {
    // With no lists, nothing is selected or previewed.
    if (ListFile->count() == 0)
        return;
    {
        // The blocker keeps this selection from triggering ListFileClick, which is then called
        // once, explicitly.
        const QSignalBlocker quiet(ListFile);
        ListFile->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    }
    ListFileClick();
}

void TFormDellSelect::ListFileClick() {
    // Delete is enabled exactly when at least one row is selected.
    const bool anySelected = !ListFile->selectedItems().isEmpty();
    ButtonDell->setEnabled(anySelected);
    if (!anySelected)
        return;
    // currentRow can be -1 while rows are selected; it is clamped to the first row.
    const int row = std::max(ListFile->currentRow(), 0);
    const std::string path = ListsFolder() + RowFileName(row);
    // A folder named like a list, or a file deleted meanwhile: the preview stays as it was.
    // So does a pipe or a device, whose reading could wait for ever.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return;
    QString text;
    try {
        text = ReadListText(path);
    } catch (const platform::Error& e) {
        platform::ui::ShowErrorBox(platform::ui::FromBytes(e.what()));
        return;
    }
    MemoFile->setPlainText(text);
}

void TFormDellSelect::ListFileDrawItem(QPainter& painter, int index, const QRect& rect,
                                       bool selected) const {
    // Selected rows are drawn grey and all others white; the picture is drawn even when the row
    // has no item.
    painter.fillRect(rect, selected ? QColor(0xC0, 0xC0, 0xC0) : QColor(Qt::white));
    if (const QListWidgetItem* item = ListFile->item(index)) {
        painter.setPen(Qt::black);
        painter.setFont(ListFile->font());
        // Text starts 21 pixels in, to the right of the 16-pixel picture drawn at offset 2.
        const QRect textRect(rect.left() + 21, rect.top() + 1, rect.width() - 21,
                             rect.height() - 1);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, item->text());
    }
    const QPixmap picture = m_listPicture.pixmap(kPictureSize, kPictureSize, QIcon::Normal);
    const int pictureHeight = static_cast<int>(picture.deviceIndependentSize().height());
    // The picture is centred vertically; for example, an 18-pixel rect and a 16-pixel picture give
    // a top offset of 1.
    painter.drawPixmap(rect.left() + 2, rect.top() + (rect.height() - pictureHeight) / 2, picture);
}

void TFormDellSelect::ButtonDellClick() {
    if (ListFile->selectedItems().isEmpty())
        return;
    // Any answer other than Yes leaves the files and the list untouched.
    if (platform::MessageDlg("Supprimer le(s) fichier(s) sélectionné(s) ?",
                             platform::MsgType::Confirmation,
                             platform::mbYes | platform::mbCancel) != platform::ModalResult::Yes)
        return;

    const std::string folder = ListsFolder();
    {
        const QSignalBlocker quiet(ListFile);
        // Rows are walked from the end, so taking one out does not shift the rows still to be
        // visited.
        for (int row = ListFile->count() - 1; row >= 0; --row) {
            if (!ListFile->item(row)->isSelected())
                continue;
            // Outright, not to the trash; a file that will not go leaves the list all the same.
            const std::string path = folder + RowFileName(row);
            if (platform::FileExists(path))
                platform::DeleteFile(path);
            delete ListFile->takeItem(row);
        }
        // After deletion the preview is cleared. If rows remain, the first is selected while
        // signals are blocked and then previewed explicitly.
        MemoFile->clear();
        if (ListFile->count() > 0)
            ListFile->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    }
    if (ListFile->count() > 0)
        ListFileClick();
}

void TFormDellSelect::showEvent(QShowEvent* event) {
    // Spontaneous shows, sent by the window system, neither recentre the dialog nor reset the
    // selection.
    if (!event->spontaneous()) {
        platform::ui::CenterOnScreen(this);
        FormShow();
    }
    QDialog::showEvent(event);
}

void DellScriptExecute(const std::string& exeDir, const QIcon& listPicture, QWidget* parent) {
    // The dialog lives on the stack for a single modal run, so each call reads the folder again.
    TFormDellSelect form(exeDir, listPicture, parent);
    form.exec();
}
