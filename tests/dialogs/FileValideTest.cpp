/*
 * Checks the rename dialog shown for a file name that cannot be kept, both its live rule and the
 * whole AskValidFileName round trip. The first test feeds texts straight to EditFileChange and
 * reads the byte count in LabelName and the state of ButtonRenamme. The fixture tests arm AtDialog
 * before calling Ask, because the dialog is modal and Ask returns only once the armed callback has
 * closed it. Ask gives the dialog a rename that goes through ShellRenameFile on the fixture's
 * host, and its result is the new path or an empty string, with any refusal recorded in messages.
 */
#include "DialogTestFixture.h"

#include "archiver/dialogs/FileValide.h"
#include "common/TempDir.h"
#include "engine/UtilFile.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace {

// Concatenates piece the given number of times; with times at zero or below the result is empty.
std::string repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// The size is passed explicitly so an embedded NUL, as in the "a\0b" case, reaches the QString
// instead of ending it.
QString fromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

const std::string kE = "\xc3\xa9";        // é, two bytes
const std::string kEuro = "\xe2\x82\xac"; // €, three bytes
// Four bytes, two UTF-16 units each; the two share their first unit.
const std::string kSmile = "\xf0\x9f\x98\x80";
const std::string kGrin = "\xf0\x9f\x98\x81";

} // namespace

TEST(FileValideChangeRule, CountsBytesAndRefusesWhatNoNameCanBe) {
    struct Case {
        std::string text;
        std::size_t bytes;
        bool enabled;
    };
    // The limit is 100 bytes, not 100 characters: 50 two-byte characters make exactly 100 and
    // pass, 33 three-byte ones plus "a" make 100 and pass, while 34 make 102 and fail. Blanks
    // count and are not trimmed, so 101 blanks fail. A slash, "." and ".." and a NUL are refused
    // whatever their length, but "..." and " .." are ordinary names, and the empty text leaves the
    // button enabled.
    const Case cases[] = {
        {repeat("a", 100), 100, true},
        {repeat("a", 101), 101, false},
        {repeat(kE, 50), 100, true},
        {repeat(kE, 50) + "a", 101, false},
        {repeat(kEuro, 33) + "a", 100, true},
        {repeat(kEuro, 34), 102, false},
        {"  court.txt  ", 13, true},
        {repeat(" ", 101), 101, false},
        {"", 0, true},
        {"sous/dossier.txt", 16, false},
        {".", 1, false},
        {"..", 2, false},
        {"...", 3, true},
        {" ..", 3, true},
        {std::string("a\0b", 3), 3, false},
        // The next text changes only the second unit of the last character.
        {repeat(kSmile, 25), 100, true},
        {repeat(kSmile, 24) + kGrin, 100, true},
        {repeat(kSmile, 24) + kGrin + "a", 101, false},
    };
    // One form serves every case; each case calls EditFileChange itself after setText and then
    // reads the label and button it set.
    TFormFileValide form;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        form.EditFile->setText(fromUtf8(c.text));
        form.EditFileChange();
        EXPECT_EQ(form.LabelName->text().toStdString(),
                  "Nom du fichier  ( " + std::to_string(c.bytes) + " caractères )");
        EXPECT_EQ(form.ButtonRenamme->isEnabled(), c.enabled);
    }
}

class AskValidFileNameTest : public DialogTest {
protected:
    // Drives the rename dialog once it is up.
    static void AtDialog(std::function<void(TFormFileValide&)> act) {
        // Registers the callback for the next modal widget; any other window is a failure, and if
        // it is a dialog it is rejected so that its modal loop ends and the test does not block.
        platform::ui::ActOnNextModal([act](QWidget* modal) {
            auto* form = qobject_cast<TFormFileValide*>(modal);
            if (!form) {
                ADD_FAILURE() << "another window came up";
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                return;
            }
            act(*form);
        });
    }

    static void TypeAndRename(const std::string& name) {
        AtDialog([name](TFormFileValide& form) {
            form.EditFile->setText(fromUtf8(name));
            form.ButtonRenamme->click();
            // A dialog still visible after the click would keep Ask waiting, so it is rejected
            // after the failure is recorded.
            if (form.isVisible()) {
                ADD_FAILURE() << "\"&Renommer\" did not close the dialog";
                form.reject();
            }
        });
    }

    // The command as the main window gives it: the host's rename, its refusal among the boxes.
    std::string Ask(const std::string& path) {
        // Returns the new full path after a rename, or an empty string when the dialog ends
        // without one.
        return AskValidFileName(
            [this](const std::string& oldName, const std::string& newName) {
                return ShellRenameFile(host, oldName, newName);
            },
            path);
    }

    TempFolder dir;
    // Over the 100-byte limit, so the dialog opens on it with rename disabled.
    const std::string longName = repeat(kE, 60) + ".txt"; // 124 bytes, 64 characters
};

TEST_F(AskValidFileNameTest, OpensOnTheNameWithRenameDisabled) {
    const std::string path = dir.write(longName, "contenu");
    QString caption, shown, label;
    bool renameEnabled = true;
    QSize size;
    // The values are read while the dialog is up; Ignore then closes it, and the checks run after
    // Ask has returned.
    AtDialog([&](TFormFileValide& form) {
        caption = form.windowTitle();
        shown = form.EditFile->text();
        label = form.LabelName->text();
        renameEnabled = form.ButtonRenamme->isEnabled();
        size = form.size();
        form.ButtonIgnore->click();
    });

    // Ignore makes Ask return an empty string; the file stays where it was and no box is shown.
    EXPECT_EQ(Ask(path), "");
    EXPECT_EQ(caption, QStringLiteral("Nom de fichier invalide"));
    EXPECT_EQ(shown, fromUtf8(longName));
    EXPECT_EQ(label, QStringLiteral("Nom du fichier  ( 124 caractères )"));
    EXPECT_FALSE(renameEnabled);
    EXPECT_EQ(size, QSize(475, 106));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(AskValidFileNameTest, RenamesOnDiskAndReturnsTheNewPath) {
    struct Case {
        std::string typed;
    };
    const Case cases[] = {
        {"court.txt"},
        {"  espaces gardés.txt "}, // blanks around the name stay in it
        {repeat(kE, 50)},          // exactly 100 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case writes the long name anew and removes its result at the end, so every case
        // starts from the same single file.
        const std::string old = dir.write(longName, "contenu");
        TypeAndRename(c.typed);
        const std::string result = Ask(old);
        // The typed text is appended as is to the folder path, blanks included; the third case
        // lands exactly on the 100-byte limit.
        EXPECT_EQ(result, dir.path() + c.typed);
        EXPECT_FALSE(std::filesystem::exists(old));
        EXPECT_EQ(ReadWholeFile(dir.path() + c.typed), "contenu");
        std::filesystem::remove(dir.path() + c.typed);
    }
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(AskValidFileNameTest, LeavesTheFileAsItIsWhenNoNameIsGiven) {
    struct Case {
        const char* what;
        std::function<void(TFormFileValide&)> act;
    };
    // Ignore, the close box and a name of blanks alone all end in an empty result; the blanks and
    // tab are four bytes, so the button is usable, yet the name counts as none.
    const Case cases[] = {
        {"ignore", [](TFormFileValide& f) { f.ButtonIgnore->click(); }},
        {"close box", [](TFormFileValide& f) { f.close(); }},
        {"blanks only",
         [](TFormFileValide& f) {
             f.EditFile->setText(QStringLiteral(" \t  "));
             f.ButtonRenamme->click();
         }},
    };
    const std::string old = dir.write(longName, "contenu");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AtDialog(c.act);
        EXPECT_EQ(Ask(old), "");
        EXPECT_EQ(ReadWholeFile(old), "contenu");
    }
    // Exactly one entry after all three cases: nothing was renamed or created beside the original.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(AskValidFileNameTest, NeverReplacesAnExistingFile) {
    const std::string old = dir.write(longName, "long");
    const std::string taken = dir.write("court.txt", "déjà là");
    TypeAndRename("court.txt");

    // The typed name passes the length rule, so the refusal comes from the existing target: Ask
    // returns empty, both files keep their contents, and exactly one error box is shown.
    EXPECT_EQ(Ask(old), "");
    EXPECT_EQ(ReadWholeFile(old), "long");
    EXPECT_EQ(ReadWholeFile(taken), "déjà là");
    ASSERT_EQ(messages.Boxes().size(), 1u);
    EXPECT_EQ(messages.Boxes()[0].type, platform::MsgType::Error);
}

TEST_F(AskValidFileNameTest, AMissingFileEndsInNothing) {
    TypeAndRename("court.txt");
    // The old file was never written, so the rename fails with one box and no court.txt appears.
    EXPECT_EQ(Ask(dir.path() + longName), "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "court.txt"));
    EXPECT_EQ(messages.Boxes().size(), 1u);
}

TEST_F(AskValidFileNameTest, KeepsTheBytesOfANameThatIsNoUtf8WhereTheyWereNotEdited) {
    // A Latin-1 name of 102 bytes: "été-", 94 "a", ".txt".
    const std::string latin = "\xe9t\xe9-" + std::string(94, 'a') + ".txt";
    // Sends n Backspace presses, each removing one character before the cursor.
    const auto backspaces = [](QLineEdit* e, int n) {
        for (int i = 0; i < n; ++i)
            QTest::keyClick(e, Qt::Key_Backspace);
    };
    struct Case {
        const char* what;
        std::function<void(QLineEdit*)> edit;
        std::string renamed;
    };
    // Each expected name is the bytes of the edited text: the unedited Latin-1 prefix kept byte
    // for byte and anything typed added as UTF-8. The first case removes "aa.txt" and types ".txt"
    // back, leaving 4 + 92 + 4 = 100 bytes.
    const Case cases[] = {
        {"typed at the end",
         [&](QLineEdit* e) {
             QTest::keyClick(e, Qt::Key_End);
             backspaces(e, 6);
             QTest::keyClicks(e, QStringLiteral(".txt"));
         },
         "\xe9t\xe9-" + std::string(92, 'a') + ".txt"},
        {"deletion undone",
         [&](QLineEdit* e) {
             // Deleting the first character and undoing it must give back its original byte, so
             // the result matches the first case exactly.
             QTest::keyClick(e, Qt::Key_Home);
             QTest::keyClick(e, Qt::Key_Delete);
             QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
             QTest::keyClick(e, Qt::Key_End);
             backspaces(e, 6);
             QTest::keyClicks(e, QStringLiteral(".txt"));
         },
         "\xe9t\xe9-" + std::string(92, 'a') + ".txt"},
        {"edited at both ends",
         [&](QLineEdit* e) {
             // Removing the first character and ".txt", then typing "txt", gives 3 + 94 + 3 = 100
             // bytes.
             QTest::keyClick(e, Qt::Key_Home);
             QTest::keyClick(e, Qt::Key_Delete);
             QTest::keyClick(e, Qt::Key_End);
             backspaces(e, 4);
             QTest::keyClicks(e, QStringLiteral("txt"));
         },
         "t\xe9-" + std::string(94, 'a') + "txt"},
        // What is typed is stored as UTF-8, beside the bytes that stay.
        {"accent typed",
         [&](QLineEdit* e) {
             QTest::keyClick(e, Qt::Key_End);
             // Seven backspaces drop ".txt" and three a's; the typed accent then takes two bytes,
             // so the name is 4 + 91 + 2 + 2 = 99 bytes.
             backspaces(e, 7);
             QTest::sendKeyEvent(QTest::Click, e, Qt::Key_Eacute, QStringLiteral("é"),
                                 Qt::NoModifier);
             QTest::keyClicks(e, QStringLiteral(".t"));
         },
         "\xe9t\xe9-" + std::string(91, 'a') + kE + ".t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string old = dir.write(latin, "contenu");
        QString shown, before, after;
        AtDialog([&](TFormFileValide& form) {
            shown = form.EditFile->text();
            before = form.LabelName->text();
            c.edit(form.EditFile);
            after = form.LabelName->text();
            form.ButtonRenamme->click();
            if (form.isVisible())
                form.reject();
        });
        EXPECT_EQ(Ask(old), dir.path() + c.renamed);
        // Shown as the listing shows such names, counted in the bytes stored.
        EXPECT_EQ(shown, QStringLiteral("été-") + QString(94, u'a') + QStringLiteral(".txt"));
        EXPECT_EQ(before, QStringLiteral("Nom du fichier  ( 102 caractères )"));
        // After editing, the label counts the bytes that would be stored, the same count as the
        // expected name.
        EXPECT_EQ(after, QStringLiteral("Nom du fichier  ( %1 caractères )").arg(c.renamed.size()));
        EXPECT_EQ(ReadWholeFile(dir.path() + c.renamed), "contenu");
        EXPECT_FALSE(std::filesystem::exists(old));
        std::filesystem::remove(dir.path() + c.renamed);
    }
    EXPECT_TRUE(messages.Boxes().empty());
}
