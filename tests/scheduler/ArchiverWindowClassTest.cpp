// The scheduler in this process against the built archiver running for real in the test's
// programs' folder, on the window class of its main window.
#include "common/HangGuard.h"
#include "SchedulerFixture.h"

#include "common/ScopedEnvVar.h"

#include "common/ProgramRuns.h"
#include "common/XSession.h"
#include "platform/ui/WindowClass.h"
#include "scheduler/MainOrlimet.h"

#include <QAction>

#include <signal.h>

#include <memory>
#include <optional>

using platform::ui::FindWindowClass;
using platform::ui::SendCloseMessage;

namespace {

// The archiver registers this window-class name, and the scheduler looks it up and sends close
// messages to it. The socket checked in the runtime-folder test is named after it, followed by the
// user id.
const QString kArchiver = QStringLiteral("TMainVandrel2002");
// VisibleWindow matches this title to pick the archiver's own top-level window among the windows
// of its process.
const QString kTitle = QStringLiteral("Vandrel");

} // namespace

class ArchiverWindowClass : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        // InstallProgram yields an empty path when the archiver is not built, so every test here
        // skips rather than fails.
        archiver = InstallProgram("Vandrel", exeDir.path());
        if (archiver.empty())
            GTEST_SKIP() << "the program Vandrel is not built";
    }

    void TearDown() override {
        // Whatever a faulty launch started is ended with the test.
        for (const pid_t pid : ProcessesOf(archiver))
            ::kill(pid, SIGKILL);
        SchedulerTest::TearDown();
    }

    // Starts an archiver in the programs' folder; on the display when there is one.
    bool Start(QProcess& process) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // When StartX has made a session, its Environment is applied after the offscreen setting,
        // so the session's values are the last ones set.
        if (x)
            env = x->Environment(env);
        return StartProgram(process, archiver, env);
    }

    bool StartX() {
        // Each call replaces any earlier session. The tests that need real windows call it first
        // and skip with the session's reason when Unavailable is not empty.
        x = std::make_unique<XSession>(true);
        return x->Unavailable().empty();
    }

    // Closes the archiver that holds the name by its window-class message: true when it
    // answered, gave the name up and ended normally.
    static bool CloseAndWait(QProcess& process) {
        // Short-circuit order: the message must be delivered, then the name must already be gone
        // right after the send, then the process must exit by itself with code 0 within the hang
        // guard. waitForFinished is not reached when an earlier step fails.
        return SendCloseMessage(kArchiver) && !FindWindowClass(kArchiver) &&
               process.waitForFinished(kHangGuardMs) &&
               process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    std::string archiver;
    std::unique_ptr<XSession> x;
};

TEST_F(ArchiverWindowClass, OpenArchiverDisablesLaunchIsNotStartedTwiceAndClosesOnRequest) {
    QProcess running;
    ASSERT_TRUE(Start(running));
    ASSERT_TRUE(PollFor([] { return FindWindowClass(kArchiver); }))
        << "the archiver does not listen on its window class";

    TFormOrlimet form(exeDir.path());
    // PopupMenu1Popup sets the menu item's enabled state from whether the window class is found,
    // so it is greyed while the archiver holds the name.
    form.PopupMenu1Popup();
    EXPECT_FALSE(form.Vandrel_Exe->isEnabled());

    // A launch has executed the program by the time the click returns.
    form.Vandrel_ExeClick();
    // The launch must have found the name and reused the running archiver instead of executing a
    // second one.
    EXPECT_EQ(ProcessesOf(archiver).size(), 1u) << "a second archiver was started";
    EXPECT_EQ(running.state(), QProcess::Running);

    EXPECT_TRUE(CloseAndWait(running));
    // It closed as the user closes it: the settings were written.
    EXPECT_TRUE(std::filesystem::exists(exeDir / "Vandrel.cfg"));
    // After the close the class is gone, so the refreshed menu enables the item again.
    form.PopupMenu1Popup();
    EXPECT_TRUE(form.Vandrel_Exe->isEnabled());
}

TEST_F(ArchiverWindowClass, LaunchBringsTheMinimisedArchiverBackToTheFront) {
    if (!StartX())
        GTEST_SKIP() << x->Unavailable();
    QProcess running;
    ASSERT_TRUE(Start(running));
    // X window id of the archiver's main window, kept so the check after the launch can require
    // that same window to return.
    qulonglong window = 0;
    ASSERT_TRUE(PollFor([&] {
        window = x->VisibleWindow(running.processId(), kTitle);
        return window != 0 && FindWindowClass(kArchiver);
    }));

    ASSERT_TRUE(x->Tool(QStringLiteral("xdotool"),
                        {QStringLiteral("windowminimize"), QString::number(window)}));
    // Minimising is asynchronous; polling until the window is no longer visible makes the launch
    // act on a window that really is minimised.
    ASSERT_TRUE(PollFor([&] { return x->VisibleWindow(running.processId(), kTitle) == 0; }));

    TFormOrlimet form(exeDir.path());
    form.Vandrel_ExeClick();
    EXPECT_EQ(ProcessesOf(archiver).size(), 1u) << "a second archiver was started";
    EXPECT_TRUE(PollFor([&] {
        // The very same window must be visible again and also be the active one; its state
        // properties are printed when this fails.
        return x->VisibleWindow(running.processId(), kTitle) == window &&
               x->ActiveWindow() == window;
    })) << "state: "
        << x->WindowState(window).toStdString();
    EXPECT_FALSE(x->WindowState(window).contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));

    EXPECT_TRUE(CloseAndWait(running));
}

TEST_F(ArchiverWindowClass, SecondArchiverRunsBesideTheOneThatHoldsTheName) {
    if (!StartX())
        GTEST_SKIP() << x->Unavailable();
    QProcess first;
    ASSERT_TRUE(Start(first));
    ASSERT_TRUE(PollFor([&] {
        // The first instance must own the name before the second starts, so the second finds it
        // taken.
        return x->VisibleWindow(first.processId(), kTitle) != 0 && FindWindowClass(kArchiver);
    }));

    QProcess second;
    ASSERT_TRUE(Start(second));
    EXPECT_TRUE(PollFor([&] { return x->VisibleWindow(second.processId(), kTitle) != 0; }))
        << "the second archiver shows no window";

    // The close message reaches the first only.
    EXPECT_TRUE(CloseAndWait(first));
    EXPECT_EQ(second.state(), QProcess::Running);
    EXPECT_NE(x->VisibleWindow(second.processId(), kTitle), 0u);
    // The second instance never held the name, so it is killed instead of being closed by message.
    second.kill();
    second.waitForFinished(kHangGuardMs);
}

TEST_F(ArchiverWindowClass, SchedulerFindsTheArchiverWhereverTheRuntimeFolderIs) {
    TempFolder home;
    const struct {
        const char* what;
        std::optional<std::string> session; // $XDG_RUNTIME_DIR, unset when none
    } cases[] = {
        {"no session folder: the cache road", std::nullopt},
        {"session folder too long for the names",
         sockets /
             "a-runtime-folder-whose-path-leaves-no-room/for-the-window-class-sockets/of-the-two"},
    };
    // The scheduler in this process and the started archiver share these variables. The socket
    // must land in the matching folder, and the lookup must still succeed there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.session) {
            std::filesystem::create_directories(*c.session);
            // The session folder is made owner-only before the archiver is started with it.
            std::filesystem::permissions(*c.session, std::filesystem::perms::owner_all);
        }
        // The guards restore each variable at the end of the iteration, so the cache case leaves
        // nothing set for the long-path case.
        const ScopedEnvVar session("XDG_RUNTIME_DIR", c.session);
        const ScopedEnvVar noCache("XDG_CACHE_HOME", std::nullopt);
        const ScopedEnvVar ownHome("HOME", home.path());
        QProcess running;
        ASSERT_TRUE(Start(running));
        ASSERT_TRUE(PollFor([] { return FindWindowClass(kArchiver); }))
            << "the scheduler does not find the archiver";
        // With no runtime folder and XDG_CACHE_HOME unset, the socket is expected under the home
        // cache path; otherwise it is expected directly in the session folder.
        const std::string folder = c.session ? *c.session + "/" : home / ".cache/vandrel/run/";
        EXPECT_TRUE(
            std::filesystem::exists(folder + "TMainVandrel2002-" + std::to_string(::getuid())));
        TFormOrlimet form(exeDir.path());
        form.PopupMenu1Popup();
        EXPECT_FALSE(form.Vandrel_Exe->isEnabled());
        EXPECT_TRUE(CloseAndWait(running));
    }
}
