#pragma once

#include "common/HangGuard.h"
#include "common/TempDir.h"

#include "autobackup/OrlimetSettings.h"
#include "platform/MessageService.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/ModalDriver.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Lets the event loop run until the condition holds; false when it never does within two
// minutes, a guard against a hang only.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = kHangGuardMs) {
    return QTest::qWaitFor(condition, limitMs);
}

// Acts on the next modal dialog as soon as it is up; it must be a T.
template <typename T> void OnNextModal(std::function<void(T&)> act) {
    platform::ui::ActOnNextModal([act = std::move(act)](QWidget* modal) {
        auto* dialog = qobject_cast<T*>(modal);
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
    });
}

// A programs' folder per test, scripted boxes and file dialogs (every answer must be used), a
// record of the error box, and window-class sockets of our own so that nothing of a real
// session is reached.
class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            m_savedRuntime = runtime;
        ::setenv("XDG_RUNTIME_DIR", sockets.path().c_str(), 1);
        platform::SetMessageService(&messages);
        platform::ui::SetFileDialogService(&files);
        platform::ui::SetErrorBoxHandler([this](const QString& text) { errors << text; });
    }
    void TearDown() override {
        platform::ui::CancelModalActions();
        platform::ui::SetErrorBoxHandler({});
        platform::SetMessageService(nullptr);
        platform::ui::SetFileDialogService(nullptr);
        if (m_savedRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", m_savedRuntime.c_str(), 1);
        EXPECT_TRUE(messages.AllAnswersUsed());
        EXPECT_TRUE(files.AllAnswersUsed());
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : messages.Boxes())
            texts.push_back(box.text);
        return texts;
    }

    std::string CfgPath() const { return autobackup::OrlimetCfgPath(exeDir.path()); }
    std::string JournalFile() const { return exeDir / "Script/Journal_Orlimet.txt"; }
    void MakeScriptFolder() const { std::filesystem::create_directories(exeDir / "Script"); }

    // An archive and a selection list that exist, named in the settings with these values.
    autobackup::OrlimetSettings ValidSettings(int day, const std::string& hour) const {
        autobackup::OrlimetSettings s;
        s.Auto_Arch = exeDir.write("Mes archives/docs.qmz", "archive");
        s.Auto_Script = exeDir.write("Script/docs.wnx", "/home/u/a.txt\r\n");
        s.Auto_Exec = true;
        s.FJour = day;
        s.FHeure = hour;
        return s;
    }

    // A local time of the test's time zone.
    static std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        t.tm_isdst = -1;
        return std::mktime(&t);
    }

    TempFolder exeDir;
    TempFolder sockets;
    platform::ScriptedMessageService messages;
    platform::ui::ScriptedFileDialogs files;
    QStringList errors;

private:
    std::string m_savedRuntime;
};
