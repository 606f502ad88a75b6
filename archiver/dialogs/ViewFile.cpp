/*
 * Shows a file full-window, either as a picture or as text, with context menus to copy, find,
 * print, wrap and save. Setup picks the pane by matching the extension against the settings' image
 * list, falls back to text when the picture does not load, and then enables only the shown pane's
 * menu shortcuts. FormResize places the pane, the bottom bar with its close button, and a centred
 * picture scaled down by FittedPictureSize. An event filter on the form and its children turns F4,
 * Enter, Escape and Space into a close. ShowFileInViewer runs one viewer modally, and
 * Voir_FichierArchExecute views the selected row from the archive through the engine or straight
 * from disk.
 */
#include "archiver/dialogs/ViewFile.h"

#include "archiver/dialogs/Print.h"
#include "archiver/dialogs/Prompts.h"
#include "components/NV_Button.h"
#include "engine/ArchiveListing.h"
#include "engine/ArchiveSession.h"
#include "engine/EngineAsk.h"
#include "engine/EngineContext.h"
#include "engine/EngineReport.h"
#include "engine/ViewMember.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/FindDialog.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/PictureLoader.h"
#include "platform/ui/RichText.h"
#include "platform/ui/Text.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPrinter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

using platform::ui::ConnectGuarded;
using platform::ui::Make;
using platform::ui::MakeLabel;

using platform::ModalResult;
using platform::MsgType;
using platform::ui::FromBytes;
using platform::ui::FromFileName;

namespace {

// Shows the wait cursor for its own lifetime and restores the previous one when destroyed, even
// when the work throws. It cannot be copied, so each set stays paired with one restore.
class OverrideCursor {
public:
    OverrideCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~OverrideCursor() { QGuiApplication::restoreOverrideCursor(); }
    OverrideCursor(const OverrideCursor&) = delete;
    OverrideCursor& operator=(const OverrideCursor&) = delete;
};

// a * b / c rounded to the nearest integer, a half going to the even neighbour.
int MulDivEven(int a, int b, int c) {
    // The product is taken in 64 bits, so two large ints such as 40000 * 60000 cannot overflow.
    const long long num = static_cast<long long>(a) * b;
    long long q = num / c;
    // Twice the remainder against c decides the rounding: above c rounds up, and equal to c is a
    // half that rounds up only when q is odd. For example 5*1/2 gives q 2 with twice 2 == c, so it
    // stays 2; 7*1/2 gives q 3, which is odd, so 4.
    const long long twice = 2 * (num % c);
    if (twice > c || (twice == c && (q & 1)))
        ++q;
    return static_cast<int>(q);
}

std::string WithoutExtension(const std::string& name) {
    // An empty extension drops the extension, so "photo.jpg" becomes "photo".
    return platform::ChangeFileExt(name, "");
}

QAction* MenuItem(QMenu* menu, const char* name, const char* caption, const QKeySequence& key) {
    // The action belongs to the menu's parent widget, the viewer, so Setup can add it to or remove
    // it from the viewer.
    auto* action = Make<QAction>(menu->parentWidget(), name, QString::fromUtf8(caption));
    if (!key.isEmpty()) {
        action->setShortcut(key);
        // With this context the key works only while the focus is inside the widget the action is
        // added to.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    // Puts a separator between consecutive items, never before the first one.
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    menu->addAction(action);
    return action;
}

bool ClosesViewer(int key) {
    // The event filter closes the viewer on these keys, whichever of the filtered widgets gets
    // them.
    return key == Qt::Key_F4 || key == Qt::Key_Return || key == Qt::Key_Enter ||
           key == Qt::Key_Escape || key == Qt::Key_Space;
}

} // namespace

QSize FittedPictureSize(int pw, int ph, int w, int h) {
    // Returns the picture's own size when either side is not positive or when it already fits, so
    // a picture is never enlarged.
    if (pw <= 0 || ph <= 0 || (pw <= w && ph <= h))
        return {pw, ph};
    // The side to fit follows the picture's orientation only.
    if (ph < pw)
        return {w, MulDivEven(ph, w, pw)};
    // A square or portrait picture takes the full height h: 600x800 into 400x400 gives 300x400.
    return {MulDivEven(pw, h, ph), h};
}

TFormView::TFormView(ViewerSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
    setObjectName(QStringLiteral("FormView"));
    // A top-level window with maximise and close buttons, even though it is a dialog.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon::fromTheme(QStringLiteral("document-print-preview")));
    resize(452, 433);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // A white background shows behind a picture that is smaller than the window.
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    Image1 = MakeLabel(this, "Image1");
    // With scaled contents the label stretches the pixmap to whatever geometry FormResize gives
    // it.
    Image1->setScaledContents(true);
    Image1->setContextMenuPolicy(Qt::CustomContextMenu);
    // Both panes start hidden; Setup shows the one that fits the file.
    Image1->hide();
    BuildTextView();
    BuildCloseBar();
    BuildMenus();
    ConnectEvents();

    // The find dialog calls FindDialog1Find for each search request.
    FindDialog1 = new platform::ui::TFindDialog(this);
    FindDialog1->OnFind = [this] { FindDialog1Find(); };

    // Key preview: the closing keys reach the form before any of its controls.
    for (QWidget* w :
         {static_cast<QWidget*>(this), static_cast<QWidget*>(RichEditView),
          RichEditView->viewport(), static_cast<QWidget*>(Image1), static_cast<QWidget*>(PanelRich),
          static_cast<QWidget*>(Panel1), static_cast<QWidget*>(ButtonClose)})
        w->installEventFilter(this);
}

void TFormView::BuildTextView() {
    PanelRich = Make<QFrame>(this, "PanelRich");
    PanelRich->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PanelRich->setLineWidth(1);
    // Hidden until Setup decides the file is shown as text.
    PanelRich->hide();

    RichEditView = Make<QTextEdit>(PanelRich, "RichEditView");
    RichEditView->setFrameShape(QFrame::NoFrame);
    RichEditView->setReadOnly(true);
    RichEditView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Plain input only; rich text reaches the pane only through LoadText's ReadRtf.
    RichEditView->setAcceptRichText(false);
    RichEditView->setLineWrapMode(QTextEdit::NoWrap);
    RichEditView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    RichEditView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    RichEditView->setContextMenuPolicy(Qt::CustomContextMenu);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    RichEditView->document()->setDefaultFont(font);
    RichEditView->setFont(font);
    // The selection stays visible while the find dialog has the focus.
    QPalette editPal = RichEditView->palette();
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        editPal.setColor(QPalette::Inactive, role, editPal.color(QPalette::Active, role));
    // The text takes the window-text colour so it matches the rest of the form.
    editPal.setColor(QPalette::Text, editPal.color(QPalette::WindowText));
    RichEditView->setPalette(editPal);
}

// The bar at the top with its close button.
void TFormView::BuildCloseBar() {
    // The label also serves as a status bar: FormResize writes the picture's size into it and
    // keeps the close button centred on it.
    Panel1 = MakeLabel(this, "Panel1");
    Panel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette panelPal = Panel1->palette();
    panelPal.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));
    Panel1->setPalette(panelPal);

    ButtonClose = Make<TNV_Button>(Panel1, "ButtonClose");
    ButtonClose->SetCaption(QStringLiteral("Fermer"));
    // The 17-pixel button sits at y 2 inside the 21-pixel bar that FormResize gives Panel1.
    ButtonClose->resize(75, 17);
    ButtonClose->move(0, 2);
    ButtonClose->setCursor(Qt::PointingHandCursor);
    ButtonClose->SetBorder(true);
    ButtonClose->SetBorderColor(Qt::gray);
    ButtonClose->SetNormalColor(Qt::white);
    ButtonClose->SetOverColor(Qt::white);
    ButtonClose->SetDownColor(Qt::gray);
    TTextFont over = ButtonClose->OverTextColor();
    over.Color = QColor(0x00, 0x00, 0x80);
    ButtonClose->SetOverTextColor(over);
    ButtonClose->SetCadreColor(QColor(0x00, 0x00, 0x80));
    ButtonClose->SetMargin(22);
    ButtonClose->SetImageMask(Qt::white);
    ButtonClose->OnClick = [this](TNV_Button*) { ButtonCloseClick(); };
}

void TFormView::BuildMenus() {
    PopupCopyRich = Make<QMenu>(this, "PopupCopyRich");
    // Both menus bind Ctrl+C; Setup keeps only one menu's actions on the form, so the key always
    // reaches the visible pane.
    Copier = MenuItem(PopupCopyRich, "Copier", "Copier la sélection dans le presse papier",
                      QKeySequence(Qt::CTRL | Qt::Key_C));
    SelectAll = MenuItem(PopupCopyRich, "SelectAll", "Sélectionner tout",
                         QKeySequence(Qt::CTRL | Qt::Key_A));
    Rechercherdutexte1 = MenuItem(PopupCopyRich, "Rechercherdutexte1", "Rechercher du texte",
                                  QKeySequence(Qt::CTRL | Qt::Key_F));
    Imprimer1 =
        MenuItem(PopupCopyRich, "Imprimer1", "Imprimer", QKeySequence(Qt::CTRL | Qt::Key_I));
    SaveRichEditAs = MenuItem(PopupCopyRich, "SaveRichEditAs", "Enregistrer le texte sous...",
                              QKeySequence(Qt::CTRL | Qt::Key_S));
    // Has no key; PopupCopyRichPopup refreshes its check mark from the pane each time the menu
    // opens.
    RetourLigne1 = MenuItem(PopupCopyRich, "RetourLigne1", "Retour à la ligne", {});
    RetourLigne1->setCheckable(true);
    Fermerlafiche2 = MenuItem(PopupCopyRich, "Fermerlafiche2", "Fermer la fiche", {});

    PopupCopyImage = Make<QMenu>(this, "PopupCopyImage");
    CopyImage = MenuItem(PopupCopyImage, "CopyImage", "Copier l'image dans le presse papier",
                         QKeySequence(Qt::CTRL | Qt::Key_C));
    SaveJPG = MenuItem(PopupCopyImage, "SaveJPG", "Enregistrer l'image en JPG", {});
    SaveBMP = MenuItem(PopupCopyImage, "SaveBMP", "Enregistrer l'image en BMP", {});
    Fermerlafiche1 = MenuItem(PopupCopyImage, "Fermerlafiche1", "Fermer la fiche", {});
}

void TFormView::ConnectEvents() {
    ConnectGuarded(Copier, &QAction::triggered, this, &TFormView::CopierClick);
    ConnectGuarded(SelectAll, &QAction::triggered, this, &TFormView::SelectAllClick);
    ConnectGuarded(Rechercherdutexte1, &QAction::triggered, this,
                   &TFormView::Rechercherdutexte1Click);
    ConnectGuarded(Imprimer1, &QAction::triggered, this, &TFormView::Imprimer1Click);
    ConnectGuarded(SaveRichEditAs, &QAction::triggered, this, &TFormView::SaveRichEditAsClick);
    ConnectGuarded(RetourLigne1, &QAction::triggered, this, &TFormView::RetourLigne1Click);
    ConnectGuarded(Fermerlafiche2, &QAction::triggered, this, &TFormView::ButtonCloseClick);
    ConnectGuarded(CopyImage, &QAction::triggered, this, &TFormView::CopyImageClick);
    ConnectGuarded(SaveJPG, &QAction::triggered, this, &TFormView::SaveJPGClick);
    ConnectGuarded(SaveBMP, &QAction::triggered, this, &TFormView::SaveBMPClick);
    ConnectGuarded(Fermerlafiche1, &QAction::triggered, this, &TFormView::ButtonCloseClick);

    // Each menu refreshes its items right before it opens at the click point in screen
    // coordinates; the text pane reports its point relative to its viewport.
    ConnectGuarded(RichEditView, &QWidget::customContextMenuRequested, this,
                   [this](const QPoint& pos) {
                       PopupCopyRichPopup();
                       PopupCopyRich->popup(RichEditView->viewport()->mapToGlobal(pos));
                   });
    ConnectGuarded(Image1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupCopyImagePopup();
        PopupCopyImage->popup(Image1->mapToGlobal(pos));
    });
}

platform::ui::FileDialogRequest& TFormView::SaveDialog() {
    // Uses the settings' shared request when there is one, so its choices carry across viewers;
    // otherwise the viewer's own request is used.
    return m_settings.SaveDialog1 ? *m_settings.SaveDialog1 : m_ownSaveDialog;
}

void TFormView::Setup(const std::string& path) {
    ViewedFileName = platform::ExtractFileName(path);
    setWindowTitle(QStringLiteral("Aperçu de [") + FromBytes(ViewedFileName) + QStringLiteral("]"));
    // Wrapping is switched on for every newly set-up file, whatever the previous file used.
    RichEditView->setLineWrapMode(QTextEdit::WidgetWidth);

    // The extension keeps its dot and is upper-cased, so "photo.jpg" gives ".JPG", and the image
    // list is searched for that form.
    const std::string ext = platform::AsciiUpper(platform::ExtractFileExt(path));
    const auto& known = m_settings.ImageExtensions;
    const bool picture = !ext.empty() && std::find(known.begin(), known.end(), ext) != known.end();
    // Reset before the branches, so m_picture is true only once a picture is actually shown;
    // FormResize and the shortcut choice below depend on it.
    m_picture = false;
    if (picture) {
        PanelRich->hide();
        Picture = platform::ui::LoadPicture(path);
        if (!Picture.isNull()) {
            Image1->setPixmap(QPixmap::fromImage(Picture));
            Image1->resize(Picture.size());
            Image1->show();
            m_picture = true;
        } else {
            // After the error, a picture that fails to load is shown as text instead.
            platform::MessageDlg("Fichier image non compatible !", MsgType::Error, platform::mbOK);
            Image1->hide();
            LoadText(path, false);
            PanelRich->show();
        }
    } else {
        Image1->hide();
        // Only .RTF and .DOC are tried as rich text; LoadText falls back to plain text when
        // reading the RTF fails.
        LoadText(path, ext == ".RTF" || ext == ".DOC");
        PanelRich->show();
    }
    // Only the shown pane's shortcuts are live: both menus use Ctrl+C.
    for (QAction* a : PopupCopyRich->actions())
        m_picture ? removeAction(a) : addAction(a);
    for (QAction* a : PopupCopyImage->actions())
        m_picture ? addAction(a) : removeAction(a);
    // Lays the window out at once, since it may already have its size and no resize event would
    // follow.
    FormResize();
}

void TFormView::LoadText(const std::string& path, bool rich) {
    // Cleared first, so a file that cannot be opened leaves an empty pane.
    RichEditView->clear();
    QFile file(FromFileName(path));
    if (!file.open(QIODevice::ReadOnly)) {
        platform::MessageDlg("Ne peut ouvrir le fichier : " + path, MsgType::Error, platform::mbOK);
        return;
    }
    // Read straight into the bytes the text is made from: for a large file a copy costs as
    // much as the reading.
    std::string bytes(static_cast<std::size_t>(std::max<qint64>(file.size(), 0)), '\0');
    const qint64 got = file.read(bytes.data(), static_cast<qint64>(bytes.size()));
    // A short read keeps only the bytes that arrived; a negative result leaves the string empty.
    bytes.resize(static_cast<std::size_t>(std::max<qint64>(got, 0)));
    bytes += file.readAll().toStdString(); // whatever came after the size was taken
    QTextDocument* doc = RichEditView->document();
    const QByteArray raw =
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // When ReadRtf fails, the same bytes are shown as plain text below.
    if (rich && platform::ui::ReadRtf(raw, *doc))
        return;
    const QString text = FromBytes(bytes);
    // The first-line indent goes on the empty document's block before the text: every block
    // the text makes takes it over, and the document is laid out once. Set afterwards, block
    // by block, it had the whole text laid out again for each block. As the plain-text setter
    // does, the document is emptied inside the same edit, so that the layout sees all of it
    // as new and lays it out in steps from the event loop, the first page at once.
    const bool undo = doc->isUndoRedoEnabled();
    // Undo is off, so the load is not recorded as an undoable step; the earlier setting is put
    // back after the edit.
    doc->setUndoRedoEnabled(false);
    // The pane lets go of its cursor while the text goes in: carried along to the end, then
    // brought back, it would have the whole text laid out to show where it went.
    RichEditView->setTextCursor(QTextCursor());
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    doc->clear();
    QTextBlockFormat indent = cursor.blockFormat();
    indent.setTextIndent(5); // points
    cursor.setBlockFormat(indent);
    cursor.insertText(text);
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(undo);
    // A fresh cursor at the document's start, so the view opens at the top of the text.
    RichEditView->setTextCursor(QTextCursor(doc));
}

void TFormView::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Every resize places the panes and the picture again.
    FormResize();
}

void TFormView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The first show lays out again with the window's real, maximised size.
    FormResize();
}

void TFormView::FormResize() {
    const int cw = width();
    const int ch = height();
    // A 21-pixel bar at the bottom; the text pane takes the rest of the window.
    Panel1->setGeometry(0, ch - 21, cw, 21);
    PanelRich->setGeometry(0, 0, cw, ch - 21);
    RichEditView->setGeometry(PanelRich->contentsRect());
    if (m_picture && !Image1->isHidden()) {
        // The picture area is the outer frame minus the bar and 5 pixels: a frame of 800x621
        // leaves 800x595.
        const int margin = Panel1->height() + 5;
        const QRect outer = frameGeometry();
        const int w = outer.width();
        const int h = outer.height() - margin;
        const QSize size = FittedPictureSize(Picture.width(), Picture.height(), w, h);
        // Centred in that area at its fitted size, which for a picture that fits is its own size.
        Image1->setGeometry((outer.width() - size.width()) / 2,
                            (outer.height() - size.height() - margin) / 2, size.width(),
                            size.height());
        // The bar shows the picture's real size, not the scaled one.
        Panel1->setText(QString::asprintf(" %d / %d pixels", Picture.width(), Picture.height()));
    }
    // Keeps the close button centred on the bar at every layout.
    ButtonClose->move((Panel1->width() - ButtonClose->width()) / 2, 2);
}

bool TFormView::eventFilter(QObject* watched, QEvent* event) {
    // ShortcutOverride is claimed too, so neither a focused control nor a menu shortcut takes
    // these keys first; only the key press closes, so each key closes once.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (ClosesViewer(key->key())) {
            if (event->type() == QEvent::KeyPress)
                ButtonCloseClick();
            event->accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormView::PopupCopyRichPopup() {
    // Copier is enabled only when there is a selection, and the wrap check mark follows the pane's
    // current mode.
    Copier->setEnabled(RichEditView->textCursor().hasSelection());
    RetourLigne1->setChecked(RichEditView->lineWrapMode() != QTextEdit::NoWrap);
}

void TFormView::CopierClick() {
    // Tests again here because Ctrl+C triggers the action while the menu is closed.
    if (RichEditView->textCursor().hasSelection())
        RichEditView->copy();
}

void TFormView::SelectAllClick() {
    RichEditView->selectAll();
}

void TFormView::Rechercherdutexte1Click() {
    // The current selection seeds the search text.
    FindDialog1->SetFindText(RichEditView->textCursor().selectedText());
    FindDialog1->Execute();
}

void TFormView::FindDialog1Find() {
    const QTextCursor current = RichEditView->textCursor();
    // The search starts at the end of the selection, so repeated finds step through the matches;
    // with no selection it starts at the beginning.
    const int start = current.hasSelection() ? current.selectionEnd() : 0;
    QTextDocument::FindFlags flags;
    if (FindDialog1->MatchCase())
        flags |= QTextDocument::FindCaseSensitively;
    if (FindDialog1->WholeWord())
        flags |= QTextDocument::FindWholeWords;
    const QString text = FindDialog1->FindText();
    const QTextCursor found =
        text.isEmpty() ? QTextCursor() : RichEditView->document()->find(text, start, flags);
    if (found.isNull()) {
        platform::MessageDlg("Vandrel a terminé la recherche du document", MsgType::Information,
                             platform::mbOK);
        return;
    }
    // Selecting the match also scrolls it into view; when nothing is found, the earlier selection
    // stays.
    RichEditView->setTextCursor(found);
}

void TFormView::Imprimer1Click() {
    // The name without its extension appears in the question and becomes the print job's name.
    const std::string name = WithoutExtension(ViewedFileName);
    if (platform::MessageDlg("Imprimer < " + name + " > ?", MsgType::Confirmation,
                             platform::mbYes | platform::mbCancel) != ModalResult::Yes)
        return;
    // Where the listing prints: the system printer, or the PDF file of a machine without one.
    QPrinter job(QPrinter::HighResolution);
    // The application printer's settings are copied first, so PreparePrinter can still adjust the
    // job afterwards.
    CopyPrinterSettings(ApplicationPrinter(), job);
    job.setDocName(FromBytes(name));
    if (PreparePrinter)
        PreparePrinter(job);
    RichEditView->print(&job);
    // The text pane says nothing of a job that could not start.
    if (job.printerState() == QPrinter::Error || job.printerState() == QPrinter::Aborted)
        throw platform::Error("Impossible de lancer l'impression");
}

void TFormView::SaveRichEditAsClick() {
    platform::ui::FileDialogRequest& dialog = SaveDialog();
    dialog.kind = platform::ui::FileDialogRequest::Kind::Save;
    dialog.defaultExt = "txt";
    dialog.filter = "Fichiers textes (*.txt);;Fichiers RTF (*.rtf);;Tous les fichiers (*)";
    dialog.title = "Enregistrer le texte sous...";
    // The text filter is preselected on every save.
    dialog.filterIndex = 1;
    dialog.fileName = WithoutExtension(ViewedFileName);
    platform::ui::FileDialogService& dialogs = platform::ui::FileDialogs();
    const std::optional<std::string> chosen = dialogs.Run(dialog);
    if (!chosen)
        return;
    // The shared dialog keeps the filter the user left selected, as it keeps its folder.
    if (const int filter = dialogs.ChosenFilter(); filter > 0)
        dialog.filterIndex = filter;
    constexpr int kRtfFilter = 2;
    // Index 2 is the RTF entry of the filter string above, counting from 1.
    const bool rtf = dialog.filterIndex == kRtfFilter;
    // Asked after the dialog closes; Cancel leaves the existing file untouched.
    if (platform::FileExists(*chosen) &&
        platform::MessageDlg("Ecraser le fichier existant ?", MsgType::Confirmation,
                             platform::mbYes | platform::mbCancel) != ModalResult::Yes)
        return;
    // The filter decides the format, whatever the name: "notes.rtf" under the text filter is
    // written as plain text, and a name typed without extension takes the filter's.
    const QByteArray bytes = rtf ? platform::ui::WriteRtf(*RichEditView->document())
                                 : RichEditView->toPlainText().toUtf8();
    platform::ui::WriteWholeFile(*chosen, bytes);
}

void TFormView::RetourLigne1Click() {
    // Toggles between no wrapping and wrapping at the pane's width, and keeps the menu's check
    // mark in step.
    const bool wrap = RichEditView->lineWrapMode() == QTextEdit::NoWrap;
    RichEditView->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    RetourLigne1->setChecked(wrap);
}

void TFormView::PopupCopyImagePopup() {
    // Every image item is enabled each time the menu opens.
    for (QAction* a : PopupCopyImage->actions())
        a->setEnabled(true);
}

void TFormView::CopyImageClick() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard)
        clipboard->setImage(Picture);
    if (!clipboard || clipboard->image().isNull()) {
        platform::MessageDlg("Erreur lors de la copie de l'image", MsgType::Error, platform::mbOK);
        return;
    }
    platform::MessageDlg("L'image a été copiée dans le presse papier", MsgType::Custom,
                         platform::mbOK);
}

void TFormView::SaveJPGClick() {
    SavePicture(true);
}

void TFormView::SaveBMPClick() {
    SavePicture(false);
}

void TFormView::SavePicture(bool jpeg) {
    platform::ui::FileDialogRequest& dialog = SaveDialog();
    dialog.kind = platform::ui::FileDialogRequest::Kind::Save;
    dialog.defaultExt = jpeg ? "jpg" : "bmp";
    dialog.filter = jpeg ? "Fichiers JPEG (*.jpg)" : "Fichiers BMP (*.bmp)";
    dialog.title = jpeg ? "Enregistrer l'image en JPG" : "Enregistrer l'image en BMP";
    dialog.fileName = WithoutExtension(ViewedFileName);
    const std::optional<std::string> chosen = platform::ui::FileDialogs().Run(dialog);
    if (!chosen)
        return;
    if (platform::FileExists(*chosen) && !ConfirmOverwrite(platform::ExtractFileName(*chosen)))
        return;
    // The wait cursor lasts until the function returns, through both encoding and writing.
    OverrideCursor busy;
    QByteArray bytes;
    if (jpeg) {
        bytes = platform::ui::EncodeJpeg(Picture, 90);
    } else {
        // BMP bytes are encoded into an in-memory buffer from the ToRgb24 form of the picture,
        // then written in one call like the JPEG bytes.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "bmp");
        writer.write(platform::ui::ToRgb24(Picture));
    }
    platform::ui::WriteWholeFile(*chosen, bytes);
}

void TFormView::ButtonCloseClick() {
    close();
}

void ShowFileInViewer(const std::string& path, ViewerSettings& settings) {
    // The viewer lives on the stack only for exec; settings must outlive it.
    TFormView view(settings, settings.Owner);
    view.Setup(path);
    view.setWindowState(Qt::WindowMaximized);
    view.exec();
}

void ViewArchivedFile(const EngineContext& host, const std::string& fullPath,
                      const ViewerShow& show) {
    ViewArchivedMember(host, fullPath, show);
}

void Voir_FichierArchExecute(const EngineContext& host, const ViewerShow& show) {
    TArchiveListing& listing = host.Session.Listing();
    // With no rows there is nothing to look up; a null selection also ends the command.
    const TListingRow* row = listing.Count() > 0 ? listing.Selected() : nullptr;
    if (!row)
        return;
    const std::string fullPath = TArchiveListing::FullPath(*row);
    // A row with a Position is a member of the archive and is read through the engine. A row
    // without one is taken from disk at its full path, and is shown only when it is an existing
    // regular file and a show callback is set.
    if (row->Position)
        ViewArchivedFile(host, fullPath, show);
    else if (platform::RegularFileExists(fullPath) && show) // reading a pipe would never end
        show(fullPath);
}
