// The built archiver on a real display with a window manager: the captions shown whole,
// the program's icon, a progress dialog with a title bar and no border icons, and
// the error box that ends a failed unattended run.
#include "common/HangGuard.h"
#include "MainFixture.h"

#include "common/ProgramRuns.h"
#include "common/XSession.h"
#include "platform/ui/WindowClass.h"
#include "session/AddFiles.h"

#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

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

    // The program's visible windows whose whole title is that caption.
    std::vector<qulonglong> WindowsTitled(const QString& caption) {
        const auto found = x->Tool(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--all"),
                                    QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                    QString::number(archiver.processId()), QStringLiteral("--name"),
                                    u'^' + QRegularExpression::escape(caption) + u'$'});
        std::vector<qulonglong> windows;
        for (const QString& id : found.value_or(QString()).split(u'\n', Qt::SkipEmptyParts))
            windows.push_back(id.toULongLong());
        return windows;
    }

    // The window a dialog is transient for (WM_TRANSIENT_FOR); 0 when none.
    qulonglong TransientFor(qulonglong window) {
        const QString value = Property(window, "WM_TRANSIENT_FOR");
        return value.contains(u'#') ? value.section(u'#', 1).trimmed().toULongLong(nullptr, 16) : 0;
    }

    // Where the window lies on the screen, without the window manager's frame.
    QRect Geometry(qulonglong window) {
        const auto shell = x->Tool(QStringLiteral("xdotool"),
                                   {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                    QString::number(window)});
        QRect at;
        for (const QString& line : shell.value_or(QString()).split(u'\n')) {
            const int value = line.section(u'=', 1).toInt();
            if (line.startsWith(QStringLiteral("X=")))
                at.moveLeft(value);
            else if (line.startsWith(QStringLiteral("Y=")))
                at.moveTop(value);
            else if (line.startsWith(QStringLiteral("WIDTH=")))
                at.setWidth(value);
            else if (line.startsWith(QStringLiteral("HEIGHT=")))
                at.setHeight(value);
        }
        return at;
    }

    // The window's client area on the screen, from the server itself.
    QRect Client(qulonglong window) {
        const QString info =
            x->Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)})
                .value_or(QString());
        const auto value = [&](const char* name) {
            const QRegularExpression line(QString::fromLatin1(name) +
                                          QStringLiteral(":\\s*(-?\\d+)"));
            return line.match(info).captured(1).toInt();
        };
        return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
                value("Height")};
    }

    // The window with the window manager's frame round it.
    QRect Outer(qulonglong window) {
        const QStringList sides =
            Property(window, "_NET_FRAME_EXTENTS").section(u'=', 1).split(u',');
        const auto side = [&](int i) { return sides.size() == 4 ? sides[i].trimmed().toInt() : 0; };
        return Client(window).adjusted(-side(0), -side(2), side(1), side(3));
    }

    // Neither minimise nor maximise among what the window manager offers for the window.
    void ExpectCloseButtonAlone(qulonglong window) {
        const QString actions = Property(window, "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_TRUE(actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")))
            << actions.toStdString();
        EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_MINIMIZE")))
            << actions.toStdString();
        EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE")))
            << actions.toStdString();
    }

    static void ExpectCentredOn(const QRect& window, const QRect& area) {
        const QPoint off = window.center() - area.center();
        EXPECT_LE(std::abs(off.x()), 1) << off.x() << "," << off.y();
        EXPECT_LE(std::abs(off.y()), 1) << off.x() << "," << off.y();
    }

    // The window manager may frame and move a window some time after it is mapped: the place
    // that counts is the one the window settles at.
    void ExpectSettlesCentredOn(qulonglong window, const std::function<QRect()>& area) {
        PollFor([&] {
            const QPoint off = Outer(window).center() - area().center();
            return std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1;
        });
        ExpectCentredOn(Outer(window), area());
    }

    // Activates the window and types those keys in it.
    void Keys(qulonglong window, const QStringList& keys) {
        x->Tool(QStringLiteral("xdotool"),
                QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                            QString::number(window), QStringLiteral("key")} +
                    keys);
    }

    // The box a press of Escape shows ("Opération abandonnée", captioned by the program's
    // name): the one window of that caption that is not the main window; 0 unless exactly one.
    qulonglong AbandonBox(qulonglong main) {
        qulonglong box = 0;
        int count = 0;
        for (const qulonglong window : WindowsTitled(QStringLiteral("Vandrel")))
            if (window != main) {
                box = window;
                ++count;
            }
        return count == 1 ? box : 0;
    }

    // Ctrl+O on the main window until the Open dialog shows: a key sent as the program starts
    // may reach the window before it takes keys, and is lost. 0 when it never shows.
    qulonglong OpenDialog(qulonglong main) {
        qulonglong open = 0;
        for (int attempt = 0; attempt < 5 && !open; ++attempt) {
            Keys(main, {QStringLiteral("ctrl+o")});
            PollFor(
                [&] {
                    return (open = x->VisibleWindow(archiver.processId(),
                                                    QStringLiteral("Ouvrir une archive QMZ")));
                },
                3000);
        }
        return open;
    }

    // Waits until the main window takes keys: an Open dialog opened and cancelled.
    bool TakesKeys(qulonglong main) {
        const qulonglong open = OpenDialog(main);
        if (!open)
            return false;
        Keys(open, {QStringLiteral("Escape")});
        return PollFor(
            [&] { return WindowsTitled(QStringLiteral("Ouvrir une archive QMZ")).empty(); });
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
    const auto origin = [&] { return Geometry(progress).topLeft(); };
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

    // Escape asks before it stops: a box captioned by its type alone, over the dialog.
    Keys(progress, {QStringLiteral("Escape")});
    const qulonglong confirmation = WindowTitled(QStringLiteral("Confirmation"));
    ASSERT_NE(confirmation, 0u);
    Screenshot("stop-confirmation");
    EXPECT_EQ(TransientFor(confirmation), progress);
    EXPECT_TRUE(Geometry(progress).contains(Geometry(confirmation).center()));
}

// One press of Escape, with the focus in the comment field or moved on by Tab, shows one box:
// the main window's own, over it, wide enough for openbox to show its caption whole.
TEST_F(OnScreenLook, OneEscapeShowsOneBoxOfTheMainWindow) {
    ASSERT_TRUE(StartProgram(archiver, program,
                             x->Environment(QProcessEnvironment::systemEnvironment()), {}));
    const qulonglong main = WindowTitled(QStringLiteral("Vandrel"));
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(TakesKeys(main));
    for (const bool tab : {false, true}) {
        SCOPED_TRACE(tab ? "after Tab" : "in the comment field");
        Keys(main, tab ? QStringList{QStringLiteral("Tab"), QStringLiteral("Escape")}
                       : QStringList{QStringLiteral("Escape")});
        qulonglong box = 0;
        ASSERT_TRUE(PollFor([&] { return (box = AbandonBox(main)) != 0; }));
        Screenshot(tab ? "escape-after-tab" : "escape");
        EXPECT_EQ(TransientFor(box), main);
        EXPECT_LE((Geometry(box).center() - Geometry(main).center()).manhattanLength(), 40);
        // Openbox's title bar gives its icon, its three buttons and its margins about 110
        // pixels; the bold caption needs 50 more. It cut "Vandrel" in a box 156 wide.
        const auto outer = x->OuterSize(box);
        ASSERT_TRUE(outer.has_value());
        EXPECT_GE(outer->width(), 180);

        Keys(box, {QStringLiteral("Return")});
        ASSERT_TRUE(PollFor([&] { return WindowsTitled(QStringLiteral("Vandrel")).size() == 1; }));
        // No second box for the same press once the first is closed.
        QThread::msleep(800);
        EXPECT_EQ(WindowsTitled(QStringLiteral("Vandrel")).size(), 1u);
    }
}

// Open takes a name that does not exist, so that its own warning says so; the dialog and the
// warning both belong to the main window (no taskbar entry of their own).
TEST_F(OnScreenLook, OpenOfAMissingNameGivesTheCommandsWarning) {
    ASSERT_TRUE(StartProgram(archiver, program,
                             x->Environment(QProcessEnvironment::systemEnvironment()), {}));
    const qulonglong main = WindowTitled(QStringLiteral("Vandrel"));
    ASSERT_NE(main, 0u);
    const qulonglong open = OpenDialog(main);
    ASSERT_NE(open, 0u);
    EXPECT_EQ(TransientFor(open), main);
    x->Tool(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(open),
             QStringLiteral("type"), QString::fromStdString(work / "absente")});
    Keys(open, {QStringLiteral("Return")});
    const qulonglong warning = WindowTitled(QStringLiteral("Avertissement"));
    ASSERT_NE(warning, 0u) << "the dialog refused the name itself";
    Screenshot("open-missing");
    EXPECT_EQ(TransientFor(warning), main);
    EXPECT_TRUE(WindowsTitled(QStringLiteral("Ouvrir une archive QMZ")).empty());
}

// The wait window of a long add has no frame of the window manager, so neither caption text
// nor buttons; it stays above, and steps aside for the box of Escape, which stops the add.
TEST_F(OnScreenLook, TheWaitWindowHasNoFrameAndEscapeStopsTheAdd) {
    const std::string archive = work / "test.qmz";
    WriteArchive(archive, {{work.path(), "seul.txt", "un seul membre"}});
    // A folder of many files, so that the add lasts some seconds.
    std::filesystem::create_directories(exe / "Script");
    std::ofstream(exe / "Script/beaucoup.wnx", std::ios::binary) << "/usr/share/*.*\r\n";
    ASSERT_TRUE(StartProgram(archiver, program,
                             x->Environment(QProcessEnvironment::systemEnvironment()),
                             {QString::fromStdString(archive)}));
    const qulonglong main = WindowTitled(QStringLiteral("Vandrel - [ test.qmz ]"));
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(TakesKeys(main));
    // The "Scripts" menu is the one after "Action"; its last entry is the list.
    Keys(main, {QStringLiteral("alt+a")});
    QThread::msleep(300);
    Keys(main, {QStringLiteral("Right"), QStringLiteral("Up"), QStringLiteral("Return")});

    const auto waitWindow = [&]() -> qulonglong {
        for (const qulonglong window : WindowsTitled(QString()))
            if (TransientFor(window) == main)
                return window;
        return 0;
    };
    qulonglong wait = 0;
    ASSERT_TRUE(PollFor([&] { return (wait = waitWindow()) != 0; }, 5000));
    Screenshot("wait-window");
    const QString extents = Property(wait, "_NET_FRAME_EXTENTS");
    if (extents.contains(u'=')) {
        for (const QString& side : extents.section(u'=', 1).split(u','))
            EXPECT_EQ(side.trimmed(), QStringLiteral("0")) << extents.toStdString();
    }
    EXPECT_TRUE(x->WindowState(wait).contains(QStringLiteral("_NET_WM_STATE_ABOVE")))
        << x->WindowState(wait).toStdString();

    Keys(main, {QStringLiteral("Escape")});
    qulonglong box = 0;
    ASSERT_TRUE(PollFor([&] { return (box = AbandonBox(main)) != 0; }));
    Screenshot("escape-during-add");
    EXPECT_EQ(waitWindow(), 0u) << "the wait window covers the box";
    Keys(box, {QStringLiteral("Return")});
    // The add stops at its next file: the wait window goes for good, and no box follows.
    EXPECT_TRUE(PollFor([&] { return waitWindow() == 0 && AbandonBox(main) == 0; }, 3000));
    QThread::msleep(800);
    EXPECT_EQ(waitWindow(), 0u);
    EXPECT_EQ(WindowsTitled(QStringLiteral("Vandrel")).size(), 0u);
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
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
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
    Keys(box, {QStringLiteral("Return")});

    // The archiver stays open after the error; when it is closed, its status is not success.
    EXPECT_NE(WindowTitled(QStringLiteral("Vandrel - [ partage.qmz ]")), 0u);
    ASSERT_TRUE(platform::ui::SendCloseMessage(QStringLiteral("TMainVandrel2002")));
    ASSERT_TRUE(archiver.waitForFinished(kHangGuardMs));
    EXPECT_EQ(archiver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(archiver.exitCode(), 1);
    EXPECT_EQ(ReadWholeFile(archive), before);
}

// The dialogs and boxes of the first use of a fresh program: the window manager's frame with a
// close button alone, their client areas at their sizes, each frame centred on the screen or,
// for a box, on the dialog it belongs to.
TEST_F(OnScreenLook, DialogsAndBoxesHaveACloseButtonAloneAndOpenCentred) {
    const std::string archive = work / "test.qmz";
    WriteArchive(archive, {{work.path(), "seul.txt", "un seul membre"}});
    ASSERT_TRUE(StartProgram(archiver, program,
                             x->Environment(QProcessEnvironment::systemEnvironment()),
                             {QString::fromStdString(archive)}));
    const qulonglong main = WindowTitled(QStringLiteral("Vandrel - [ test.qmz ]"));
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(TakesKeys(main));
    const QRect screen(0, 0, XSession::kWidth, XSession::kHeight);

    struct Case {
        const char* key;
        const char* caption;
        QSize client;
    };
    for (const Case& c : {Case{"F8", "Supprimer des scripts enregistrés", QSize(376, 364)},
                          Case{"F9", "Options", QSize(375, 343)}}) {
        SCOPED_TRACE(c.caption);
        Keys(main, {QString::fromLatin1(c.key)});
        const qulonglong dialog = WindowTitled(QString::fromUtf8(c.caption));
        ASSERT_NE(dialog, 0u);
        Screenshot(c.key);
        ExpectCloseButtonAlone(dialog);
        EXPECT_EQ(Client(dialog).size(), c.client);
        ExpectSettlesCentredOn(dialog, [&] { return screen; });
        Keys(dialog, {QStringLiteral("Escape")});
        ASSERT_TRUE(PollFor([&] { return WindowsTitled(QString::fromUtf8(c.caption)).empty(); }));
    }

    // The first box of the program, over the progress dialog.
    Keys(main, {QStringLiteral("F4")});
    const qulonglong progress = WindowTitled(QStringLiteral("Archivage des fichiers"));
    ASSERT_NE(progress, 0u);
    Keys(progress, {QStringLiteral("Escape")});
    const qulonglong confirmation = WindowTitled(QStringLiteral("Confirmation"));
    ASSERT_NE(confirmation, 0u);
    Screenshot("first-box");
    ExpectCloseButtonAlone(confirmation);
    ExpectSettlesCentredOn(confirmation, [&] { return Outer(progress); });
    Keys(confirmation, {QStringLiteral("Return")});
    EXPECT_TRUE(
        PollFor([&] { return WindowsTitled(QStringLiteral("Archivage des fichiers")).empty(); }));
}
