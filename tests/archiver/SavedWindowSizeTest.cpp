// The built archiver started again and again in one programs' folder: the outer size it saves
// is the one it shows at the next start, with a window manager's frame and without one.
#include "common/HangGuard.h"
#include "common/ProgramRuns.h"
#include "common/TempDir.h"
#include "common/XSession.h"
#include "platform/IniFile.h"
#include "platform/ui/WindowClass.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>

// Sizes in the failure messages as "700x500".
void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << "x" << size.height();
}

namespace {

// The class by which each start's main window is found once it runs and is then sent its close
// message.
const QString kWindowClass = QStringLiteral("TMainVandrel2002");

// Offscreen starts no XSession, so x stays null; BareX and WindowManager each start one, passing
// true to XSession only for WindowManager.
enum class Desktop { Offscreen, BareX, WindowManager };

struct SizeCase {
    const char* name;
    Desktop desktop;
    // When true, the config holds the screen's size, and on X the test expects the vertically
    // maximised state instead of a given outer size.
    bool maximised; // the saved size is the screen's
};

std::ostream& operator<<(std::ostream& out, const SizeCase& c) {
    return out << c.name;
}

// Reads WidthSize and HeightSize from the [Window] section; a missing key reads as 0, so a config
// without them gives 0x0.
QSize SavedSize(const std::string& cfg) {
    const platform::IniFile ini(cfg);
    return {ini.ReadInteger("Window", "WidthSize", 0), ini.ReadInteger("Window", "HeightSize", 0)};
}

} // namespace

class SavedWindowSize : public ::testing::TestWithParam<SizeCase> {
protected:
    // XDG_RUNTIME_DIR points at the test's own socket folder before any start, so every start's
    // window-class sockets fall there; the old value is kept for TearDown.
    void SetUp() override {
        // Window-class sockets of our own: nothing of a real session is reached.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            m_savedRuntime = runtime;
        ::setenv("XDG_RUNTIME_DIR", sockets.path().c_str(), 1);
        program = InstallProgram("Vandrel", exe.path());
        if (program.empty())
            GTEST_SKIP() << "the program Vandrel is not built";
        if (GetParam().desktop != Desktop::Offscreen) {
            x = std::make_unique<XSession>(GetParam().desktop == Desktop::WindowManager);
            if (!x->Unavailable().empty())
                GTEST_SKIP() << x->Unavailable();
        }
    }

    // Puts the saved XDG_RUNTIME_DIR back, or removes it when none was saved.
    void TearDown() override {
        if (m_savedRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", m_savedRuntime.c_str(), 1);
    }

    // The XSession's fixed size when a display was started, otherwise the primary screen of the
    // test's own Qt application.
    QSize Screen() const {
        return x ? QSize(XSession::kWidth, XSession::kHeight)
                 : QGuiApplication::primaryScreen()->size();
    }

    // One start: the window as it is shown, then closed by its window-class message.
    void StartAndClose(const QSize& saved) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With no display the program draws on Qt's offscreen platform; with one, the environment
        // goes through x->Environment first.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess archiver;
        ASSERT_TRUE(StartProgram(archiver, program, x ? x->Environment(env) : env));
        // The window class must be registered before the close message at the end can reach it.
        ASSERT_TRUE(PollFor([] { return platform::ui::FindWindowClass(kWindowClass); }));
        if (x) {
            qulonglong window = 0;
            ASSERT_TRUE(PollFor([&] {
                return (window = x->VisibleWindow(archiver.processId(), QStringLiteral("Vandrel")));
            }));
            if (GetParam().maximised) {
                EXPECT_TRUE(PollFor([&] {
                    return x->WindowState(window).contains(
                        QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT"));
                })) << x->WindowState(window).toStdString();
            } else {
                // Polls until the outer size, frame included, equals the saved one, such as
                // 700x500.
                std::optional<QSize> shown;
                EXPECT_TRUE(PollFor([&] { return (shown = x->OuterSize(window)) == saved; }))
                    << "shown " << ::testing::PrintToString(shown.value_or(QSize()));
            }
        }
        // Closed by its message, not killed, so the program ends normally with exit code 0 and its
        // saved size can be read back.
        ASSERT_TRUE(platform::ui::SendCloseMessage(kWindowClass));
        ASSERT_TRUE(archiver.waitForFinished(kHangGuardMs));
        EXPECT_EQ(archiver.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(archiver.exitCode(), 0);
    }

    TempFolder exe;
    TempFolder sockets;
    std::string program;
    std::unique_ptr<XSession> x;

private:
    std::string m_savedRuntime;
};

TEST_P(SavedWindowSize, StaysTheSameOverStarts) {
    const std::string cfg = exe / "Vandrel.cfg";
    // 700x500, or the whole screen for the maximised cases.
    const QSize first = GetParam().maximised ? Screen() : QSize(700, 500);
    exe.write("Vandrel.cfg", "[Window]\r\nWidthSize=" + std::to_string(first.width()) +
                                 "\r\nHeightSize=" + std::to_string(first.height()) + "\r\n");
    // The config is written once; starts 2 and 3 each read only what the start before them saved.
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_NO_FATAL_FAILURE(StartAndClose(first));
        const QSize saved = SavedSize(cfg);
        // At least the screen in each dimension, never compared for equality.
        if (GetParam().maximised) {
            // The whole screen, so that the next start is maximised again.
            EXPECT_GE(saved.width(), Screen().width());
            EXPECT_GE(saved.height(), Screen().height());
        } else {
            EXPECT_EQ(saved, first);
        }
    }
}

// Each case is named by its name field, so a failure shows which display and mode it ran on.
INSTANTIATE_TEST_SUITE_P(
    Displays, SavedWindowSize,
    ::testing::Values(SizeCase{"WindowManager", Desktop::WindowManager, false},
                      SizeCase{"WindowManagerMaximised", Desktop::WindowManager, true},
                      SizeCase{"BareX", Desktop::BareX, false},
                      SizeCase{"BareXMaximised", Desktop::BareX, true},
                      SizeCase{"Offscreen", Desktop::Offscreen, false},
                      SizeCase{"OffscreenMaximised", Desktop::Offscreen, true}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });
