#pragma once

#include "common/HangGuard.h"
#include "common/ProgramRuns.h"
#include "common/TempDir.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

// A private X display for tests of real windows: Xvfb on a display number it picks itself,
// with openbox as window manager when asked. Both end with the session; tests skip when it
// could not start.
class XSession {
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 1024;

    explicit XSession(bool windowManager) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            m_unavailable = "Xvfb is not installed";
            return;
        }
        if (windowManager && QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            m_unavailable = "openbox is not installed";
            return;
        }
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
            m_unavailable = "xdotool or xprop is not installed";
            return;
        }
        if (!StartServer(xvfb))
            return;
        if (windowManager)
            StartWindowManager();
    }

    ~XSession() {
        // The window manager first, so that it does not see its display go.
        for (QProcess* process : {&m_windowManager, &m_server}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
    }

    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Why the session could not start; empty when it runs.
    const std::string& Unavailable() const { return m_unavailable; }
    const QString& Display() const { return m_display; }

    // The environment of a program shown on this display.
    QProcessEnvironment Environment(QProcessEnvironment env) const {
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    // Runs an X tool on the display: its trimmed output, nullopt when it fails.
    std::optional<QString> Tool(const QString& program, const QStringList& args) const {
        QProcess tool;
        tool.setProcessEnvironment(Environment(QProcessEnvironment::systemEnvironment()));
        tool.start(program, args);
        if (!tool.waitForFinished(kHangGuardMs)) {
            tool.kill();
            tool.waitForFinished(1000);
            return std::nullopt;
        }
        if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }

    // The visible top-level window of that program with that title; 0 when there is none.
    qulonglong VisibleWindow(qint64 pid, const QString& title) const {
        const auto found =
            Tool(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--all"),
                  QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid),
                  QStringLiteral("--name"), u'^' + title + u'$'});
        return found ? found->section(u'\n', 0, 0).toULongLong() : 0;
    }

    // The window's size with the window manager's frame, as the screen shows it.
    std::optional<QSize> OuterSize(qulonglong window) const {
        const QString id = QString::number(window);
        const auto geometry = Tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                               QStringLiteral("--shell"), id});
        if (!geometry)
            return std::nullopt;
        QSize size;
        for (const QString& line : geometry->split(u'\n')) {
            if (line.startsWith(QStringLiteral("WIDTH=")))
                size.setWidth(line.mid(6).toInt());
            else if (line.startsWith(QStringLiteral("HEIGHT=")))
                size.setHeight(line.mid(7).toInt());
        }
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"; absent without a frame.
        const auto extents = Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), id,
                                                            QStringLiteral("_NET_FRAME_EXTENTS")});
        if (extents && extents->contains(u'=')) {
            const QStringList v = extents->section(u'=', 1).split(u',');
            if (v.size() == 4)
                size += QSize(v[0].toInt() + v[1].toInt(), v[2].toInt() + v[3].toInt());
        }
        return size;
    }

    // The window's state atoms as the window manager set them ("_NET_WM_STATE_HIDDEN", ...).
    QString WindowState(qulonglong window) const {
        return Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window),
                                              QStringLiteral("_NET_WM_STATE")})
            .value_or(QString());
    }

    qulonglong ActiveWindow() const {
        return Tool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")})
            .value_or(QString())
            .toULongLong();
    }

private:
    bool StartServer(const QString& xvfb) {
        // Xvfb writes the display it took to the descriptor once clients can connect.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            m_unavailable = "no pipe for Xvfb";
            return false;
        }
        const int writeEnd = ready[1];
        m_server.setChildProcessModifier([writeEnd] { ::fcntl(writeEnd, F_SETFD, 0); });
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QString::number(writeEnd),
                              QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ::close(writeEnd);
        std::string number;
        // An Xvfb that ends closes its end: the read then finds the end of the pipe.
        const QDeadlineTimer deadline(kHangGuardMs);
        while (!deadline.hasExpired() && !number.ends_with('\n')) {
            pollfd p{ready[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (::read(ready[0], &c, 1) != 1)
                break;
            number += c;
        }
        ::close(ready[0]);
        if (!number.ends_with('\n')) {
            m_unavailable = "Xvfb did not start";
            return false;
        }
        number.pop_back();
        m_display = u':' + QString::fromStdString(number);
        return true;
    }

    void StartWindowManager() {
        // Its own configuration folder: the defaults, not the developer's settings.
        const std::string readyFile = m_config / "ready";
        QProcessEnvironment env = Environment(QProcessEnvironment::systemEnvironment());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(m_config.path()));
        m_windowManager.setProcessEnvironment(env);
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.setStandardErrorFile(QProcess::nullDevice());
        m_windowManager.start(QStringLiteral("openbox"),
                              {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                               QStringLiteral("touch ") + QString::fromStdString(readyFile)});
        if (!PollFor([&] { return std::filesystem::exists(readyFile); }))
            m_unavailable = "openbox did not start";
    }

    std::string m_unavailable;
    QString m_display;
    TempFolder m_config;
    QProcess m_server;
    QProcess m_windowManager;
};
