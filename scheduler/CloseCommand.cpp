/*
 * Closes a running scheduler only when it was started from the given folder. The chooser accepts
 * the process on the other end of the socket only when the folder of its executable, read from
 * /proc, equals the canonical form of exeDir.
 */
#include "scheduler/CloseCommand.h"

#include "platform/ui/WindowClass.h"
#include "scheduler/MainOrlimet.h"

#include <QString>

#include <filesystem>
#include <string_view>

namespace orlimet {

namespace {

std::string canonicalFolder(const std::string& folder) {
    std::error_code ec;
    // An error gives "", which the chooser never matches; the slash turns "/opt/x" into "/opt/x/",
    // the form ProgramFolderOf returns.
    const std::filesystem::path path = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        return {};
    std::string text = path.string();
    if (!text.ends_with('/'))
        text += '/';
    return text;
}

} // namespace

std::string ProgramFolderOf(pid_t pid) {
    std::error_code ec;
    std::string program =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec || program.empty())
        return {};
    // Linux appends this marker to the link when the executable was removed after start; stripping
    // it keeps the folder comparable.
    constexpr std::string_view removed = " (deleted)";
    if (program.ends_with(removed))
        program.resize(program.size() - removed.size());
    return std::filesystem::path(program).parent_path().string() + "/";
}

int CloseSchedulerStartedFrom(const std::string& exeDir) {
    const std::string here = canonicalFolder(exeDir);
    const platform::ui::CloseOutcome outcome = platform::ui::SendCloseMessageTo(
        QString::fromLatin1(TFormOrlimet::WindowClass),
        [&here](pid_t pid) { return !here.empty() && ProgramFolderOf(pid) == here; });
    // NoneRunning, NotChosen and Closed all give 0.
    return outcome == platform::ui::CloseOutcome::NoAnswer ? 1 : 0;
}

} // namespace orlimet
