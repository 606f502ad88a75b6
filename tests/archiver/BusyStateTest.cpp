/*
 * Checks that the archive window ignores user input while a long operation runs (an archive load,
 * a drop, or a run under the progress dialog), and that closes and failures during such work leave
 * a consistent state. PumpWindow's OnPump hook runs each time an operation lets messages through,
 * and the tests use it to act once at a chosen listing count. TryEverything fires every command,
 * toolbar button, sort entry, saved list, drag and comment edit, and reports which looked enabled;
 * the tests expect none. ModalDriver callbacks answer the modal windows an operation opens, and
 * TearDown cancels any a test left unused.
 */
#include "common/HangGuard.h"
#include "MainFixture.h"

#include "archiver/dialogs/Progress.h"
#include "archiver/window/ActionList.h"
#include "e2e/FileTimes.h"
#include "platform/ui/ModalDriver.h"
#include "session/AddFiles.h"

#include <QDragEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

std::string Bytes(const std::string& path) {
    // Reads the whole file as raw bytes so a test can show that an operation left the archive
    // unchanged.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A window whose wait window fails while a test asks it to, as a failing load would.
class FailingWaitWindow : public PumpWindow {
public:
    using PumpWindow::PumpWindow;
    // A test sets this to make ShowWait throw, which sends the operation down its error path. The
    // test then checks the errors log and that the window is no longer busy.
    bool failWait = false;
    void ShowWait(const std::string& label) override {
        if (failWait)
            throw std::runtime_error("fenêtre d'attente impossible");
        PumpWindow::ShowWait(label);
    }
};

class BusyState : public MainFixture {
protected:
    void SetUp() override {
        MainFixture::SetUp();
        fs::create_directories(exe / "Script");
        // A saved selection list in the Script folder gives TryEverything a script menu entry to
        // fire. The list names a file in src.
        WriteSelectionList(exe / "Script/liste.wnx", {src.write("liste.txt", "l")});
    }
    void TearDown() override {
        // Any modal action queued but never consumed is dropped here, before the fixture's own
        // teardown.
        platform::ui::CancelModalActions();
        MainFixture::TearDown();
    }

    FailingWaitWindow& W() {
        // The window is created lazily as a FailingWaitWindow so failWait and OnPump are
        // reachable. The cast assumes the window was created here.
        if (!window)
            window = std::make_unique<FailingWaitWindow>(exe.path());
        return static_cast<FailingWaitWindow&>(*window);
    }

    // An archive of n members whose files lie in src, older than their members.
    std::string ArchiveOf(int n) {
        std::vector<Member> members;
        for (int i = 0; i < n; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            SetTime(src.write(name, "data " + std::to_string(i)), LocalTime(2020, 5, 1, 12, 0, 0));
            members.push_back({src.path(), name, "x"});
        }
        // Every call writes the same work/a.qmz, which is the name the title checks expect.
        const std::string path = work / "a.qmz";
        WriteArchive(path, members);
        return path;
    }

    void Open(const std::string& path) {
        dialogs.Answer(path);
        // Triggering the QAction reaches the handler through its signal connection, as a menu
        // click would.
        W().Command(CommandId::Open_Arch).trigger();
    }

    // What a user could reach during an operation: every command by its action and by its
    // signal, every toolbar button, the sort entries, a saved list, a drag. Returns the names
    // of what showed itself enabled.
    std::vector<std::string> TryEverything() {
        std::vector<std::string> live;
        for (QAction* command : W().ActionList1->Actions()) {
            const std::string name = command->objectName().toStdString();
            // The close and help commands are required to stay enabled while busy, and are not
            // fired.
            if (name == "CloseAppli" || name == "FileHelp") {
                EXPECT_TRUE(command->isEnabled()) << name;
                continue;
            }
            if (command->isEnabled())
                live.push_back(name);
            // trigger() does nothing on a disabled action, so the direct emit below is what tests
            // the handler's own busy check.
            command->trigger();
            // Straight to the handler's connection, as a stale entry would.
            emit command->triggered(false);
        }
        for (QToolButton* button : W().PanelIcone->findChildren<QToolButton*>()) {
            if (button->isEnabled())
                live.push_back(button->objectName().toStdString());
            // click() does nothing on a disabled button, so the clicked signal is also emitted
            // directly.
            button->click();
            emit button->clicked(false);
        }
        for (const char* sort : {"Nom1", "Dossier1", "Nom2", "Dossier2"}) {
            QAction* entry = W().findChild<QAction*>(QString::fromLatin1(sort));
            EXPECT_NE(entry, nullptr) << sort;
            if (entry) {
                if (entry->isEnabled())
                    live.push_back(sort);
                emit entry->triggered(false);
            }
        }
        W().Scripts1Click();
        // Scripts1Click fills the script menu. mid(3) takes the entries after its first three,
        // where the list written in SetUp is expected.
        for (QAction* item : W().TopMenu(MenuId::Scripts1).actions().mid(3)) {
            if (item->isEnabled())
                live.push_back("script");
            emit item->triggered(false);
        }
        auto data = Urls({src / "liste.txt"});
        // A drag carrying a file URL that the window accepts would mean a drop could start
        // mid-operation, so acceptance counts as live.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&W(), &enter);
        if (enter.isAccepted())
            live.push_back("drop");
        // A writable comment field would let the header text change while the operation runs.
        if (!W().EditComment->isReadOnly())
            live.push_back("comment");
        return live;
    }

    TempFolder src;
};

} // namespace

TEST_F(BusyState, CommandsTriedDuringALoadChangeNothing) {
    const std::string archive = ArchiveOf(2000);
    const std::string before = Bytes(archive);
    ASSERT_TRUE(ShowActive(W()));
    bool tried = false;
    std::vector<std::string> live;
    // The load lets messages through at its first row, then every so often.
    W().OnPump = [&] {
        const int rows = W().Listing().Count();
        // Skipping counts 0 and 2000 places the attempt mid-load, and tried limits it to one pass
        // because the hook runs many times.
        if (tried || rows == 0 || rows == 2000)
            return;
        tried = true;
        EXPECT_TRUE(W().Busy());
        live = TryEverything();
    };
    Open(archive);

    ASSERT_TRUE(tried);
    EXPECT_EQ(live, std::vector<std::string>{});
    EXPECT_FALSE(W().Busy());
    EXPECT_EQ(W().ArchiveFile(), archive);
    EXPECT_EQ(W().Listing().Count(), 2000);
    EXPECT_EQ(W().windowTitle(), QStringLiteral("Vandrel - [ a.qmz ]"));
    EXPECT_FALSE(W().ListChanged());
    EXPECT_EQ(Bytes(archive), before);
    // Only the open dialog of the load itself was shown; no box, no error.
    EXPECT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(errors.empty());
    // Everything comes back once the load has ended.
    EXPECT_TRUE(W().SpeedBArchive->isEnabled());
    EXPECT_TRUE(W().Command(CommandId::Close_Arch).isEnabled());
    EXPECT_FALSE(W().EditComment->isReadOnly());
    EXPECT_TRUE(W().acceptDrops());
}

TEST_F(BusyState, CommandsTriedDuringADropChangeNothing) {
    for (int i = 0; i < 40; ++i)
        src.write("lot/g" + std::to_string(100 + i) + ".txt", "g");
    // The archive is named but never written, so a drop only adds rows and the file must still not
    // exist afterwards.
    W().SetArchiveFile(work / "a.qmz");
    bool tried = false;
    std::vector<std::string> live;
    W().OnPump = [&] {
        // Acting at 20 of the 40 rows puts the attempt halfway through the add.
        if (tried || W().Listing().Count() != 20)
            return;
        tried = true;
        live = TryEverything();
    };
    W().WMDropFiles(*Urls({src / "lot"}));

    ASSERT_TRUE(tried);
    EXPECT_EQ(live, std::vector<std::string>{});
    EXPECT_EQ(W().ArchiveFile(), work / "a.qmz");
    EXPECT_EQ(W().Listing().Count(), 40);
    EXPECT_TRUE(W().ListChanged());
    EXPECT_FALSE(fs::exists(work / "a.qmz"));
    EXPECT_TRUE(dialogs.Requests().empty());
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(W().SpeedBPlus->isEnabled());
}

TEST_F(BusyState, CloseDuringALoadWaitsForItsEnd) {
    const std::string archive = ArchiveOf(300);
    ASSERT_TRUE(ShowActive(W()));
    bool asked = false;
    bool closedAtOnce = true;
    W().OnPump = [&] {
        const int rows = W().Listing().Count();
        if (asked || rows == 0 || rows == 300)
            return;
        asked = true;
        // close() returns false while the load runs. The window then hides itself once the load
        // ends, which qWaitFor waits for within kHangGuardMs.
        closedAtOnce = W().close();
    };
    Open(archive);

    ASSERT_TRUE(asked);
    EXPECT_FALSE(closedAtOnce);
    EXPECT_EQ(W().Listing().Count(), 300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !W().isVisible(); }, kHangGuardMs));
    // The listing matched the archive: nothing to ask.
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A close during an add asks at once, the add held at the file in hand: Annuler leaves the add
// running to its end and the window open; Non stops it after that file and the window closes;
// Oui stops it too, then the archive command runs before the window closes. One box each time.
TEST_F(BusyState, CloseDuringAnAddAsksAndOnlyOuiOrNonEndTheAdd) {
    for (int i = 0; i < 40; ++i)
        src.write("lot/g" + std::to_string(100 + i) + ".txt", "g");
    // rows is the count once the add ends. It is 40 when the add runs to its end, and 6 when it is
    // stopped at the prompt: 5 listed plus the file in hand.
    const struct Case {
        const char* what;
        platform::ModalResult answer;
        int rows;
        bool closes;
        bool progressShown;
    } cases[] = {
        {"Annuler", platform::ModalResult::Cancel, 40, false, false},
        {"Non", platform::ModalResult::No, 6, true, false},
        {"Oui", platform::ModalResult::Yes, 6, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new window, because the Non and Oui cases close the previous one.
        DestroyWindow();
        boxes.Clear();
        W().CreateStartupForms();
        W().SetArchiveFile(work / "a.qmz");
        ASSERT_TRUE(ShowActive(W()));
        bool closedAtOnce = true;
        int rowsAtPrompt = -1;
        W().OnPump = [&] {
            // The rowsAtPrompt check keeps close() to one call, since the hook keeps firing while
            // the add goes on.
            if (W().Listing().Count() == 5 && rowsAtPrompt < 0) {
                rowsAtPrompt = 5;
                closedAtOnce = W().close();
            }
        };
        boxes.Answer(c.answer);
        bool progressShown = false;
        // For Oui, the archive command opens the progress dialog. The callback records whether it
        // is that dialog with the add already stopped, then rejects it so no run starts.
        if (c.progressShown)
            platform::ui::ActOnNextModal([&](QWidget* modal) {
                // The add has stopped before the archive command runs.
                progressShown = modal == &W().FormProgress() && W().Listing().Count() == c.rows;
                static_cast<QDialog*>(modal)->done(QDialog::Rejected);
            });
        W().WMDropFiles(*Urls({src / "lot"}));

        EXPECT_FALSE(closedAtOnce);
        EXPECT_EQ(W().Listing().Count(), c.rows);
        EXPECT_EQ(W().AddingActive, !c.closes);
        if (c.closes) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !W().isVisible(); }, kHangGuardMs));
        } else {
            // Nothing closes it later either.
            QApplication::processEvents();
            QApplication::processEvents();
            EXPECT_TRUE(W().isVisible());
            EXPECT_TRUE(W().acceptDrops());
        }
        EXPECT_EQ(progressShown, c.progressShown);
        ASSERT_EQ(BoxTexts().size(), 1u);
        // rfind at position 0 checks that the single box text starts with the prompt's first line.
        EXPECT_EQ(BoxTexts()[0].rfind("Le contenue de la liste a changé,", 0), 0u);
    }
}

TEST_F(BusyState, AFailingCommandShowsItsBoxAndTheProgramGoesOn) {
    const std::string archive = ArchiveOf(3);
    W().failWait = true;
    // From a menu entry, then from the toolbar.
    dialogs.Answer(archive);
    // The same failure is reached from a menu entry and then from the toolbar, and each must clear
    // the busy state.
    Entry(MenuId::Fichier1, CommandId::Open_Arch)->trigger();
    EXPECT_FALSE(W().Busy());
    dialogs.Answer(archive);
    W().SpeedBOpen->click();
    EXPECT_FALSE(W().Busy());
    EXPECT_EQ(errors, (std::vector<std::string>{"fenêtre d'attente impossible",
                                                "fenêtre d'attente impossible"}));
    EXPECT_TRUE(W().SpeedBOpen->isEnabled());
    EXPECT_TRUE(W().Command(CommandId::New_Arch).isEnabled());

    // With the fault off, the open succeeds and no error is added, showing the earlier failures
    // left nothing stuck.
    W().failWait = false;
    Open(archive);
    EXPECT_EQ(W().Listing().Count(), 3);
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(BusyState, StopDuringARunBlocksTheWindowUntilTheRunReturns) {
    const std::string archive = ArchiveOf(5);
    Open(archive);
    ASSERT_EQ(W().Listing().Count(), 5);
    const std::string before = Bytes(archive);

    TFormProgress& progress = W().FormProgress();
    bool tried = false;
    bool shownAfterStop = false;
    std::vector<std::string> live;
    W().OnPump = [&] {
        if (tried || !progress.Running())
            return;
        tried = true;
        // Clicking Cancel raises the confirmation, which the queued box answers Yes. The progress
        // window must stay visible until the run returns, and everything is tried in that gap.
        progress.ButtonCancel->click();
        shownAfterStop = progress.isVisible();
        live = TryEverything();
    };
    boxes.Answer(platform::ModalResult::Yes);
    // The queued modal action starts the run as soon as the Archive button opens the progress
    // dialog.
    platform::ui::ActOnNextModal([&](QWidget* modal) {
        ASSERT_EQ(modal, &progress);
        progress.ButtonDemarre->click();
    });
    W().SpeedBArchive->click();

    ASSERT_TRUE(tried);
    EXPECT_TRUE(shownAfterStop);
    EXPECT_EQ(live, std::vector<std::string>{});
    EXPECT_FALSE(progress.isVisible());
    EXPECT_FALSE(W().Busy());
    // The stopped run leaves the archive's bytes as they were and the listing at five rows.
    EXPECT_EQ(Bytes(archive), before);
    EXPECT_EQ(W().Listing().Count(), 5);
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"Etes-vous sûr(e) de vouloir interrompre l'opération"});
    EXPECT_TRUE(errors.empty());
}

TEST_F(BusyState, RelativeCommandLineNamesTheArchiveByItsFullPath) {
    const std::string archive = ArchiveOf(2);
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The working directory is changed only around parameter handling and FormShow, so the
    // relative name must be made absolute there. cwd is restored before the checks.
    ASSERT_EQ(::chdir(work.path().c_str()), 0);
    W().SetParameters({"./a.qmz"});
    W().FormShow();
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(W().ArchiveFile(), archive);
    EXPECT_EQ(W().Listing().Count(), 2);

    // The archive dropped by its full path is the archive itself, and so are list lines and
    // walked folders that spell it otherwise.
    W().WMDropFiles(*Urls({archive}));
    EXPECT_EQ(W().Listing().Count(), 2);
    const std::string list = exe / "Script/soi.wnx";
    // The names reach the same file through ./, a doubled separator (work.path() ends with one), a
    // climb to the parent and back by folder name, and a wildcard. None of them may add a row.
    WriteSelectionList(
        list, {work / "./a.qmz", work.path() + "/a.qmz",
               work / "../" + fs::path(work.path()).parent_path().filename().string() + "/a.qmz",
               work / "./*.qmz"});
    W().LoadScriptIntoList(list);
    EXPECT_EQ(W().Listing().Count(), 2);
}
