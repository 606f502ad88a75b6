/*
 * Checks how a program claims a name by listening on a per-user local socket, how other processes
 * find that name, and how they send it close or activate messages. The fixture's socket folder and
 * exe folder serve as the runtime and program folders. The tests cover taking and withdrawing a
 * name, close answers that arrive only once the name is released, and activation of a main window
 * served through ServeMainWindow. They also cover taking over a socket file left with no listener,
 * refusing a shared temporary folder, and runtime folders too long for a socket address. Blocking
 * senders run on another thread through OffThread while this thread keeps handling the server's
 * events.
 */
#include "common/HangGuard.h"
#include "SchedulerFixture.h"

#include "common/ScopedEnvVar.h"

#include "platform/ui/Text.h"
#include "platform/ui/WindowClass.h"

#include <QCloseEvent>
#include <QProcess>

#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using platform::ui::FindWindowClass;
using platform::ui::SendActivateMessage;
using platform::ui::SendCloseMessage;
using platform::ui::ServeMainWindow;
using platform::ui::WindowClassServer;

namespace {

// Two distinct names, so a server for one can be shown not to answer for the other.
const QString kScheduler = QStringLiteral("TFormOrlimet");
const QString kArchiver = QStringLiteral("TMainVandrel2002");

// Runs a blocking client on another thread while this one serves the events.
template <typename F> auto OffThread(F client) {
    // std::launch::async starts the client on its own thread at once; blocking here on get()
    // instead would stop this thread from serving the events the client is waiting on.
    auto result = std::async(std::launch::async, client);
    WaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // Called only once the future is ready, so it returns without blocking, or rethrows what the
    // client threw.
    return result.get();
}

} // namespace

using WindowClassTest = SchedulerTest;

TEST_F(WindowClassTest, AWindowIsFoundOnlyWhileItsProgramListens) {
    const QString name = platform::ui::WindowClassSocketName(kScheduler);
    // The socket name is the fixture's socket folder, the class name, a dash and the user id, e.g.
    // uid 1000 gives "TFormOrlimet-1000" in that folder.
    EXPECT_EQ(name, platform::ui::FromFileName(sockets.path()) + "TFormOrlimet-" +
                        QString::number(::getuid()));
    EXPECT_FALSE(FindWindowClass(kScheduler));

    WindowClassServer server(kScheduler);
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(FindWindowClass(kScheduler));
    EXPECT_FALSE(FindWindowClass(kArchiver));

    // A second server under a name already taken must fail to listen and must leave the first one
    // reachable.
    WindowClassServer second(kScheduler);
    EXPECT_FALSE(second.Listen());
    EXPECT_TRUE(FindWindowClass(kScheduler));

    server.Withdraw();
    EXPECT_FALSE(FindWindowClass(kScheduler));
    // Withdraw is expected both to stop answering and to remove the socket file.
    EXPECT_FALSE(std::filesystem::exists(platform::ui::ToFileName(name)));
}

TEST_F(WindowClassTest, CloseMessageIsAnsweredOnceTheNameIsFree) {
    WindowClassServer server(kScheduler);
    ASSERT_TRUE(server.Listen());
    bool closed = false;
    bool listeningWhenClosed = true;
    // Records IsListening at the moment the signal fires; expecting false means the name is
    // released before closeRequested is emitted and before the sender gets its answer.
    QObject::connect(&server, &WindowClassServer::closeRequested, [&] {
        closed = true;
        listeningWhenClosed = server.IsListening();
    });

    // A new copy started right after the answer must not find the closing one.
    const auto [answered, foundAfter] = OffThread([] {
        // Looking up the name right after the answer stands for a new copy started at that moment.
        const bool sent = SendCloseMessage(kScheduler);
        return std::pair{sent, FindWindowClass(kScheduler)};
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(foundAfter);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(listeningWhenClosed);
}

TEST_F(WindowClassTest, ActivateMessageReachesTheWindow) {
    WindowClassServer server(kArchiver);
    ASSERT_TRUE(server.Listen());
    int activated = 0;
    QObject::connect(&server, &WindowClassServer::activateRequested, [&] { ++activated; });
    EXPECT_TRUE(SendActivateMessage(kArchiver));
    EXPECT_TRUE(WaitFor([&] { return activated == 1; }));
    EXPECT_TRUE(server.IsListening());
}

TEST_F(WindowClassTest, MessagesToNoProgramFail) {
    EXPECT_FALSE(SendCloseMessage(kScheduler));
    EXPECT_FALSE(SendActivateMessage(kScheduler));
}

TEST_F(WindowClassTest, SocketLeftByADeadProgramIsTakenOver) {
    const std::string path =
        platform::ui::ToFileName(platform::ui::WindowClassSocketName(kScheduler));
    // Binding creates the socket file and closing without ever listening leaves a file no process
    // answers on, as a crashed program would.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most size - 1 bytes are copied, so the zero-initialised address keeps a terminating NUL.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));

    // A file with no listener counts as no program, and Listen must reuse its path.
    EXPECT_FALSE(FindWindowClass(kScheduler));
    WindowClassServer server(kScheduler);
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(FindWindowClass(kScheduler));
}

TEST_F(WindowClassTest, SecondSchedulerEndsAtOnceAndTheCloseMessageEndsTheFirst) {
    // The programs' folder of the build, beside the tests' folder, unless the run names one.
    const char* binDir = std::getenv("VANDREL_BIN_DIR");
    // VANDREL_BIN_DIR, when set, names the programs' folder; otherwise it is ../bin beside the
    // test binary.
    const std::string built =
        (binDir ? std::string(binDir)
                : platform::ui::ToFileName(QCoreApplication::applicationDirPath()) + "/../bin") +
        "/Orlimet";
    if (!std::filesystem::exists(built))
        GTEST_SKIP() << "the program Orlimet is not built";
    const std::string program = exeDir / "Orlimet";
    // Runs a copy from the fixture's exe folder; copy_file throws if that file already exists.
    std::filesystem::copy_file(built, program);
    const QString exe = platform::ui::FromFileName(program);

    QProcess first;
    first.start(exe, {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(WaitFor([] { return FindWindowClass(kScheduler); }));

    QProcess second;
    second.start(exe, {});
    // The second copy must end by itself with status 0 within the hang guard, leaving the first
    // running.
    ASSERT_TRUE(second.waitForFinished(kHangGuardMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    EXPECT_TRUE(SendCloseMessage(kScheduler));
    // No wait is needed: the name is expected to be free by the time the close answer arrives.
    EXPECT_FALSE(FindWindowClass(kScheduler));
    ASSERT_TRUE(first.waitForFinished(kHangGuardMs));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

namespace {

// A main window that takes or refuses to close, as its close prompt would decide.
class Closable : public QWidget {
public:
    explicit Closable(bool accepts) : m_accepts(accepts) {}
    int asked = 0;
    // Runs while the prompt is open.
    std::function<void()> whileAsking;

protected:
    // Counts each prompt and runs the hook while the prompt is open, then accepts or refuses as
    // set at construction.
    void closeEvent(QCloseEvent* event) override {
        ++asked;
        if (whileAsking)
            whileAsking();
        event->setAccepted(m_accepts);
    }

private:
    bool m_accepts;
};

} // namespace

// Parameterised by the state the window had before it was minimised.
class ServedMainWindow : public WindowClassTest,
                         public ::testing::WithParamInterface<Qt::WindowState> {};

TEST_P(ServedMainWindow, ActivateBringsTheMinimisedWindowBackAsItWas) {
    Closable window(true);
    window.setWindowState(GetParam());
    window.show();
    // Minimising keeps the earlier state flags, so a maximised window is also minimised and
    // maximised at once.
    window.setWindowState(window.windowState() | Qt::WindowMinimized);
    // Another window has the focus meanwhile.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return window.isMinimized() && other.isActiveWindow(); }));

    WindowClassServer server(kArchiver);
    ServeMainWindow(server, window);
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(SendActivateMessage(kArchiver));
    EXPECT_TRUE(WaitFor([&] { return !window.isMinimized() && window.isActiveWindow(); }));
    // WindowActive is masked off because the window is expected to be active now; what remains
    // must equal the state before minimising.
    EXPECT_EQ(window.windowState() & ~Qt::WindowActive, GetParam());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(server.IsListening());
}

INSTANTIATE_TEST_SUITE_P(States, ServedMainWindow,
                         ::testing::Values(Qt::WindowNoState, Qt::WindowMaximized));

// Activation is handled but must not show a window that has not been shown yet.
TEST_F(WindowClassTest, ActivateLeavesAWindowNotShownYetHidden) {
    // The unattended run and the first load happen before the window is shown.
    Closable window(true);
    WindowClassServer server(kArchiver);
    ServeMainWindow(server, window);
    ASSERT_TRUE(server.Listen());
    int handled = 0;
    QObject::connect(&server, &WindowClassServer::activateRequested, [&] { ++handled; });
    EXPECT_TRUE(SendActivateMessage(kArchiver));
    ASSERT_TRUE(WaitFor([&] { return handled == 1; }));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowClassTest, CloseGoesThroughTheWindowsOwnCloseAndARefusalKeepsTheName) {
    // Both answers of the close prompt are run: accepted and refused.
    const struct { bool accepts; } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accepts ? "close accepted" : "close refused");
        Closable window(c.accepts);
        window.show();
        WindowClassServer server(kArchiver);
        int closed = 0;
        // The callback counts only the closes that the window accepted.
        ServeMainWindow(server, window, [&] { ++closed; });
        ASSERT_TRUE(server.Listen());

        const auto [answered, foundAfter] = OffThread([] {
            const bool sent = SendCloseMessage(kArchiver);
            return std::pair{sent, FindWindowClass(kArchiver)};
        });
        EXPECT_TRUE(answered);
        EXPECT_EQ(window.asked, 1);
        EXPECT_EQ(closed, c.accepts ? 1 : 0);
        EXPECT_EQ(window.isVisible(), !c.accepts);
        // A window that stays open is still found, and a second close reaches it again.
        EXPECT_EQ(foundAfter, !c.accepts);
        // A refused close keeps the server listening, so the name stays claimed.
        EXPECT_EQ(server.IsListening(), !c.accepts);
    }
}

// A close message arrives while the user's own close prompt is open, and the prompt refuses.
TEST_F(WindowClassTest, CloseWhileTheUsersOwnCloseIsAskingKeepsTheNameWhenTheWindowStays) {
    Closable window(false);
    window.show();
    WindowClassServer server(kArchiver);
    int closed = 0;
    ServeMainWindow(server, window, [&] { ++closed; });
    ASSERT_TRUE(server.Listen());
    bool handled = false;
    QObject::connect(&server, &WindowClassServer::closeRequested, [&] { handled = true; });
    // Holds the prompt open until the server has taken the message, so the message is handled
    // nested inside the prompt.
    window.whileAsking = [&] { WaitFor([&] { return handled; }); };

    // Sent from another thread because window.close() below keeps this thread inside the prompt.
    auto answer = std::async(std::launch::async, [] { return SendCloseMessage(kArchiver); });
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(handled);
    WaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(answer.get());
    // The message must not open a second prompt while the first one is asking.
    EXPECT_EQ(window.asked, 1);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(FindWindowClass(kArchiver));
}

TEST_F(WindowClassTest, NoNameInASharedFolderIsConsultedOrMade) {
    // Where a bare name would go: the temporary folder, which anyone can write to.
    TempFolder shared;
    TempFolder home;
    // With no runtime or cache folder set, the name must go under HOME's cache and never under
    // TMPDIR.
    const ScopedEnvVar noSession("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnvVar noCache("XDG_CACHE_HOME", std::nullopt);
    const ScopedEnvVar ownHome("HOME", home.path());
    const ScopedEnvVar tmp("TMPDIR", shared.path());
    const std::string uid = std::to_string(::getuid());

    // Another user's program answering under the scheduler's name there.
    const int squatter = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(squatter, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (shared / ("TFormOrlimet-" + uid)).copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The squatter listens, so it would answer if its path were consulted.
    ASSERT_EQ(::listen(squatter, 4), 0);

    EXPECT_FALSE(FindWindowClass(kScheduler));
    WindowClassServer server(kScheduler);
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(FindWindowClass(kScheduler));
    // The expected private place: HOME/.cache/vandrel/run/ followed by the name and uid.
    const std::string own = home / (".cache/vandrel/run/TFormOrlimet-" + uid);
    EXPECT_EQ(platform::ui::ToFileName(platform::ui::WindowClassSocketName(kScheduler)), own);
    EXPECT_TRUE(std::filesystem::exists(own));
    WindowClassServer archiver(kArchiver);
    ASSERT_TRUE(archiver.Listen());
    EXPECT_TRUE(FindWindowClass(kArchiver));

    std::vector<std::string> inShared;
    for (const auto& e : std::filesystem::directory_iterator(shared.path()))
        inShared.push_back(e.path().filename().string());
    // The shared folder still holds only the squatter's socket; nothing was created there.
    EXPECT_EQ(inShared, std::vector<std::string>{"TFormOrlimet-" + uid});
    server.Withdraw();
    EXPECT_FALSE(FindWindowClass(kScheduler));
    ::close(squatter);
}

TEST_F(WindowClassTest, RuntimeFolderTooLongForTheNamesStillServes) {
    std::string folder = sockets.path();
    // Pads the path in 19-character steps to at least 100 characters, so folder plus name exceeds
    // a sockaddr_un path (108 bytes on Linux).
    while (folder.size() < 100)
        folder += "a-long-folder-name/";
    std::filesystem::create_directories(folder);
    // Restricts the folder to its owner.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const ScopedEnvVar session("XDG_RUNTIME_DIR", folder);
    const std::string file = folder + "TFormOrlimet-" + std::to_string(::getuid());

    WindowClassServer server(kScheduler);
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(FindWindowClass(kScheduler));
    bool closed = false;
    QObject::connect(&server, &WindowClassServer::closeRequested, [&] { closed = true; });
    EXPECT_TRUE(OffThread([] { return SendCloseMessage(kScheduler); }));
    EXPECT_TRUE(closed);
    // Closing removes the socket file at its full long path.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(FindWindowClass(kScheduler));
}
