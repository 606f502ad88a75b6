// The built scheduler started on a desktop whose notification area comes later, as at login
// when the autostart entry runs before the panel.
#include "SchedulerFixture.h"

#include "common/HangGuard.h"
#include "common/ProgramRuns.h"
#include "common/XSession.h"
#include "platform/ui/WindowClass.h"

#include <QStandardPaths>

#include <memory>
#include <set>

namespace {

// Stops a program of the test: terminate, then kill when it does not end.
void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

class TrayIcon : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        scheduler = InstallProgram("Orlimet", exeDir.path());
        if (scheduler.empty())
            GTEST_SKIP() << "the program Orlimet is not built";
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            GTEST_SKIP() << "no notification area program (trayer) is installed";
        if (QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
            GTEST_SKIP() << "xwininfo is not installed";
        x = std::make_unique<XSession>(true);
        if (!x->Unavailable().empty())
            GTEST_SKIP() << x->Unavailable();
    }

    void TearDown() override {
        Stop(orlimet);
        Stop(tray);
        x.reset();
        SchedulerTest::TearDown();
    }

    QProcessEnvironment Environment() const {
        return x->Environment(QProcessEnvironment::systemEnvironment());
    }

    // A notification area at the top of the screen.
    bool StartTray() {
        Stop(tray);
        tray.setProcessEnvironment(Environment());
        tray.setStandardOutputFile(QProcess::nullDevice());
        tray.setStandardErrorFile(QProcess::nullDevice());
        tray.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--widthtype"),
                    QStringLiteral("request")});
        return tray.waitForStarted(kHangGuardMs);
    }

    // The parent of a window; 0 at the root or when it cannot be read.
    qulonglong Parent(qulonglong window) const {
        const auto info =
            x->Tool(QStringLiteral("xwininfo"),
                    {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(window)});
        if (!info)
            return 0;
        qulonglong root = 0, parent = 0;
        for (const QString& line : info->split(u'\n')) {
            const QString trimmed = line.trimmed();
            const auto id = [&](const QString& key) {
                return trimmed.mid(key.size()).section(u' ', 0, 0).toULongLong(nullptr, 16);
            };
            if (trimmed.startsWith(QStringLiteral("Root window id: 0x")))
                root = id(QStringLiteral("Root window id: 0x"));
            else if (trimmed.startsWith(QStringLiteral("Parent window id: 0x")))
                parent = id(QStringLiteral("Parent window id: 0x"));
        }
        return parent == root ? 0 : parent;
    }

    // True when a window of the scheduler sits inside a window of the notification area.
    bool IconEmbedded() const {
        const auto found =
            x->Tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"),
                                                QString::number(orlimet.processId())});
        if (!found)
            return false;
        for (const QString& line : found->split(u'\n')) {
            std::set<qulonglong> seen;
            for (qulonglong w = Parent(line.toULongLong()); w != 0 && seen.insert(w).second;
                 w = Parent(w)) {
                const auto wmClass =
                    x->Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w),
                                                      QStringLiteral("WM_CLASS")});
                if (wmClass && wmClass->contains(QStringLiteral("\"trayer\"")))
                    return true;
            }
        }
        return false;
    }

    std::string scheduler;
    std::unique_ptr<XSession> x;
    QProcess orlimet;
    QProcess tray;
};

TEST_F(TrayIcon, ComesIntoANotificationAreaThatAppearsAfterTheStartAndAgainAfterItsRestart) {
    HangGuard guard;
    ASSERT_TRUE(StartProgram(orlimet, scheduler, Environment()));
    // Started with no notification area on the desktop: it runs on and listens.
    ASSERT_TRUE(PollFor([] {
        return platform::ui::FindWindowClass(QStringLiteral("TFormOrlimet"));
    })) << "the scheduler does not listen on its window class";
    EXPECT_FALSE(IconEmbedded());

    ASSERT_TRUE(StartTray());
    EXPECT_TRUE(PollFor([&] { return IconEmbedded(); }, 15000))
        << "the icon did not come into the notification area that appeared";

    // The panel restarts, as when the desktop's panel crashes.
    ASSERT_TRUE(StartTray());
    EXPECT_TRUE(PollFor([&] { return IconEmbedded(); }, 15000))
        << "the icon did not come back into the restarted notification area";
    EXPECT_EQ(orlimet.state(), QProcess::Running);
}
