/*
 * Drives the dialog that deletes saved .wnx lists. Each test writes files into a temporary program
 * folder, shows TFormDellSelect without a modal loop, and checks the list rows, the preview memo,
 * the delete button and the files left on disk. Error boxes raised by the dialog are collected in
 * errors. Confirmation answers come from the scripted message service in DialogTest, whose
 * TearDown fails if any scripted answer is left unused. The last test instead goes through
 * DellScriptExecute and acts on the form once it comes up modally.
 */
#include "DialogTestFixture.h"

#include "archiver/dialogs/DellSelect.h"
#include "common/TempDir.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/Text.h"

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Collects the row captions in display order, so one expectation checks both the contents and the
// sort.
QStringList rowsOf(const TFormDellSelect& form) {
    QStringList rows;
    for (int i = 0; i < form.ListFile->count(); ++i)
        rows << form.ListFile->item(i)->text();
    return rows;
}

// Gives the indices of the selected rows in ascending order, used to check that the first row
// alone is chosen.
QList<int> selectedRows(const TFormDellSelect& form) {
    QList<int> rows;
    for (int i = 0; i < form.ListFile->count(); ++i)
        if (form.ListFile->item(i)->isSelected())
            rows << i;
    return rows;
}

// The only confirmation text expected before anything is deleted.
const char* const kConfirm = "Supprimer le(s) fichier(s) sélectionné(s) ?";

} // namespace

class DellSelectTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Catches error boxes into errors so tests can compare exact texts; the lambda captures
        // this, so TearDown must reset the handler before the fixture is destroyed.
        platform::ui::SetErrorBoxHandler([this](const QString& text) { errors << text; });
    }
    void TearDown() override {
        platform::ui::SetErrorBoxHandler({});
        DialogTest::TearDown();
    }

    // A few lists in folder (below root), with one of each odd kind.
    static void WriteLists(const TempFolder& root, const std::string& folder) {
        // Covers a lower-case and an upper-case first letter, a non-ASCII name, an upper-case
        // extension, a hidden dot file, a .txt file that must not be listed, and a folder whose
        // name ends in .wnx, which is listed.
        root.write(folder + "beta.wnx", "/home/u/b.txt\r\n");
        root.write(folder + "Alpha.wnx", "/home/u/docs/*.*\r\n/home/u/a.txt\r\n");
        root.write(folder + "\xc3\xa9lan.wnx", "/home/u/e.txt\r\n");
        root.write(folder + "Delta.WNX", "/home/u/d.txt\r\n");
        root.write(folder + ".cachee.wnx", "/home/u/.c\r\n");
        root.write(folder + "notes.txt", "pas une liste");
        std::filesystem::create_directories(root.path() + folder + "dossier.wnx");
    }

    // Shows the dialog as the program does, without a modal loop.
    std::unique_ptr<TFormDellSelect> Shown(const TempFolder* root = nullptr) {
        // Defaults to the fixture's exe folder; the form resolves the Script subfolder itself.
        auto form = std::make_unique<TFormDellSelect>((root ? *root : exe).path());
        form->show();
        return form;
    }

    TempFolder exe;
    QStringList errors;
};

TEST_F(DellSelectTest, ListsTheSavedListsSortedIgnoringCase) {
    // Without a "Script" folder the program folder itself holds the lists.
    for (const std::string folder : {"Script/", ""}) {
        SCOPED_TRACE(folder);
        TempFolder root;
        WriteLists(root, folder);
        auto form = Shown(&root);
        // ListsFolder is the root with folder appended: root/Script/ when that folder exists, the
        // root itself otherwise.
        EXPECT_EQ(form->ListsFolder(), root.path() + folder);
        // Case is ignored, so Alpha comes before beta and Delta before dossier. The extension
        // match ignores case too, so Delta.WNX is kept while notes.txt is left out.
        EXPECT_EQ(rowsOf(*form), (QStringList{".cachee.wnx", "Alpha.wnx", "beta.wnx", "Delta.WNX",
                                              "dossier.wnx", QStringLiteral("élan.wnx")}));
        // The first row is chosen and previewed, line by line.
        EXPECT_EQ(selectedRows(*form), QList<int>{0});
        // .cachee.wnx sorts first, so its one line is previewed without its trailing CR LF.
        EXPECT_EQ(form->MemoFile->toPlainText(), QStringLiteral("/home/u/.c"));
        EXPECT_TRUE(form->ButtonDell->isEnabled());
    }
}

TEST_F(DellSelectTest, PreviewShowsTheCurrentListAndKeepsItForAFolder) {
    // Mixes a lone CR, a lone LF and a CR LF, and ends with no break; each kind becomes one line
    // break in the memo.
    exe.write("Script/a.wnx", "un\rdeux\ntrois\r\nquatre");
    exe.write("Script/b.wnx", "caf\xe9\r\n"); // written in the Windows code page
    std::filesystem::create_directories(exe.path() + "Script/c.wnx");
    // If the dialog opened this pipe for reading in the usual blocking way, the test would hang
    // waiting for a writer.
    ASSERT_EQ(::mkfifo((exe.path() + "Script/d.wnx").c_str(), 0600), 0);
    auto form = Shown();
    EXPECT_EQ(form->MemoFile->toPlainText(), QStringLiteral("un\ndeux\ntrois\nquatre"));

    form->ListFile->setCurrentRow(1);
    // The non-UTF-8 byte in b.wnx is shown as é rather than rejected, and the final CR LF is
    // dropped.
    EXPECT_EQ(form->MemoFile->toPlainText(), QStringLiteral("café"));

    // A folder named like a list has nothing to show: the preview stays.
    // Nor has a pipe, which nobody writes to.
    for (const int row : {2, 3}) {
        form->ListFile->setCurrentRow(row);
        EXPECT_EQ(form->MemoFile->toPlainText(), QStringLiteral("café"));
    }

    form->ListFile->clearSelection();
    // With no row selected, the delete button is disabled.
    EXPECT_FALSE(form->ButtonDell->isEnabled());
    // Neither the folder nor the pipe raised an error box.
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(DellSelectTest, UnreadableListShowsTheOpenErrorAndKeepsThePreview) {
    // Root ignores the permission bits set below, so the open would succeed.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    exe.write("Script/a.wnx", "lisible");
    const std::string locked = exe.write("Script/b.wnx", "secret");
    // perms::none clears every permission bit, so opening fails for the owner as well.
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    auto form = Shown();
    form->ListFile->setCurrentRow(1);
    // The failed open leaves row 0's preview and raises exactly one box naming the full path.
    EXPECT_EQ(form->MemoFile->toPlainText(), QStringLiteral("lisible"));
    EXPECT_EQ(errors,
              QStringList{QString::fromStdString("Impossible d'ouvrir le fichier " + locked)});
}

// The memo holds so many characters, each line break counted as its CR LF; a longer list
// gives the memo's error and the preview keeps what it showed. A list far beyond it is not
// read to find that out.
TEST_F(DellSelectTest, PreviewKeepsToTheMemosCapacity) {
    constexpr int kCapacity = TFormDellSelect::MemoCapacity;
    // Lines of 8 characters and a CR LF: 10 characters each.
    const auto crLfLines = [](int characters) {
        std::string text;
        while (static_cast<int>(text.size()) + 10 <= characters)
            text += "/a/b.txt\r\n";
        return text + std::string(static_cast<std::size_t>(characters) - text.size(), 'x');
    };
    std::string lfLines; // 10 bytes a line, 11 characters in the memo
    // With n lines of 10 bytes, the file fits by size, but counting each LF as CR LF gives 11n
    // characters. For a capacity of 1000, that is 100 lines, 1000 bytes and 1100 characters, so
    // the file is over.
    while (lfLines.size() + 10 <= static_cast<std::size_t>(kCapacity))
        lfLines += "/a/bc.txt\n";
    std::string accents; // two bytes of UTF-8 for each character
    // Capacity/2 + 1000 characters take capacity + 2000 bytes, so this file is shown only if the
    // limit is judged in characters, not bytes.
    for (int i = 0; i < kCapacity / 2 + 1000; ++i)
        accents += "\xc3\xa9";
    const struct {
        const char* name;
        std::string content;
        bool shown;
    } cases[] = {
        {"1-full.wnx", crLfLines(kCapacity), true},
        {"2-one-more.wnx", crLfLines(kCapacity + 1), false},
        {"3-lone-line-feeds.wnx", lfLines, false},
        {"4-accents.wnx", accents, true},
    };
    // These check the premises of cases 3 and 4: the LF file fits in bytes, while the accent file
    // exceeds them.
    ASSERT_LE(lfLines.size(), static_cast<std::size_t>(kCapacity));
    ASSERT_GT(accents.size(), static_cast<std::size_t>(kCapacity));
    // The 0- prefix makes this row 0, a known preview to fall back on; the cases become rows 1 to
    // 4 and the huge file row 5.
    exe.write("Script/0-avant.wnx", "avant");
    for (const auto& c : cases)
        exe.write(std::string("Script/") + c.name, c.content);
    // Sparse: eight gigabytes that take no room on the disk.
    const std::string huge = exe.write("Script/5-huge.wnx", "");
    std::filesystem::resize_file(huge, std::int64_t{8} << 30);

    auto form = Shown();
    const QString before = QStringLiteral("avant");
    ASSERT_EQ(form->MemoFile->toPlainText(), before);
    const QStringList tooLarge{QStringLiteral("Le texte dépasse la capacité du mémo")};
    for (int row = 1; row <= 4; ++row) {
        const auto& c = cases[row - 1];
        SCOPED_TRACE(c.name);
        // Returning to row 0 puts avant back before each case, so a rejected file shows as the
        // memo still holding it.
        form->ListFile->setCurrentRow(0);
        errors.clear();
        form->ListFile->setCurrentRow(row);
        if (c.shown) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
            EXPECT_EQ(form->MemoFile->toPlainText(),
                      platform::ui::FromBytes(c.content).replace(QStringLiteral("\r\n"), "\n"));
        } else {
            EXPECT_EQ(errors, tooLarge);
            EXPECT_EQ(form->MemoFile->toPlainText(), before);
        }
    }
    form->ListFile->setCurrentRow(0);
    errors.clear();
    form->ListFile->setCurrentRow(5);
    // The huge file gives the same single error and leaves the memo as it was.
    EXPECT_EQ(errors, tooLarge);
    EXPECT_EQ(form->MemoFile->toPlainText(), before);
}

TEST_F(DellSelectTest, DeletesTheSelectedListsAfterOneConfirmation) {
    WriteLists(exe, "Script/");
    auto form = Shown();
    // .cachee.wnx, beta.wnx and the folder dossier.wnx
    form->ListFile->clearSelection();
    for (int row : {0, 2, 4})
        form->ListFile->item(row)->setSelected(true);
    // The current row moves to the folder without touching the selection, so deletion follows the
    // selected set, not the current row.
    form->ListFile->setCurrentRow(4, QItemSelectionModel::NoUpdate);
    messages.Answer(platform::ModalResult::Yes);

    form->ButtonDellClick();

    ASSERT_EQ(messages.Boxes().size(), 1u);
    EXPECT_EQ(messages.Boxes()[0].text, kConfirm);
    EXPECT_EQ(messages.Boxes()[0].type, platform::MsgType::Confirmation);
    EXPECT_EQ(messages.Boxes()[0].buttons, unsigned(platform::mbYes | platform::mbCancel));
    // The folder's row leaves the list even though the folder itself stays on disk.
    EXPECT_EQ(rowsOf(*form), (QStringList{"Alpha.wnx", "Delta.WNX", QStringLiteral("élan.wnx")}));
    const std::string scripts = exe.path() + "Script/";
    EXPECT_FALSE(std::filesystem::exists(scripts + ".cachee.wnx"));
    EXPECT_FALSE(std::filesystem::exists(scripts + "beta.wnx"));
    EXPECT_TRUE(std::filesystem::is_directory(scripts + "dossier.wnx"));
    EXPECT_TRUE(std::filesystem::exists(scripts + "Alpha.wnx"));
    // The first remaining row alone is chosen, and shown.
    EXPECT_EQ(selectedRows(*form), QList<int>{0});
    // Alpha.wnx's two lines become the preview.
    EXPECT_EQ(form->MemoFile->toPlainText(), QStringLiteral("/home/u/docs/*.*\n/home/u/a.txt"));
}

TEST_F(DellSelectTest, CancelDeletesNothing) {
    WriteLists(exe, "Script/");
    auto form = Shown();
    // Selects all six rows; Cancel then keeps every row and file.
    form->ListFile->selectAll();
    messages.Answer(platform::ModalResult::Cancel);
    form->ButtonDellClick();
    EXPECT_EQ(messages.Boxes().size(), 1u);
    EXPECT_EQ(form->ListFile->count(), 6);
    EXPECT_TRUE(std::filesystem::exists(exe.path() + "Script/beta.wnx"));
}

TEST_F(DellSelectTest, EmptyFolderAndLastRowDeleted) {
    std::filesystem::create_directories(exe.path() + "Script");
    auto empty = Shown();
    EXPECT_EQ(empty->ListFile->count(), 0);
    EXPECT_TRUE(empty->MemoFile->toPlainText().isEmpty());
    // In an empty folder the button stays enabled, but clicking it asks nothing, so no answer is
    // scripted.
    EXPECT_TRUE(empty->ButtonDell->isEnabled());
    empty->ButtonDellClick(); // nothing chosen: no question
    EXPECT_TRUE(messages.Boxes().empty());
    // The form is closed before a second one reads the same folder.
    empty->close();

    exe.write("Script/seule.wnx", "x");
    auto form = Shown();
    messages.Answer(platform::ModalResult::Yes);
    form->ButtonDellClick();
    // Once the last row is deleted, the memo is emptied and the button stays enabled.
    EXPECT_EQ(form->ListFile->count(), 0);
    EXPECT_TRUE(form->MemoFile->toPlainText().isEmpty());
    EXPECT_TRUE(form->ButtonDell->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(exe.path() + "Script/seule.wnx"));
}

TEST_F(DellSelectTest, RowsAreDrawnGreyWhenChosenWithThePictureInFront) {
    exe.write("Script/a.wnx", "x");
    QPixmap red(16, 16);
    red.fill(Qt::red);
    // The icon passed in is the picture drawn at the front of each row.
    TFormDellSelect form(exe.path(), QIcon(red));
    for (const bool selected : {true, false}) {
        // The image is one row tall and filled green first, so any pixel the painter skips would
        // show.
        QImage image(200, TFormDellSelect::RowHeight, QImage::Format_RGB32);
        image.fill(Qt::green);
        {
            QPainter painter(&image);
            // Paints row 0 over the whole image, as the list's draw callback would.
            form.ListFileDrawItem(painter, 0, image.rect(), selected);
        }
        // The background is C0C0C0 grey when selected and white otherwise, both at the far right
        // and at x=1, so the fill spans the row.
        EXPECT_EQ(image.pixelColor(199, 8),
                  selected ? QColor(0xC0, 0xC0, 0xC0) : QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(1, 8), image.pixelColor(199, 8));
        // The 16x16 icon covers x 2..17 and y 0..15; the corners (2,0) and (17,15) are checked,
        // and x=18 lies past it.
        EXPECT_EQ(image.pixelColor(2, 0), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(17, 15), QColor(Qt::red));
        EXPECT_NE(image.pixelColor(18, 8), QColor(Qt::red));
    }
}

TEST_F(DellSelectTest, TheCommandShowsTheDialogModallyUntilClosed) {
    exe.write("Script/a.wnx", "x");
    exe.write("Script/b.wnx", "y");
    QString caption;
    QStringList rows;
    // Runs when the next modal window opens inside DellScriptExecute. It records the caption and
    // rows, clicks delete (the first row, a.wnx, is the selected one) and then closes the form,
    // which ends the modal loop.
    platform::ui::ActOnNextModal([&](QWidget* modal) {
        auto* form = qobject_cast<TFormDellSelect*>(modal);
        if (!form) {
            ADD_FAILURE() << "another window came up";
            modal->close();
            return;
        }
        caption = form->windowTitle();
        rows = rowsOf(*form);
        form->ButtonDell->click();
        form->ButtonClose->click();
    });
    messages.Answer(platform::ModalResult::Yes);

    // Returns only after the action closes the form.
    DellScriptExecute(exe.path());

    EXPECT_EQ(caption, QStringLiteral("Supprimer des scripts enregistrés"));
    EXPECT_EQ(rows, (QStringList{"a.wnx", "b.wnx"}));
    EXPECT_FALSE(std::filesystem::exists(exe.path() + "Script/a.wnx"));
    EXPECT_TRUE(std::filesystem::exists(exe.path() + "Script/b.wnx"));
}
