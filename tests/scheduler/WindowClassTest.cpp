#include "SchedulerFixture.h"

#include "platform/ui/Text.h"
#include "platform/ui/WindowClass.h"

#include <QProcess>

#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using platform::ui::FindWindowClass;
using platform::ui::SendActivateMessage;
using platform::ui::SendCloseMessage;
using platform::ui::WindowClassServer;

namespace {

const QString kScheduler = QStringLiteral("TFormOrlimet");
const QString kArchiver = QStringLiteral("TMainVandrel2002");

// Runs a blocking client on another thread while this one serves the events.
template <typename F> auto OffThread(F client)
{
    auto result = std::async(std::launch::async, client);
    WaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            30000);
    return result.get();
}

} // namespace

using WindowClassTest = SchedulerTest;

TEST_F(WindowClassTest, AWindowIsFoundOnlyWhileItsProgramListens)
{
    const QString name = platform::ui::WindowClassSocketName(kScheduler);
    EXPECT_EQ(name, platform::ui::FromFileName(sockets.path()) + "TFormOrlimet-" +
                        QString::number(::getuid()));
    EXPECT_FALSE(FindWindowClass(kScheduler));

    WindowClassServer server(kScheduler);
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(FindWindowClass(kScheduler));
    EXPECT_FALSE(FindWindowClass(kArchiver));

    WindowClassServer second(kScheduler);
    EXPECT_FALSE(second.Listen());
    EXPECT_TRUE(FindWindowClass(kScheduler));

    server.Withdraw();
    EXPECT_FALSE(FindWindowClass(kScheduler));
    EXPECT_FALSE(std::filesystem::exists(platform::ui::ToFileName(name)));
}

TEST_F(WindowClassTest, CloseMessageIsAnsweredOnceTheNameIsFree)
{
    WindowClassServer server(kScheduler);
    ASSERT_TRUE(server.Listen());
    bool closed = false;
    bool listeningWhenClosed = true;
    QObject::connect(&server, &WindowClassServer::closeRequested, [&] {
        closed = true;
        listeningWhenClosed = server.IsListening();
    });

    // A new copy started right after the answer must not find the closing one.
    const auto [answered, foundAfter] = OffThread([] {
        const bool sent = SendCloseMessage(kScheduler);
        return std::pair{sent, FindWindowClass(kScheduler)};
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(foundAfter);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(listeningWhenClosed);
}

TEST_F(WindowClassTest, ActivateMessageReachesTheWindow)
{
    WindowClassServer server(kArchiver);
    ASSERT_TRUE(server.Listen());
    int activated = 0;
    QObject::connect(&server, &WindowClassServer::activateRequested, [&] { ++activated; });
    EXPECT_TRUE(SendActivateMessage(kArchiver));
    EXPECT_TRUE(WaitFor([&] { return activated == 1; }));
    EXPECT_TRUE(server.IsListening());
}

TEST_F(WindowClassTest, MessagesToNoProgramFail)
{
    EXPECT_FALSE(SendCloseMessage(kScheduler));
    EXPECT_FALSE(SendActivateMessage(kScheduler));
}

TEST_F(WindowClassTest, SocketLeftByADeadProgramIsTakenOver)
{
    const std::string path =
        platform::ui::ToFileName(platform::ui::WindowClassSocketName(kScheduler));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));

    EXPECT_FALSE(FindWindowClass(kScheduler));
    WindowClassServer server(kScheduler);
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(FindWindowClass(kScheduler));
}

TEST_F(WindowClassTest, SecondSchedulerEndsAtOnceAndTheCloseMessageEndsTheFirst)
{
    // The programs' folder of the build, beside the tests' folder, unless the run names one.
    const char* binDir = std::getenv("VANDREL_BIN_DIR");
    const std::string built =
        (binDir ? std::string(binDir)
                : platform::ui::ToFileName(QCoreApplication::applicationDirPath()) + "/../bin") +
        "/Orlimet";
    if (!std::filesystem::exists(built))
        GTEST_SKIP() << "the program Orlimet is not built";
    const std::string program = exeDir / "Orlimet";
    std::filesystem::copy_file(built, program);
    const QString exe = platform::ui::FromFileName(program);

    QProcess first;
    first.start(exe, {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(WaitFor([] { return FindWindowClass(kScheduler); }));

    QProcess second;
    second.start(exe, {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    EXPECT_TRUE(SendCloseMessage(kScheduler));
    EXPECT_FALSE(FindWindowClass(kScheduler));
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}
