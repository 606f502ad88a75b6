/*
 * Checks that asking for help hands the page to an outside opener without blocking the archiver,
 * and that the opener's failure is reported by one error box, but only while the window still
 * exists. The first two tests drive the window in process. HeldOpener keeps the opener from ending
 * until Release is called for its page, so the test decides when the verdict arrives. The last
 * test runs the built program under an X session, where the held opener is found on PATH as
 * xdg-open, and it sends keys with xdotool. It skips itself when the program is not built or no
 * display is available.
 */
#include "MainFixture.h"

#include "common/HangGuard.h"
#include "common/HeldOpener.h"
#include "common/PaintCounter.h"
#include "common/ProgramRuns.h"
#include "common/ScopedEnvVar.h"
#include "common/XSession.h"
#include "platform/ui/WindowClass.h"

#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>

namespace {

// Runs the event loop until the condition holds, half a minute at most.
bool RunEventsUntil(const std::function<bool()>& done) {
    // Returns qWaitFor's result, which is false when time ran out before the condition held; the
    // callers turn that into an assertion failure instead of hanging.
    return QTest::qWaitFor(done, kHangGuardMs);
}

class HelpOpener : public MainFixture {};

} // namespace

TEST_F(HelpOpener, TheWindowPaintsAndTakesCommandsUntilTheOpenerFailsThenTheBoxComes) {
    HangGuard guard;
    HeldOpener opener(exe);
    const std::string page = opener.Document("Help/index.htm", 3);
    TMainVandrel2002& w = Window();
    ASSERT_TRUE(w.HelpPresent);
    ASSERT_TRUE(ShowActive(w));
    // The filter counts the paints the window receives, and the count is read below as proof that
    // the event loop ran while the opener held.
    PaintCounter paints;
    w.installEventFilter(&paints);

    w.Command(CommandId::FileHelp).trigger();
    // No box right after the trigger means the command returned before the opener gave its
    // verdict.
    EXPECT_TRUE(boxes.Boxes().empty()) << "F1 waited for the opener";
    EXPECT_FALSE(w.Busy());
    // True means the window still accepts a command while the opener is held.
    EXPECT_TRUE(w.RunExclusive([] {})) << "a command was refused while the opener ran";

    // The opener is let go only once the window has repainted a few times.
    QTimer ticker;
    // Every 10 ms the window is asked to repaint, and only after the third counted paint is the
    // opener released, so the box can come only after the window has shown it keeps painting.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        w.update();
        if (paints.paints >= 3)
            opener.Release(page);
    });
    ticker.start(10);
    // Waits for the failure's box, and only then stops the ticker, since the ticker is what
    // releases the opener.
    ASSERT_TRUE(RunEventsUntil([&] { return !boxes.Boxes().empty(); }));
    ticker.stop();
    EXPECT_TRUE(opener.Ended(page));
    // Exactly one box must appear, of error type and with the opener's failure text, and the
    // error-box handler must have caught nothing.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].type, platform::MsgType::Error);
    EXPECT_EQ(boxes.Boxes()[0].text, "Aucune extension n'est associée à ce fichier");
    EXPECT_TRUE(errors.empty());
}

TEST_F(HelpOpener, AWindowClosedBeforeTheVerdictHearsNothingOfIt) {
    HangGuard guard;
    HeldOpener opener(exe);
    const std::string page = opener.Document("Help/index.htm", 3);
    TMainVandrel2002& w = Window();
    ASSERT_TRUE(w.HelpPresent);

    w.Command(CommandId::FileHelp).trigger();
    // The window is destroyed while the opener still holds, so its verdict arrives with no window
    // to receive it.
    DestroyWindow();
    opener.Release(page);
    ASSERT_TRUE(RunEventsUntil([&] { return opener.Ended(page); }));
    // After the opener has ended, a further 200 ms of events gives any late notice time to show a
    // box, and none may appear.
    QTest::qWait(200);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(errors.empty());
}

// The built archiver on a display, its opener found on the path as the desktop's is.
TEST(HelpOpenerProgram, AnswersWhileTheOpenerRunsAndQuitsCleanlyBeforeItsVerdict) {
    HangGuard guard;
    TempFolder exe;
    TempFolder sockets;
    TempFolder bin;
    const std::string program = InstallProgram("Vandrel", exe.path());
    if (program.empty())
        GTEST_SKIP() << "the program Vandrel is not built";
    XSession x(true);
    if (!x.Unavailable().empty())
        GTEST_SKIP() << x.Unavailable();
    // Window-class sockets of our own: nothing of a real session is reached.
    const ScopedEnvVar runtime("XDG_RUNTIME_DIR", sockets.path());
    HeldOpener opener(exe);
    const std::string page = opener.Document("Help/index.htm", 3);
    // The xdg-open link in bin points at the held opener's script, and putting bin first on PATH
    // makes the program find it ahead of the system's.
    std::filesystem::create_symlink(opener.Script(), bin / "xdg-open");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"),
               QString::fromStdString(bin.path()) + u':' + env.value(QStringLiteral("PATH")));

    QProcess archiver;
    ASSERT_TRUE(StartProgram(archiver, program, x.Environment(env)));
    const QString windowClass = QStringLiteral("TMainVandrel2002");
    // Waits until a window of that class is registered, then until a visible window of the process
    // titled Vandrel is found, and keeps its id for activation.
    ASSERT_TRUE(PollFor([&] { return platform::ui::FindWindowClass(windowClass); }));
    qulonglong window = 0;
    ASSERT_TRUE(PollFor([&] {
        return (window = x.VisibleWindow(archiver.processId(), QStringLiteral("Vandrel")));
    }));
    const QString pid = QString::number(archiver.processId());
    const auto xdotool = [&](const QStringList& args) {
        return x.Tool(QStringLiteral("xdotool"), args);
    };
    // How many windows of the program are shown: the main one, its menus.
    const auto shown = [&] {
        const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--pid"), pid, QStringLiteral("--class"),
                                    QStringLiteral("Vandrel")});
        // When xdotool fails, found is empty, which counts as no window shown.
        return found ? found->split(u'\n', Qt::SkipEmptyParts).size() : 0;
    };
    const auto pressF1 = [&] {
        // --sync makes xdotool wait until the window is active, so F1 reaches the archiver and not
        // another window.
        return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                        QString::number(window)}) &&
               xdotool({QStringLiteral("key"), QStringLiteral("F1")});
    };

    ASSERT_TRUE(pressF1());
    ASSERT_TRUE(PollFor([&] { return opener.Started(page); })) << "F1 started no opener";
    // A menu opens while the opener holds.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+f")}));
    // Two or more visible windows of the process mean the menu popped up beside the main window,
    // so the program answered while the opener held.
    EXPECT_TRUE(PollFor([&] { return shown() >= 2; })) << "no menu while the opener ran";
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    // The opener still holds, so the menu was served during its run and not after it.
    EXPECT_FALSE(opener.Ended(page));
    // The failure's box once the opener has failed.
    opener.Release(page);
    qulonglong box = 0;
    ASSERT_TRUE(PollFor([&] {
        // The box is found by a title matching the pattern Erreur.*.
        return (box = x.VisibleWindow(archiver.processId(), QStringLiteral("Erreur.*")));
    })) << "no box for the opener's failure";
    ASSERT_TRUE(PollFor([&] {
        // Activation is retried on each poll, without --sync, until the box is the active window,
        // so that Return lands on it.
        xdotool({QStringLiteral("windowactivate"), QString::number(box)});
        return x.ActiveWindow() == box;
    }));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(PollFor(
        [&] { return x.VisibleWindow(archiver.processId(), QStringLiteral("Erreur.*")) == 0; }));

    // Asked to close while a second opener holds: it ends at once, and normally.
    opener.Rearm(page);
    ASSERT_TRUE(pressF1());
    ASSERT_TRUE(PollFor([&] { return opener.Started(page); })) << "F1 started no opener";
    // The close request goes to the class's window while the second opener holds, and the program
    // must end within the guard time.
    EXPECT_TRUE(platform::ui::SendCloseMessage(windowClass));
    EXPECT_TRUE(archiver.waitForFinished(kHangGuardMs));
    // The opener not having ended shows that the exit did not wait for it, and the status and code
    // show the exit was normal.
    EXPECT_FALSE(opener.Ended(page)) << "the program waited for its opener";
    EXPECT_EQ(archiver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(archiver.exitCode(), 0);
    // Releasing the opener afterwards lets it finish before the test ends.
    opener.Release(page);
    EXPECT_TRUE(PollFor([&] { return opener.Ended(page); }));
}
