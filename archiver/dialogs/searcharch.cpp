/*
 * A find dialog that walks the archive listing and selects every row whose full path matches the
 * typed text, either as an exact case-insensitive match or as an ASCII-lower-cased substring.
 * StartIndex keeps where the next click resumes. Showing the dialog, editing the text, clicking
 * either checkbox or clearing the selection puts it back to 0. Without "Tout rechercher" each
 * click stops at the next hit, so repeated clicks step through the hits. When a click finds
 * nothing, StartIndex returns to 0 and a message says the search is over. Every close reports the
 * selection change, and ScrollListingToRow brings a row near the top of an item view for the
 * scroll handler.
 */
#include "archiver/dialogs/searcharch.h"

#include "engine/ArchiveListing.h"
#include "engine/ArchiveSession.h"
#include "platform/MessageService.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogBorder.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Text.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

using platform::ui::EnterKey;
using platform::ui::MakeButton;
using platform::ui::MakeLabel;

namespace {

// Lower-cases the letters A to Z only: other letters, accented ones included, stay as they are.
QString asciiLower(QString text) {
    // Only the 26 ASCII capitals are shifted, by the fixed distance between 'A' and 'a'.
    for (QChar& c : text)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return text;
}

// Empty once every character of code 32 or less is taken off both ends.
bool blankOnly(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 32)
            return false;
    return true;
}

// Floor division, so that a hit above the view scrolls as far as one below it.
int floorDiv(int a, int b) {
    // Example: floorDiv(-7, 3) takes -7 / 3 = -2, sees a nonzero remainder and opposite signs, and
    // gives -3. Truncation would give -2.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

} // namespace

TFormSearchFile::TFormSearchFile(TArchiveListing& listing,
                                 std::function<void(void* sender)> selectionChanged,
                                 QWidget* parent)
    : QDialog(parent), m_listing(listing), m_selectionChanged(std::move(selectionChanged)) {
    setObjectName(QStringLiteral("FormSearchFile"));
    platform::ui::SetDialogBorder(*this, platform::ui::DialogBorder::Fixed);
    setWindowTitle(QStringLiteral("Rechercher"));

    Label1 = MakeLabel(this, "Label1", QStringLiteral("Nom du fichier à rechercher"));
    EditSearch = platform::ui::Make<QLineEdit>(this, "EditSearch");
    EditSearch->setMinimumWidth(320);
    Label1->setBuddy(EditSearch);

    CheckAllSearch =
        platform::ui::Make<QCheckBox>(this, "CheckAllSearch", QStringLiteral("Tout rechercher"));
    CheckOccurence = platform::ui::Make<QCheckBox>(this, "CheckOccurence",
                                                   QStringLiteral("Rechercher l'occurence exacte"));

    ButtonSelectNone = MakeButton(this, "ButtonSelectNone", QStringLiteral("Tout &désélectionner"),
                                  EnterKey::Skips);
    ButtonSearch =
        MakeButton(this, "ButtonSearch", QStringLiteral("&Rechercher"), EnterKey::Presses);
    ButtonClose = MakeButton(this, "ButtonClose", QStringLiteral("&Fermer"), EnterKey::Skips);
    ButtonHelp = MakeButton(this, "ButtonHelp", QStringLiteral("Aide"), EnterKey::Skips);

    auto* checks = new QVBoxLayout;
    checks->addWidget(CheckAllSearch);
    checks->addWidget(CheckOccurence);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ButtonSearch);
    buttons->addWidget(ButtonSelectNone);
    buttons->addWidget(ButtonClose);
    buttons->addWidget(ButtonHelp);
    buttons->addStretch();

    auto* left = new QVBoxLayout;
    left->addWidget(Label1);
    left->addWidget(EditSearch);
    left->addSpacing(6);
    left->addLayout(checks);
    left->addStretch();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(12);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    platform::ui::ConnectGuarded(EditSearch, &QLineEdit::textChanged, this,
                                 &TFormSearchFile::EditSearchChange);
    // Both checkboxes share one slot, since either one changes which rows match.
    platform::ui::ConnectGuarded(CheckAllSearch, &QCheckBox::clicked, this,
                                 &TFormSearchFile::CheckOccurenceClick);
    platform::ui::ConnectGuarded(CheckOccurence, &QCheckBox::clicked, this,
                                 &TFormSearchFile::CheckOccurenceClick);
    platform::ui::ConnectGuarded(ButtonSelectNone, &QPushButton::clicked, this,
                                 &TFormSearchFile::ButtonSelectNoneClick);
    platform::ui::ConnectGuarded(ButtonSearch, &QPushButton::clicked, this,
                                 &TFormSearchFile::ButtonSearchClick);
    // Goes through reject and so through done, which reports the selection before closing.
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::reject);
    platform::ui::ConnectGuarded(ButtonHelp, &QPushButton::clicked, this,
                                 &TFormSearchFile::ButtonHelpClick);
}

void TFormSearchFile::FormShow() {
    StartIndex = 0;
}

void TFormSearchFile::EditSearchChange() {
    StartIndex = 0;
}

void TFormSearchFile::CheckOccurenceClick() {
    StartIndex = 0;
}

void TFormSearchFile::ButtonSelectNoneClick() {
    m_listing.SelectNone();
    m_selectionChanged(this);
    StartIndex = 0;
}

bool TFormSearchFile::IsHit(const QString& fullPath, const QString& text, bool exact) {
    // The exact mode uses Qt's Unicode case folding but the substring mode only lowers ASCII. For
    // "É" against "é", exact mode matches and substring mode does not.
    if (exact)
        return QString::compare(fullPath, text, Qt::CaseInsensitive) == 0;
    return asciiLower(fullPath).contains(asciiLower(text), Qt::CaseSensitive);
}

void TFormSearchFile::ButtonSearchClick() {
    TArchiveListing& listing = m_listing;
    const QString text = EditSearch->text();
    // A listing with no rows, or text made only of spaces and control characters, does nothing: no
    // message, and StartIndex is kept.
    if (listing.Count() == 0 || blankOnly(text))
        return;
    // The listing may have shrunk since the last step. Just past the end is where a hit on the
    // last row leaves the walk: that click must end the search, not start it again unseen.
    if (StartIndex > listing.Count())
        StartIndex = 0;

    const bool exact = CheckOccurence->isChecked();
    const bool all = CheckAllSearch->isChecked();
    bool found = false;
    // Example with hits at rows 2 and 5 and "all" off: the first click selects 2 and leaves
    // StartIndex at 3, the second selects 5 and leaves 6, the third finds nothing and shows the
    // message. Rows are only ever added to the selection here.
    for (int i = StartIndex; i < listing.Count(); ++i) {
        TListingRow& row = listing.Row(i);
        if (!IsHit(platform::ui::FromBytes(TArchiveListing::FullPath(row)), text, exact))
            continue;
        found = true;
        row.SetSelected(true);
        // The scroll handler is optional; without it the hits are selected but not brought into
        // view.
        if (m_scroll)
            m_scroll(i);
        StartIndex = i;
        if (!all)
            break;
    }

    if (found) {
        // Moves past the last hit, so the next click does not find the same row again.
        ++StartIndex;
    } else {
        StartIndex = 0;
        platform::MessageDlg("Vandrel a terminé la recherche", platform::MsgType::Custom,
                             platform::mbOK);
    }
}

void TFormSearchFile::ButtonHelpClick() {
    if (m_help)
        m_help("search.htm");
}

void TFormSearchFile::done(int result) {
    // The status line shows the selection the search has made.
    m_selectionChanged(this);
    QDialog::done(result);
}

void TFormSearchFile::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        platform::ui::CenterOnScreen(this);
        FormShow();
    }
    QDialog::showEvent(event);
}

// In pixel mode the row goes to the left edge and 20 pixels below the top. In item mode the view
// returns to the far left and moves by whole rows. Example: a row at y = -50 and 20 high gives dy
// = -70, and floorDiv gives -4 rows where truncation would give -3.
void ScrollListingToRow(QAbstractItemView& view, int row) {
    QAbstractItemModel* model = view.model();
    if (!model || row < 0 || row >= model->rowCount())
        return;
    const QModelIndex index = model->index(row, 0);
    const QRect rect = view.visualRect(index);
    // An invalid rectangle means the view has no place for the row, so nothing scrolls.
    if (!rect.isValid())
        return;

    QScrollBar* across = view.horizontalScrollBar();
    if (view.horizontalScrollMode() == QAbstractItemView::ScrollPerPixel)
        across->setValue(across->value() + rect.x());
    else
        across->setValue(across->minimum());

    QScrollBar* down = view.verticalScrollBar();
    const int dy = rect.y() - 20;
    if (view.verticalScrollMode() == QAbstractItemView::ScrollPerPixel)
        down->setValue(down->value() + dy);
    else if (rect.height() > 0)
        down->setValue(down->value() + floorDiv(dy, rect.height()));
}

void SearchFile_ArchExecute(TArchiveListing& listing, const TArchiveSession& state,
                            std::function<void(void* sender)> selectionChanged,
                            std::function<void(int row)> scrollToRow,
                            std::function<void(const std::string& page)> showHelp,
                            QWidget* parent) {
    // With no archive open, the dialog is never built.
    if (state.ArchiveFile().empty())
        return;
    // The form lives on the stack only for the modal exec below, so both handlers are set before
    // it runs.
    TFormSearchFile form(listing, std::move(selectionChanged), parent);
    form.SetScrollHandler(std::move(scrollToRow));
    form.SetHelpHandler(std::move(showHelp));
    form.exec();
}
