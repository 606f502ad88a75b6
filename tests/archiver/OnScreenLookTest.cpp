// The built archiver on a real display with a window manager: the captions as the Parts give
// them whole, the program's icon, and a progress dialog with a title bar and no border icons.
#include "MainFixture.h"

#include "common/ProgramRuns.h"
#include "common/XSession.h"

#include <QPoint>
#include <QRegularExpression>

#include <cstdlib>
#include <memory>

namespace {

class OnScreenLook : public MainFixture {
protected:
    void SetUp() override {
        MainFixture::SetUp();
        // Window-class sockets of our own: nothing of a real session is reached.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            m_savedRuntime = runtime;
        ::setenv("XDG_RUNTIME_DIR", sockets.path().c_str(), 1);
        program = InstallProgram("Vandrel", exe.path());
        if (program.empty())
            GTEST_SKIP() << "the program Vandrel is not built";
        x = std::make_unique<XSession>(true);
        if (!x->Unavailable().empty())
            GTEST_SKIP() << x->Unavailable();
    }

    void TearDown() override {
        if (archiver.state() != QProcess::NotRunning) {
            archiver.kill();
            archiver.waitForFinished(10000);
        }
        if (m_savedRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", m_savedRuntime.c_str(), 1);
        MainFixture::TearDown();
    }

    // The program's visible window whose whole title is that caption; 0 when none shows.
    qulonglong WindowTitled(const QString& caption) {
        qulonglong window = 0;
        PollFor([&] {
            return (window = x->VisibleWindow(archiver.processId(),
                                              QRegularExpression::escape(caption)));
        });
        return window;
    }

    QString Property(qulonglong window, const char* name) {
        return x
            ->Tool(QStringLiteral("xprop"),
                   {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(name)})
            .value_or(QString());
    }

    // Kept for a look when VANDREL_SCREENSHOT_DIR names a folder.
    void Screenshot(const char* name) {
        const char* folder = std::getenv("VANDREL_SCREENSHOT_DIR");
        if (!folder || !*folder)
            return;
        x->Tool(QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"),
                 QString::fromLocal8Bit(folder) + u'/' + QString::fromLatin1(name) + ".png"});
    }

    TempFolder sockets;
    std::string program;
    std::unique_ptr<XSession> x;
    QProcess archiver;

private:
    std::string m_savedRuntime;
};

} // namespace

TEST_F(OnScreenLook, CaptionsAreWholeAndTheProgressDialogHasNoBorderIcons) {
    const std::string archive = work / "test.qmz";
    WriteArchive(archive, {{work.path(), "seul.txt", "un seul membre"}});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    ASSERT_TRUE(
        StartProgram(archiver, program, x->Environment(env), {QString::fromStdString(archive)}));

    const qulonglong main = WindowTitled(QStringLiteral("Vandrel - [ test.qmz ]"));
    ASSERT_NE(main, 0u) << "no main window of that very caption";
    EXPECT_TRUE(Property(main, "_NET_WM_ICON").contains(QStringLiteral("Icon ("))) << "no icon";
    Screenshot("main-window");

    // F4 archives: the one-row archive opens the progress dialog, its bar at 0..0.
    x->Tool(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(main),
             QStringLiteral("key"), QStringLiteral("F4")});
    const qulonglong progress = WindowTitled(QStringLiteral("Archivage des fichiers"));
    ASSERT_NE(progress, 0u) << "no progress dialog of that very caption";
    Screenshot("progress-dialog");
    // No frame of the window manager, so none of its buttons: the dialog draws its caption.
    const QString extents = Property(progress, "_NET_FRAME_EXTENTS");
    if (extents.contains(u'=')) {
        for (const QString& side : extents.section(u'=', 1).split(u','))
            EXPECT_EQ(side.trimmed(), QStringLiteral("0")) << extents.toStdString();
    }
    // A drag on that caption moves the dialog.
    const auto origin = [&] {
        const auto shell = x->Tool(QStringLiteral("xdotool"),
                                   {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                    QString::number(progress)});
        QPoint at;
        for (const QString& line : shell.value_or(QString()).split(u'\n')) {
            if (line.startsWith(QStringLiteral("X=")))
                at.setX(line.mid(2).toInt());
            else if (line.startsWith(QStringLiteral("Y=")))
                at.setY(line.mid(2).toInt());
        }
        return at;
    };
    const QPoint before = origin();
    const QPoint grip = before + QPoint(40, 8);
    const QPoint after = grip + QPoint(-120, -90);
    x->Tool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
             QStringLiteral("0.3"), QStringLiteral("mousemove"), QString::number(after.x()),
             QString::number(after.y()), QStringLiteral("sleep"), QStringLiteral("0.3"),
             QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_TRUE(PollFor([&] { return origin() == before + QPoint(-120, -90); }))
        << "from " << before.x() << "," << before.y() << " to " << origin().x() << ","
        << origin().y();
    Screenshot("progress-dialog-moved");

    // Escape asks before it stops: a box captioned by its type alone.
    x->Tool(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(progress),
             QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_NE(WindowTitled(QStringLiteral("Confirmation")), 0u);
    Screenshot("stop-confirmation");
}
