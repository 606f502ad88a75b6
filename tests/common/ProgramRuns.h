#pragma once

#include "common/HangGuard.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A built program of this tree: from VANDREL_BIN_DIR when the run names one, else from the
// programs' folder beside the tests' folder. Empty when it is not built.
inline std::string BuiltProgram(const std::string& name) {
    const char* binDir = std::getenv("VANDREL_BIN_DIR");
    const std::string dir = binDir && *binDir
                                ? std::string(binDir)
                                : QCoreApplication::applicationDirPath().toStdString() + "/../bin";
    const std::string path = dir + "/" + name;
    return std::filesystem::exists(path) ? path : std::string();
}

// Copies the built program into a programs' folder (ending in "/"), as it is installed; its
// path there, or empty when it is not built.
inline std::string InstallProgram(const std::string& name, const std::string& exeDir) {
    const std::string built = BuiltProgram(name);
    if (built.empty())
        return {};
    const std::string installed = exeDir + name;
    std::error_code ec;
    std::filesystem::copy_file(built, installed, std::filesystem::copy_options::overwrite_existing,
                               ec);
    return ec ? std::string() : installed;
}

// Starts an installed program in its folder with that environment.
inline bool StartProgram(QProcess& process, const std::string& program,
                         const QProcessEnvironment& env, const QStringList& args = {}) {
    const QString path = QString::fromStdString(program);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(
        QString::fromStdString(std::filesystem::path(program).parent_path()));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(path, args);
    return process.waitForStarted(kHangGuardMs);
}

// Polls the condition, letting this thread's events run, until it holds or the time is up: two
// minutes, a guard against a hang only.
inline bool PollFor(const std::function<bool()>& condition, int limitMs = kHangGuardMs) {
    return QTest::qWaitFor(condition, limitMs);
}

// The processes that run that program file, as /proc shows them.
inline std::vector<pid_t> ProcessesOf(const std::string& program) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path wanted = fs::canonical(program, ec);
    std::vector<pid_t> found;
    if (ec)
        return found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code linkError;
        if (fs::read_symlink(entry.path() / "exe", linkError) == wanted)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}
