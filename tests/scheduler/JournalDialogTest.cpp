/*
 * Tests the journal dialog against the journal file in the script folder. Show queues a callback
 * with OnNextModal and then opens the dialog through ShowJournal, so each callback runs while the
 * modal dialog is up and must close it with a button. Afterwards the file is read back from disk,
 * which covers loading, line breaks and bytes on Ok, confirmed clearing, and read or create
 * failures.
 */
#include "SchedulerFixture.h"

#include "archiver/journal/Journal.h"
#include "autobackup/Journal.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"

#include <QPlainTextEdit>
#include <QPushButton>

class JournalDialogTest : public SchedulerTest {
protected:
    // Shows the journal and lets `act` work on the dialog while it is open.
    void Show(std::function<void(TFormJournal&)> act) {
        // The callback must be armed before ShowJournal, which blocks in the modal loop until a
        // button closes the dialog.
        OnNextModal(std::move(act));
        ShowJournal(exeDir.path());
    }
};

TEST_F(JournalDialogTest, WithoutJournalOkCreatesAnEmptyFile) {
    MakeScriptFolder();
    QString shown = QStringLiteral("?");
    Show([&](TFormJournal& f) {
        shown = f.MemoJournal->toPlainText();
        f.ButtonOk->click();
    });
    EXPECT_TRUE(shown.isEmpty());
    ASSERT_TRUE(platform::FileExists(JournalFile()));
    EXPECT_EQ(ReadWholeFile(JournalFile()), "");
}

TEST_F(JournalDialogTest, WithoutScriptFolderOkFailsWithTheCreateError) {
    try {
        // Without the script folder the file cannot be created, and the error leaves ShowJournal
        // as a FileCreateError naming the journal path.
        Show([](TFormJournal& f) { f.ButtonOk->click(); });
        FAIL() << "no error";
    } catch (const platform::FileCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Impossible de créer le fichier " + JournalFile());
    }
}

TEST_F(JournalDialogTest, LineBreaksComeBackAsCrLfAndTheTextOtherwiseUnchanged) {
    struct Case {
        const char* what;
        std::string stored, written;
    } cases[] = {
        {"CR LF kept byte for byte", "- un\r\n- deux\r\n", "- un\r\n- deux\r\n"},
        {"lone LF and CR", "a\nb\rc\r\n", "a\r\nb\r\nc\r\n"},
        {"last line without break", "a\r\nb", "a\r\nb"},
        {"empty lines kept", "\r\n\r\na\n\n", "\r\n\r\na\r\n\r\n"},
        {"ANSI bytes kept as they were",
         "Ex\xE9"
         "cution\r\nd\xC3\xA9j\xC3\xA0\r\n",
         "Ex\xE9"
         "cution\r\nd\xC3\xA9j\xC3\xA0\r\n"},
        {"no-break space kept",
         "a\xC2\xA0"
         "b\r\n",
         "a\xC2\xA0"
         "b\r\n"},
    };
    // Each case rewrites the stored file first. On Ok, lone LF and CR become CR LF, while other
    // bytes, whether valid UTF-8 or not, come back as stored.
    for (const Case& c : cases) {
        exeDir.write("Script/Journal_Orlimet.txt", c.stored);
        Show([](TFormJournal& f) { f.ButtonOk->click(); });
        EXPECT_EQ(ReadWholeFile(JournalFile()), c.written) << c.what;
    }
}

TEST_F(JournalDialogTest, ForeignBytesShowAsWindowsText) {
    exeDir.write("Script/Journal_Orlimet.txt", "Ex\xE9"
                                               "cution\r\nd\xC3\xA9j\xC3\xA0\r\n");
    QString shown;
    Show([&](TFormJournal& f) {
        shown = f.MemoJournal->toPlainText();
        f.ButtonCancel->click();
    });
    // One line in the ANSI code page does not turn the UTF-8 lines into garbage.
    EXPECT_EQ(shown, QStringLiteral("Exécution\ndéjà\n"));
}

TEST_F(JournalDialogTest, ClearingChangesOnlyTheTextUntilOk) {
    const std::string stored = "- une entrée\r\n";
    struct Case {
        const char* what;
        // Answer given to the clearing confirmation. OK empties only the memo, and the file
        // follows only if Ok then closes the dialog.
        platform::ModalResult clearAnswer;
        bool ok;
        std::string after;
    } cases[] = {
        {"cleared, then Ok", platform::ModalResult::OK, true, ""},
        {"cleared, then Annuler", platform::ModalResult::OK, false, stored},
        {"clearing refused, then Ok", platform::ModalResult::Cancel, true, stored},
    };
    for (const Case& c : cases) {
        exeDir.write("Script/Journal_Orlimet.txt", stored);
        messages.Clear();
        // The answer is queued before the dialog opens, so the confirmation raised by the clear
        // button takes it without waiting.
        messages.Answer(c.clearAnswer);
        Show([&](TFormJournal& f) {
            f.ButtonClear->click();
            (c.ok ? f.ButtonOk : f.ButtonCancel)->click();
        });
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Vider le journal ?"}) << c.what;
        EXPECT_EQ(messages.Boxes()[0].type, platform::MsgType::Confirmation);
        EXPECT_EQ(messages.Boxes()[0].buttons, unsigned(platform::mbOKCancel));
        ASSERT_TRUE(platform::FileExists(JournalFile())) << c.what;
        EXPECT_EQ(ReadWholeFile(JournalFile()), c.after) << c.what;
    }
}

TEST_F(JournalDialogTest, TypedTextIsWrittenOnOk) {
    exeDir.write("Script/Journal_Orlimet.txt", "a\r\n");
    Show([](TFormJournal& f) {
        f.MemoJournal->moveCursor(QTextCursor::End);
        f.MemoJournal->insertPlainText(QStringLiteral("note à moi\nfin"));
        f.ButtonOk->click();
    });
    EXPECT_EQ(ReadWholeFile(JournalFile()), "a\r\nnote à moi\r\nfin");
}

TEST_F(JournalDialogTest, EntryWrittenWhileTheDialogIsOpenIsKept) {
    exeDir.write("Script/Journal_Orlimet.txt", "ancienne");
    messages.Answer(platform::ModalResult::OK);
    Show([&](TFormJournal& f) {
        // The file ends holding only this entry: clearing and Ok drop the text that was loaded,
        // while text appended to the file after the dialog read it is kept.
        autobackup::AppendSchedulerJournalEntry(JournalFile(), "/a.qmz", "/l.wnx",
                                                LocalTime(2024, 5, 15, 20, 0, 0));
        f.ButtonClear->click();
        f.ButtonOk->click();
    });
    EXPECT_EQ(ReadWholeFile(JournalFile()), "- Exécution le mercredi 15 mai 2024 à 20:00\r\n"
                                            "- Archive : \"/a.qmz\" - Script : \"l.wnx\"\r\n" +
                                                std::string(82, '_') + "\r\n");
}

TEST_F(JournalDialogTest, UnreadableJournalShowsEmptyAndIsNotOverwritten) {
    // A file that exists and fails every read, for root too: our memory at address 0.
    MakeScriptFolder();
    // Loading through this link fails. The dialog must then stay empty, report no error, and leave
    // the link in place on Ok.
    std::filesystem::create_symlink("/proc/self/mem", JournalFile());
    QString shown = QStringLiteral("?");
    Show([&](TFormJournal& f) {
        shown = f.MemoJournal->toPlainText();
        f.ButtonOk->click();
    });
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(std::filesystem::is_symlink(JournalFile()));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(JournalDialogTest, LoadFailureClearsWhatTheMemoHeld) {
    TFormJournal form;
    form.MemoJournal->setPlainText(QStringLiteral("avant"));
    // A failed load returns false and also empties whatever the memo held. The fixed size and
    // title are checked on a form that was never opened.
    EXPECT_FALSE(form.LoadJournal(exeDir / "Script/none.txt"));
    EXPECT_TRUE(form.MemoJournal->toPlainText().isEmpty());
    EXPECT_EQ(form.size(), QSize(611, 344));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Journal des sauvegardes automatiques"));
}
