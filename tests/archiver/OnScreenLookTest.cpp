// The built archiver on a real display with a window manager: the captions as the Parts give
// them whole, the program's icon, a progress dialog with a title bar and no border icons, and
// the error box that ends a failed unattended run.
#include "MainFixture.h"

#include "archiver/AddFiles.h"
#include "common/ProgramRuns.h"
#include "common/XSession.h"
#include "platform/ui/WindowClass.h"

#include <QPoint>
#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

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

TEST_F(OnScreenLook, UnattendedRunWhoseFolderIsChangedUnderItEndsInTheErrorBoxNotInSilence) {
    namespace fs = std::filesystem;
    const std::string folder = work / "travail/";
    const std::string trap = work / "piege/";
    fs::create_directories(folder);
    fs::create_directories(trap);
    fs::create_directories(exe / "Script");
    // Large enough that the run is still compressing when its folder is changed.
    std::mt19937_64 noise(7);
    for (const char* name : {"gros/1.bin", "gros/2.bin"}) {
        std::string bytes(24u << 20, '\0');
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t v = noise();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        work.write(name, bytes);
    }
    const std::string archive = work / "partage.qmz";
    WriteArchive(archive, {});
    const std::string before = ReadWholeFile(archive);
    const std::string list = exe / "Script/auto.wnx";
    WriteSelectionList(list, {work / "gros/*.*"});
    exe.write("Orlimet.cfg",
              "[Archive]\r\nAuto_Arch=" + archive + "\r\n[Script]\r\nAuto_Script=" + list + "\r\n");
    exe.write("Vandrel.cfg", "[Application]\r\ntemporary=" + folder + "\r\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    ASSERT_TRUE(StartProgram(archiver, program, x->Environment(env), {QStringLiteral("/ORLIMET")}));

    // Another program of the user renames the run's folder and puts a link in its place.
    bool changed = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!changed && archiver.state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() < limit) {
        for (const std::string& name : NamesIn(folder)) {
            if (fs::exists(folder + name + "/partage.qmz.new")) {
                fs::rename(folder + name, folder + "deplace");
                fs::create_directory_symlink(trap, folder + name);
                changed = true;
            }
        }
        if (!changed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!changed)
        GTEST_SKIP() << "the run ended before its folder could be changed";

    // The box with the application's title says why; the archive is as it was.
    const qulonglong box = WindowTitled(QStringLiteral("Vandrel"));
    ASSERT_NE(box, 0u) << "the run did not end in the error box";
    Screenshot("unattended-error");
    EXPECT_EQ(ReadWholeFile(archive), before);
    EXPECT_TRUE(NamesIn(trap).empty());
    x->Tool(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(box),
             QStringLiteral("key"), QStringLiteral("Return")});

    // The archiver stays open after the error; when it is closed, its status is not success.
    EXPECT_NE(WindowTitled(QStringLiteral("Vandrel - [ partage.qmz ]")), 0u);
    ASSERT_TRUE(platform::ui::SendCloseMessage(QStringLiteral("TMainVandrel2002")));
    ASSERT_TRUE(archiver.waitForFinished(20000));
    EXPECT_EQ(archiver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(archiver.exitCode(), 1);
    EXPECT_EQ(ReadWholeFile(archive), before);
}
