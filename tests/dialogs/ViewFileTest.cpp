/*
 * Exercises the file viewer form and the command that views a listing row, using files written to
 * a temporary folder. ViewFileTest builds a TFormView from ViewerSettings, with the image
 * extensions and the save-dialog record set in SetUp. It checks how the extension picks text, rich
 * text or a picture, and covers picture sizing and layout, the closing keys, find, the text menu,
 * saving, the clipboard and printing. ViewArchivedFileTest adds a host session with a work folder
 * and an archive written from ArchiveBytes. It views the selected row through
 * Voir_FichierArchExecute with a recording callback and checks the extracted copy, its removal
 * after viewing, the progress handler and the box for each failure.
 */
#include "DialogTestFixture.h"

#include "archiver/dialogs/Print.h"
#include "archiver/dialogs/ViewFile.h"
#include "common/GzipFixture.h"
#include "common/TempDir.h"
#include "components/NV_Button.h"
#include "engine/ArchiveFormat.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/ui/FindDialog.h"
#include "platform/ui/PictureLoader.h"
#include "platform/ui/RichText.h"
#include "platform/ui/Text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using platform::ModalResult;
using platform::MsgType;

namespace {

// The bytes of an archive, member by member; data is stored as given.
struct ArchiveBytes {
    ArchiveBytes() {
        // Starts with the archive header, so the first member's position equals the header's size.
        const TArchiveHeader header = MakeArchiveHeader("test");
        bytes.assign(reinterpret_cast<const char*>(header.Bytes.data()), header.Bytes.size());
    }
    // Records the member's offset before appending its entry record and then its stored bytes. The
    // packed size is the stored length, so each member's data ends where the next entry begins.
    ArchiveBytes& Add(const std::string& folder, const std::string& name,
                      const std::string& stored) {
        positions.push_back(static_cast<std::int64_t>(bytes.size()));
        TArchiveEntry e;
        e.SetName(name);
        e.SetPath(folder);
        e.SetPackedSize(static_cast<std::int32_t>(stored.size()));
        bytes.append(reinterpret_cast<const char*>(e.Bytes.data()), e.Bytes.size());
        bytes += stored;
        return *this;
    }
    std::string bytes;
    // Offset of each member's entry record, in Add order. Tests copy these into listing rows, or
    // point a row at the wrong one.
    std::vector<std::int64_t> positions;
};

std::string Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is a Qt image format name such as "PNG" or "JPEG"; the bytes stay in memory.
    image.save(&buffer, format);
    return bytes.toStdString();
}

QImage Picture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    // The top-left quarter is yellow and the rest dark green, so the bottom-right pixel checked
    // after the BMP save is dark green.
    QPainter(&image).fillRect(0, 0, w / 2, h / 2, Qt::yellow);
    return image;
}

std::string ReadFile(const std::string& path) {
    // Reads in binary mode; a missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Press(QWidget* target, int key) {
    // Only a key press is sent, with no release, and sendEvent delivers it synchronously to that
    // widget.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

} // namespace

class ViewFileTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Uses the platform's picture extensions; one test later narrows the list to show that the
        // list decides.
        settings.ImageExtensions = platform::ui::ImageExtensions();
        // Every save command of a viewer built here shares this one dialog record.
        settings.SaveDialog1 = &saveDialog;
    }

    std::unique_ptr<TFormView> View(const std::string& path) {
        auto view = std::make_unique<TFormView>(settings);
        // Setup loads the file, and any box it shows goes to the fixture's message log.
        view->Setup(path);
        return view;
    }

    TempFolder tmp;
    ViewerSettings settings;
    platform::ui::FileDialogRequest saveDialog;
};

TEST_F(ViewFileTest, ExtensionChoosesTextRichTextOrPicture) {
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 normal {\\b gras}\\par}";
    const std::string png = Encoded(Picture(30, 20), "PNG");
    // The table covers several cases. A picture case hides the text panel and shows Image1.
    // "lettre.RTF" and "lettre.doc" are read as rich text, so the extension's case is ignored and
    // .doc counts too. "faux.rtf" is not rich text and shows as written, and "code.txt" shows RTF
    // source as plain characters.
    const struct {
        const char* name;
        std::string content;
        bool picture;
        QString text; // shown text (text pane)
        bool boldRun; // read as rich text
    } cases[] = {
        {"notes.txt", "ligne un\nligne deux", false, "ligne un\nligne deux", false},
        {"table.csv", "a;b", false, "a;b", false},
        {"LISEZMOI", "sans extension", false, "sans extension", false},
        {"lettre.RTF", rtf, false, "normal gras\n", true},
        {"lettre.doc", rtf, false, "normal gras\n", true},
        {"faux.rtf", "pas du RTF", false, "pas du RTF", false},
        {"code.txt", rtf, false, QString::fromStdString(rtf), false},
        {"image.png", png, true, "", false},
        {"IMAGE.PNG", png, true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = View(tmp.write(c.name, c.content));
        EXPECT_EQ(view->windowTitle(), QString("Aperçu de [%1]").arg(c.name));
        EXPECT_EQ(view->ViewedFileName, c.name);
        EXPECT_EQ(view->ShowsPicture(), c.picture);
        EXPECT_EQ(view->Image1->isHidden(), !c.picture);
        EXPECT_EQ(view->PanelRich->isHidden(), c.picture);
        if (c.picture) {
            EXPECT_EQ(view->Picture.size(), QSize(30, 20));
            continue;
        }
        EXPECT_EQ(view->RichEditView->toPlainText(), c.text);
        bool bold = false;
        // Walks every fragment of every block to see whether the reader produced any bold run.
        for (QTextBlock b = view->RichEditView->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                bold |= it.fragment().charFormat().fontWeight() == QFont::Bold;
        EXPECT_EQ(bold, c.boldRun);
        EXPECT_EQ(view->RichEditView->lineWrapMode(), QTextEdit::WidgetWidth);
    }
    EXPECT_TRUE(messages.Boxes().empty());

    // Without the extension in the list, a picture file shows as text.
    settings.ImageExtensions = {".BMP"};
    EXPECT_FALSE(View(tmp.write("photo.png", png))->ShowsPicture());
}

TEST_F(ViewFileTest, UnreadablePictureAndMissingFileGiveTheirErrors) {
    const std::string damaged = tmp.write("abime.jpg", "octets qui ne sont pas une image");
    auto view = View(damaged);
    // An undecodable picture gives an error box, then falls back to showing its bytes as text.
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"Fichier image non compatible !"});
    EXPECT_EQ(messages.Boxes()[0].type, MsgType::Error);
    EXPECT_FALSE(view->ShowsPicture());
    EXPECT_TRUE(view->Image1->isHidden());
    EXPECT_FALSE(view->PanelRich->isHidden());
    EXPECT_EQ(view->RichEditView->toPlainText(), "octets qui ne sont pas une image");

    messages.Clear();
    const std::string missing = tmp / "absent.txt";
    view = View(missing);
    // The open error names the full path, and the pane stays empty.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Ne peut ouvrir le fichier : " + missing});
    EXPECT_TRUE(view->RichEditView->toPlainText().isEmpty());
}

TEST_F(ViewFileTest, PictureSizeFollowsItsOrientation) {
    const struct {
        int pw, ph, w, h;
        QSize shown;
    } cases[] = {
        {300, 200, 1000, 700, {300, 200}}, // fits: own size
        {2000, 1000, 1000, 700, {1000, 500}},
        {800, 1200, 1000, 600, {400, 600}},   // not wider than high: height fitted
        {1000, 900, 2000, 800, {2000, 1800}}, // landscape: full width, even taller than the space
        {600, 600, 500, 1000, {1000, 1000}},  // square counts as upright: height fitted
        {4, 3, 2, 100, {2, 2}},               // 1.5 rounds to the even 2
        {4, 1, 2, 100, {2, 0}},               // 0.5 rounds to the even 0
        {5, 6, 100, 4, {3, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FittedPictureSize(c.pw, c.ph, c.w, c.h), c.shown) << c.pw << "x" << c.ph;

    auto view = View(tmp.write("petit.png", Encoded(Picture(300, 200), "PNG")));
    view->resize(1000, 700);
    view->show();
    const QRect outer = view->frameGeometry();
    // The picture is centred across the frame's width and, vertically, in the frame's height less
    // this margin.
    const int margin = 21 + 5;
    EXPECT_EQ(view->Image1->size(), QSize(300, 200));
    EXPECT_EQ(view->Image1->pos(),
              QPoint((outer.width() - 300) / 2, (outer.height() - 200 - margin) / 2));
    EXPECT_EQ(view->Panel1->text(), " 300 / 200 pixels");
    // The close button is centred in Panel1, taking 75 as its width.
    EXPECT_EQ(view->ButtonClose->x(), (view->Panel1->width() - 75) / 2);
}

TEST_F(ViewFileTest, ClosingKeysCloseTheViewerFromAnyControl) {
    for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_F4}) {
        // A new viewer is needed per key because each closing key hides the one before.
        auto view = View(tmp.write("t.txt", "texte"));
        view->show();
        Press(view->RichEditView, key);
        EXPECT_FALSE(view->isVisible()) << key;
    }
    auto view = View(tmp.write("t.txt", "texte"));
    view->show();
    Press(view->RichEditView, Qt::Key_A);
    EXPECT_TRUE(view->isVisible());
}

TEST_F(ViewFileTest, FindRunsForwardFromTheSelectionWithoutWrapping) {
    // Case-insensitive hits for "un" are at 0 ("Un"), 8, 17 (the start of "unique") and 24.
    auto view = View(tmp.write("t.txt", "Un deux un trois unique un"));
    view->FindDialog1->SetFindText("un");
    const auto selection = [&] {
        const QTextCursor c = view->RichEditView->textCursor();
        return std::make_pair(c.selectionStart(), c.selectionEnd());
    };
    view->FindDialog1Find();
    EXPECT_EQ(selection(), std::make_pair(0, 2));
    view->FindDialog1Find();
    EXPECT_EQ(selection(), std::make_pair(8, 10));
    view->FindDialog1Find();
    EXPECT_EQ(selection(), std::make_pair(17, 19));
    view->FindDialog1Find();
    EXPECT_EQ(selection(), std::make_pair(24, 26));
    EXPECT_TRUE(messages.Boxes().empty());
    // Past the last hit, the selection stays on it and each further find shows the end box,
    // without wrapping to the top.
    for (int again = 0; again < 2; ++again) {
        view->FindDialog1Find();
        EXPECT_EQ(selection(), std::make_pair(24, 26));
    }
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>(2, "Vandrel a terminé la recherche du document"));

    // Match case and whole word go to the search; with no selection it starts at the top.
    view->RichEditView->moveCursor(QTextCursor::End);
    view->FindDialog1->CheckMatchCase->setChecked(true);
    view->FindDialog1->CheckWholeWord->setChecked(true);
    view->FindDialog1Find();
    EXPECT_EQ(selection(), std::make_pair(8, 10));
    view->FindDialog1Find();
    EXPECT_EQ(selection(), std::make_pair(24, 26));

    // The find command offers the selected text.
    view->Rechercherdutexte1Click();
    EXPECT_EQ(view->FindDialog1->EditFind->text(), "un");
    EXPECT_TRUE(view->FindDialog1->isVisible());
}

TEST_F(ViewFileTest, TextMenuFollowsSelectionAndWordWrap) {
    auto view = View(tmp.write("t.txt", "du texte"));
    // Opening the menu with no selection disables Copy. Word wrap starts on.
    view->PopupCopyRichPopup();
    EXPECT_FALSE(view->Copier->isEnabled());
    EXPECT_TRUE(view->RetourLigne1->isChecked());
    view->RetourLigne1Click();
    EXPECT_EQ(view->RichEditView->lineWrapMode(), QTextEdit::NoWrap);
    view->SelectAllClick();
    view->PopupCopyRichPopup();
    EXPECT_TRUE(view->Copier->isEnabled());
    EXPECT_FALSE(view->RetourLigne1->isChecked());
    // Copies the selected text as plain text.
    view->CopierClick();
    EXPECT_EQ(QApplication::clipboard()->text(), "du texte");
}

TEST_F(ViewFileTest, SavingOffersTheNameWithoutExtensionAndEachCommandsSettings) {
    const std::string png = Encoded(Picture(8, 6), "PNG");
    auto text = View(tmp.write("rapport.txt", "x"));
    auto picture = View(tmp.write("rapport.png", png));
    // Each answer cancels its dialog, so only the requests are recorded and nothing is written.
    files.Answer(std::nullopt);
    text->SaveRichEditAsClick();
    files.Answer(std::nullopt);
    picture->SaveJPGClick();
    files.Answer(std::nullopt);
    picture->SaveBMPClick();
    const struct {
        const char* title;
        const char* ext;
        const char* filter;
    } want[] = {
        {"Enregistrer le texte sous...", "txt",
         "Fichiers textes (*.txt);;Fichiers RTF (*.rtf);;Tous les fichiers (*)"},
        {"Enregistrer l'image en JPG", "jpg", "Fichiers JPEG (*.jpg)"},
        {"Enregistrer l'image en BMP", "bmp", "Fichiers BMP (*.bmp)"},
    };
    ASSERT_EQ(files.Requests().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto& r = files.Requests()[i];
        EXPECT_EQ(r.kind, platform::ui::FileDialogRequest::Kind::Save);
        // The offered name is the viewed file's base name, with no folder and no extension.
        EXPECT_EQ(r.fileName, "rapport");
        EXPECT_EQ(r.title, want[i].title);
        EXPECT_EQ(r.defaultExt, want[i].ext);
        EXPECT_EQ(r.filter, want[i].filter);
    }
    // The text save offers filter 1, the plain text entry.
    EXPECT_EQ(files.Requests()[0].filterIndex, 1);
    EXPECT_TRUE(messages.Boxes().empty());
}

// The selected filter decides between plain and rich text, not the name's extension.
TEST_F(ViewFileTest, SavedTextFormatFollowsTheSelectedFilter) {
    auto view = View(tmp.write("notes.txt", "un mot"));
    const struct {
        const char* name;
        int filter;
        bool rich;
    } cases[] = {
        {"a.rtf", 2, true},  {"b.txt", 2, true},  {"c", 2, true},
        {"d.rtf", 1, false}, {"e.rtf", 3, false}, {"f.txt", 0, false}, // 0: left as offered
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.Answer(tmp / c.name, c.filter);
        view->SaveRichEditAsClick();
        // Each request offers filter 1 again, whatever filter the save before it chose.
        EXPECT_EQ(files.Requests().back().filterIndex, 1);
        const std::string saved = ReadFile(tmp / c.name);
        EXPECT_EQ(saved.rfind("{\\rtf", 0) == 0, c.rich) << saved;
        if (!c.rich) {
            EXPECT_EQ(saved, "un mot");
        }
    }
}

// Through the real dialog: the RTF filter chosen and a name typed without extension give an
// RTF file named with ".rtf".
TEST_F(ViewFileTest, RtfFilterGivesItsExtensionToANameTypedWithout) {
    // With no service installed, the real Qt file dialog is shown.
    platform::ui::SetFileDialogService(nullptr);
    auto view = View(tmp.write("travail/notes.txt", "un mot"));
    fs::create_directory(tmp / "sortie");
    // Makes the dialog open in the sortie folder, so the typed bare name is saved there.
    saveDialog.initialDir = tmp / "sortie";
    bool acted = false;
    platform::ui::ActOnNextModal([&acted](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        auto* types = modal->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // If the dialog's expected children are missing, it is closed; acted then stays false and
        // the assertion below fails.
        if (!dialog || !types || !name) {
            modal->close();
            return;
        }
        // As the user does it: one step down the filter list, then the name typed over.
        QTest::keyClick(types, Qt::Key_Down);
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("rapport"));
        acted = true;
        dialog->accept();
    });
    view->SaveRichEditAsClick();
    ASSERT_TRUE(acted);
    // The chosen filter is stored back into the shared dialog record.
    EXPECT_EQ(saveDialog.filterIndex, 2);
    EXPECT_FALSE(fs::exists(tmp / "sortie/rapport.txt"));
    EXPECT_FALSE(fs::exists(tmp / "sortie/rapport"));
    const std::string saved = ReadFile(tmp / "sortie/rapport.rtf");
    EXPECT_EQ(saved.rfind("{\\rtf", 0), 0u) << saved;
    EXPECT_TRUE(messages.Boxes().empty());
}

// Block by block: text, block format and the character format of every fragment.
static void ExpectSameDocument(const QTextDocument& shown, const QTextDocument& expected) {
    ASSERT_EQ(shown.blockCount(), expected.blockCount());
    EXPECT_EQ(shown.toPlainText(), expected.toPlainText());
    for (QTextBlock a = shown.begin(), b = expected.begin(); a.isValid() && b.isValid();
         a = a.next(), b = b.next()) {
        SCOPED_TRACE(a.blockNumber());
        EXPECT_EQ(a.text(), b.text());
        EXPECT_EQ(a.blockFormat(), b.blockFormat());
        EXPECT_EQ(a.charFormat(), b.charFormat());
        auto fa = a.begin(), fb = b.begin();
        // Walks both fragment lists together; both must end at the same time, so the fragment
        // counts match.
        for (; !fa.atEnd() && !fb.atEnd(); ++fa, ++fb) {
            EXPECT_EQ(fa.fragment().text(), fb.fragment().text());
            EXPECT_EQ(fa.fragment().charFormat(), fb.fragment().charFormat());
        }
        EXPECT_TRUE(fa.atEnd() && fb.atEnd());
    }
}

TEST_F(ViewFileTest, TextShowsTheSameDocumentWithTheIndentOnEveryBlock) {
    // Gives six blocks. A CR LF, two lone LFs, a lone CR and a final CR LF each end a block, and
    // the final break leaves an empty last block.
    const std::string text = "ligne un\r\nligne deux\n\n\tcaf\xe9\rfin\r\n";
    auto view = View(tmp.write("notes.txt", text));
    const QTextDocument& shown = *view->RichEditView->document();
    EXPECT_EQ(shown.blockCount(), 6);
    for (QTextBlock b = shown.begin(); b.isValid(); b = b.next())
        EXPECT_EQ(b.blockFormat().textIndent(), 5) << b.blockNumber();

    // As the pane showed it when the indent was set over the text once it was in.
    TFormView before(settings);
    before.RichEditView->setPlainText(platform::ui::FromBytes(text));
    QTextCursor all(before.RichEditView->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat indent;
    indent.setTextIndent(5);
    all.mergeBlockFormat(indent);
    ExpectSameDocument(shown, *before.RichEditView->document());
    // After loading, the cursor is at the start and the document has no undo step, so the indent
    // is not something the user can undo.
    EXPECT_EQ(view->RichEditView->textCursor().position(), 0);
    EXPECT_FALSE(shown.isUndoAvailable());

    // Rich text keeps the formats its reader gives, without the indent.
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 un\\par {\\b deux}\\par}";
    auto rich = View(tmp.write("lettre.rtf", rtf));
    QTextDocument read;
    // The same default font as the viewer's pane, so the character formats compare equal.
    read.setDefaultFont(rich->RichEditView->document()->defaultFont());
    ASSERT_TRUE(platform::ui::ReadRtf(QByteArray::fromStdString(rtf), read));
    ExpectSameDocument(*rich->RichEditView->document(), read);
}

TEST_F(ViewFileTest, LongTextIsOnlyLaidOutWhereShown) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "ligne " + std::to_string(i) + " d'un long journal\n";
    auto view = View(tmp.write("journal.txt", text));
    const QTextDocument& doc = *view->RichEditView->document();
    // 20000 lines each ending in a newline, plus the empty block after the last one.
    ASSERT_EQ(doc.blockCount(), 20001);
    // A cursor carried to the end of the text and brought back, or a selection over all of
    // it, has the whole text laid out before the viewer shows anything.
    const auto laidOut = [&doc] { return doc.lastBlock().layout()->lineCount() > 0; };
    EXPECT_FALSE(laidOut());
    EXPECT_EQ(view->RichEditView->textCursor().position(), 0);
    EXPECT_FALSE(view->RichEditView->textCursor().hasSelection());
    // The rest is laid out as it is reached.
    view->resize(800, 600);
    view->show();
    QApplication::processEvents();
    // Showing the viewer lays out only what is visible, so the last block is still not laid out.
    EXPECT_FALSE(laidOut());
    view->RichEditView->moveCursor(QTextCursor::End);
    EXPECT_TRUE(laidOut());
    // The indent is present on blocks far down the text too.
    EXPECT_EQ(doc.lastBlock().previous().blockFormat().textIndent(), 5);
}

TEST_F(ViewFileTest, PlainTextSavedAsRtfWritesRichTextAndThePaneWorksOn) {
    auto view = View(tmp.write("notes.txt", "premier mot\nsecond mot"));
    const std::string target = tmp / "copie.rtf";
    // Filter 2 selects rich text, so the file starts with an RTF header even though the source is
    // plain text.
    files.Answer(target, 2);
    view->SaveRichEditAsClick();
    const std::string saved = ReadFile(target);
    ASSERT_EQ(saved.rfind("{\\rtf1", 0), 0u);
    QTextDocument back;
    ASSERT_TRUE(platform::ui::ReadRtf(QByteArray::fromStdString(saved), back));
    // Reading the RTF back gives the original text.
    EXPECT_EQ(back.toPlainText(), "premier mot\nsecond mot");

    view->FindDialog1->SetFindText("mot");
    view->FindDialog1Find();
    view->FindDialog1Find();
    EXPECT_EQ(view->RichEditView->textCursor().selectedText(), "mot");
    // The second "mot" starts at 19: "premier mot" is 11 characters, plus 1 for the line break and
    // 7 for "second ".
    EXPECT_EQ(view->RichEditView->textCursor().selectionStart(), 19);

    // Plain text otherwise; an existing file is only replaced after Yes.
    const std::string plain = tmp.write("copie.txt", "ancien");
    files.Answer(plain);
    // Cancel at the overwrite question keeps the old content.
    messages.Answer(ModalResult::Cancel);
    view->SaveRichEditAsClick();
    EXPECT_EQ(ReadFile(plain), "ancien");
    files.Answer(plain);
    messages.Answer(ModalResult::Yes);
    view->SaveRichEditAsClick();
    EXPECT_EQ(ReadFile(plain), "premier mot\nsecond mot");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(2, "Ecraser le fichier existant ?"));
}

TEST_F(ViewFileTest, PictureSavedAsJpegAndBitmap) {
    auto view = View(tmp.write("photo.png", Encoded(Picture(40, 30), "PNG")));
    ASSERT_TRUE(view->ShowsPicture());

    const std::string jpg = tmp / "photo.jpg";
    files.Answer(jpg);
    view->SaveJPGClick();
    // The JPEG is read back by format to show it is decodable at the original size.
    const QImage fromJpeg(QString::fromStdString(jpg), "JPEG");
    ASSERT_FALSE(fromJpeg.isNull());
    EXPECT_EQ(fromJpeg.size(), QSize(40, 30));

    const std::string bmp = tmp / "photo.bmp";
    files.Answer(bmp);
    view->SaveBMPClick();
    const std::string bmpBytes = ReadFile(bmp);
    ASSERT_GT(bmpBytes.size(), 30u);
    EXPECT_EQ(bmpBytes.substr(0, 2), "BM");
    // The BMP is written at 24 bits per pixel.
    EXPECT_EQ(static_cast<unsigned char>(bmpBytes[28]), 24); // bits per pixel
    const QImage fromBmp(QString::fromStdString(bmp), "BMP");
    // The bottom-right pixel keeps the picture's dark green.
    EXPECT_EQ(fromBmp.pixel(39, 29), QColor(Qt::darkGreen).rgb());

    // An existing file is kept unless the answer is Yes.
    files.Answer(jpg);
    messages.Answer(ModalResult::Cancel);
    // Shrinking the file to 3 bytes makes any rewrite visible in its size.
    std::filesystem::resize_file(jpg, 3);
    view->SaveJPGClick();
    EXPECT_EQ(fs::file_size(jpg), 3u);
    ASSERT_EQ(messages.Boxes().size(), 1u);
    EXPECT_EQ(messages.Boxes()[0].text,
              "Le fichier < photo.jpg > existe déjà,\rEcraser le fichier ?");
    EXPECT_EQ(messages.Boxes()[0].type, MsgType::Information);
    EXPECT_EQ(messages.Boxes()[0].buttons, platform::mbYes | platform::mbCancel);
}

TEST_F(ViewFileTest, PictureCopiedToTheClipboard) {
    auto view = View(tmp.write("photo.png", Encoded(Picture(12, 10), "PNG")));
    view->CopyImageClick();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(12, 10));
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"L'image a été copiée dans le presse papier"});
    // The confirmation uses the custom box type.
    EXPECT_EQ(messages.Boxes()[0].type, MsgType::Custom);
}

TEST_F(ViewFileTest, PrintingAsksFirstAndNamesTheJob) {
    auto view = View(tmp.write("rapport.txt", "à imprimer"));
    QString docName;
    const std::string pdf = tmp / "sortie.pdf";
    // The hook sees the prepared printer, records its job name, and sends output to a PDF file
    // instead of a device.
    view->PreparePrinter = [&](QPrinter& printer) {
        docName = printer.docName();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
    };
    // Cancel at the question prints nothing, so no PDF is made.
    messages.Answer(ModalResult::Cancel);
    view->Imprimer1Click();
    EXPECT_FALSE(fs::exists(pdf));
    messages.Answer(ModalResult::Yes);
    view->Imprimer1Click();
    // The job is named after the file's base name without its extension.
    EXPECT_EQ(docName, "rapport");
    EXPECT_GT(fs::file_size(pdf), 0u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(2, "Imprimer < rapport > ?"));
    EXPECT_EQ(messages.Boxes()[0].buttons, platform::mbYes | platform::mbCancel);
}

// The viewer prints where the listing prints: on a machine without a system printer, the
// listing's PDF file; a job that cannot start says so rather than nothing.
TEST_F(ViewFileTest, PrintingGoesWhereTheListingPrintsOrSaysWhyNot) {
    QPrinter& shared = ApplicationPrinter();
    const QString before = shared.outputFileName();
    const QPrinter::OutputFormat format = shared.outputFormat();
    // The printer is shared by the whole application, so its output settings are put back when the
    // test leaves, even when an assertion returns early.
    struct Restore {
        QPrinter& printer;
        QString name;
        QPrinter::OutputFormat format;
        ~Restore() {
            printer.setOutputFormat(format);
            printer.setOutputFileName(name);
        }
    } restore{shared, before, format};

    auto view = View(tmp.write("rapport.txt", "à imprimer"));
    const std::string pdf = tmp / "listing.pdf";
    shared.setOutputFormat(QPrinter::PdfFormat);
    shared.setOutputFileName(QString::fromStdString(pdf));
    messages.Answer(ModalResult::Yes);
    view->Imprimer1Click();
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(ReadWholeFile(pdf).substr(0, 5), "%PDF-");

    // A file that cannot be written: the viewer raises the error the error box shows.
    shared.setOutputFileName(QString::fromStdString(tmp / "absent/listing.pdf"));
    messages.Answer(ModalResult::Yes);
    try {
        view->Imprimer1Click();
        ADD_FAILURE() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_STREQ(e.what(), "Impossible de lancer l'impression");
    }
    EXPECT_FALSE(fs::exists(tmp / "absent"));
}

// Viewing members of an archive.
class ViewArchivedFileTest : public ViewFileTest {
protected:
    void SetUp() override {
        ViewFileTest::SetUp();
        fs::create_directories(tmp / "work");
        // The work folder is set with a trailing slash. A test later points it at a missing folder
        // to show the fallback to the system temporary folder.
        host.session.SetTempDir(tmp / "work/");
        host.session.SetArchiveFile(tmp / "backup.qmz");
        // Counts progress events; a step of 1 means any reported progress would reach the handler.
        host.gzip.OnProgress = [this](TGzip&) { ++progressEvents; };
        host.gzip.ProgressStep = 1;
    }

    // Writes the archive and one selected row for the member at `index`.
    void Archive(const ArchiveBytes& a, const std::string& folder, const std::string& name,
                 int index) {
        tmp.write("backup.qmz", a.bytes);
        TListingRow& row = host.listing.Add();
        row.Caption = name;
        row.Folder = folder;
        // A negative index leaves Position as the row was added; RowsFromDiskAndMissingArchives
        // uses this for a row not yet archived.
        if (index >= 0)
            row.Position = a.positions[index];
        row.SetSelected(true);
    }

    // Views the selected row and records what the viewer was given.
    void ViewSelected() {
        // Reads the file inside the callback, while the extracted copy still exists.
        Voir_FichierArchExecute(host, [this](const std::string& path) {
            shown.push_back(path);
            shownContent.push_back(ReadFile(path));
            progressDuringView = static_cast<bool>(host.gzip.OnProgress);
        });
    }

    std::vector<std::string> WorkFolderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp / "work"))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::vector<std::string> shown;
    std::vector<std::string> shownContent;
    int progressEvents = 0;
    bool progressDuringView = false;
};

TEST_F(ViewArchivedFileTest, TextMemberIsExtractedShownAndRemoved) {
    const std::string content(100000, 'z');
    // The wanted member is second, so extraction must seek to its own position rather than read
    // from the first entry.
    Archive(ArchiveBytes()
                .Add("/data/", "autre.txt", GzipOf("x"))
                .Add("/data/", "notes.txt", GzipOf(content)),
            "/data/", "notes.txt", 1);
    // A file of the member's name in the work folder is not the member's to replace.
    const std::string bystander = tmp.write("work/notes.txt", "à garder");

    ViewSelected();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(platform::ExtractFileName(shown[0]), "notes.txt");
    EXPECT_EQ(shown[0].rfind(host.session.TempDir(), 0), 0u);
    EXPECT_EQ(shownContent[0], content);
    EXPECT_TRUE(messages.Boxes().empty());

    EXPECT_FALSE(fs::exists(shown[0]));
    // The copy has the member's name, yet it is gone while the bystander of that name remains. The
    // copy was therefore placed below the work folder, not in it.
    EXPECT_EQ(WorkFolderEntries(), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(ReadFile(bystander), "à garder");
    // No progress event during the extraction; the handler is back afterwards.
    EXPECT_EQ(progressEvents, 0);
    ASSERT_TRUE(host.gzip.OnProgress);
}

TEST_F(ViewArchivedFileTest, MemberDataThatIsNotGzipIsShownUnchanged) {
    const std::string content = "des octets rangés tels quels";
    // Stored bytes that are not compressed are passed through as they are.
    Archive(ArchiveBytes().Add("/data/", "tel.txt", content), "/data/", "tel.txt", 0);

    ViewSelected();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shownContent[0], content);
    EXPECT_TRUE(messages.Boxes().empty());
    EXPECT_FALSE(fs::exists(shown[0]));
}

TEST_F(ViewArchivedFileTest, PngAndJpegMembersShowAsPictures) {
    const struct {
        const char* name;
        const char* format;
    } cases[] = {{"photo.png", "PNG"}, {"photo.jpg", "JPEG"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.listing.Clear();
        Archive(ArchiveBytes().Add("/img/", c.name, GzipOf(Encoded(Picture(64, 48), c.format))),
                "/img/", c.name, 0);
        bool picture = false;
        QSize size;
        QString caption;
        // Inspects the real viewer while it is modal, then closes it with Escape so the command
        // can continue.
        platform::ui::ActOnNextModal([&](QWidget* modal) {
            if (auto* view = qobject_cast<TFormView*>(modal)) {
                picture = view->ShowsPicture();
                size = view->Picture.size();
                caption = view->windowTitle();
                EXPECT_TRUE(view->isMaximized());
                Press(view, Qt::Key_Escape);
            }
        });
        Voir_FichierArchExecute(
            host, [this](const std::string& path) { ShowFileInViewer(path, settings); });
        EXPECT_TRUE(picture);
        EXPECT_EQ(size, QSize(64, 48));
        EXPECT_EQ(caption, QString("Aperçu de [%1]").arg(c.name));
        // The extracted picture is removed once the viewer closes.
        EXPECT_TRUE(WorkFolderEntries().empty());
    }
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(ViewArchivedFileTest, FailuresGiveTheirBoxAndNoViewer) {
    ArchiveBytes good;
    good.Add("/data/", "a.txt", GzipOf("a")).Add("/data/", "b.txt", GzipOf("b"));
    ArchiveBytes damaged;
    // Bytes that begin like compressed data but fail to decompress.
    damaged.Add("/data/", "abime.txt", "\x1f\x8b\x08\x00 ces octets ne se decompressent pas");
    ArchiveBytes unsafe;
    unsafe.Add("/data/", "..", GzipOf("evasion"));
    ArchiveBytes foreign = good;
    foreign.bytes[3] = 'X'; // signature no longer matches

    // The table covers the failures. A damaged member gives an error naming it. A row position
    // inside the header, at another member's entry, or past the end gives "not in the archive". A
    // changed signature byte gives a version error. The name ".." is refused.
    const struct {
        const char* what;
        const ArchiveBytes* archive;
        std::string name;
        std::string position; // "" takes the member's own
        MsgType type;
        std::string text;
    } cases[] = {
        {"damaged member", &damaged, "abime.txt", "", MsgType::Error,
         "Impossible de décompresser le fichier < abime.txt >"},
        {"position inside the header", &good, "a.txt", "19", MsgType::Information,
         "Le fichier < /data/a.txt > ne se trouve pas dans l'archive"},
        {"another member there", &good, "a.txt", std::to_string(good.positions[1]),
         MsgType::Information, "Le fichier < /data/a.txt > ne se trouve pas dans l'archive"},
        {"position past the end", &good, "a.txt", "999999", MsgType::Information,
         "Le fichier < /data/a.txt > ne se trouve pas dans l'archive"},
        {"signature", &foreign, "a.txt", "", MsgType::Error,
         "fichier non compatible avec cette version du programme"},
        {"unsafe name", &unsafe, "..", "", MsgType::Error,
         "Le nom du fichier < .. > n'est pas valide,\rce fichier n'est pas restauré."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages.Clear();
        host.listing.Clear();
        // Index 0 sets the member's own position, which the case's position then overrides when
        // one is given.
        Archive(*c.archive, "/data/", c.name, 0);
        if (!c.position.empty())
            host.listing.Row(0).Position = std::stoll(c.position);
        ViewSelected();
        EXPECT_TRUE(shown.empty());
        ASSERT_EQ(messages.Boxes().size(), 1u);
        EXPECT_EQ(messages.Boxes()[0].type, c.type);
        EXPECT_EQ(messages.Boxes()[0].text, c.text);
        EXPECT_TRUE(WorkFolderEntries().empty());
        // The progress handler is restored on every failure path.
        EXPECT_TRUE(host.gzip.OnProgress);
    }
}

TEST_F(ViewArchivedFileTest, RowsFromDiskAndMissingArchives) {
    // A row not yet archived shows the file on disk and leaves it there.
    const std::string onDisk = tmp.write("docs/lettre.txt", "sur le disque");
    // A row with no position is read from its folder on disk, and that file is shown in place and
    // left there.
    Archive(ArchiveBytes(), tmp / "docs/", "lettre.txt", -1);
    ViewSelected();
    EXPECT_EQ(shown, std::vector<std::string>{onDisk});
    EXPECT_TRUE(fs::exists(onDisk));

    // Nothing, and no message: no selection, a vanished file, an archive that is gone.
    shown.clear();
    // With no row selected, nothing is shown.
    host.listing.Row(0).SetSelected(false);
    ViewSelected();
    host.listing.Row(0).SetSelected(true);
    // A selected row whose file has vanished shows nothing and no box.
    fs::remove(onDisk);
    ViewSelected();
    // A pipe put under the name is not shown (this recorder never opens what it is given).
    ASSERT_EQ(::mkfifo(onDisk.c_str(), 0644), 0);
    // A pipe under the file's name is not handed to the viewer; shown stays empty, as checked
    // below.
    Voir_FichierArchExecute(host, [this](const std::string& path) { shown.push_back(path); });
    fs::remove(onDisk);
    Archive(ArchiveBytes().Add("/data/", "a.txt", GzipOf("a")), "/data/", "a.txt", 0);
    host.listing.Row(0).SetSelected(false);
    // The new archive row is deselected and the archive file removed, so there is nothing to view.
    fs::remove(host.session.ArchiveFile());
    ViewSelected();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(messages.Boxes().empty());

    // A work folder that has vanished falls back to the system's temporary folder.
    tmp.write("backup.qmz", ArchiveBytes().Add("/data/", "a.txt", GzipOf("a")).bytes);
    // The work folder no longer exists, so the command switches the session to the system
    // temporary folder and extracts there.
    host.session.SetTempDir(tmp / "gone/");
    ViewSelected();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(host.session.TempDir(), tmp / "gone/");
    EXPECT_EQ(shown[0].rfind(host.session.TempDir(), 0), 0u);
    EXPECT_EQ(shownContent.back(), "a");
    // The folder made for the copy is removed along with the copy.
    EXPECT_FALSE(fs::exists(fs::path(shown[0]).parent_path()));
}
