/*
 * Wraps the platform layer's file, folder and shell operations for the engine. It maps
 * shell-folder names to XDG folders, writes desktop entries, renames without replacing, copies by
 * stream or atomically, checks free space and sizes, and opens files through the shell. Failures
 * the user must see go through EngineAsk's message boxes, while copy failures propagate as the
 * platform's errors.
 */
#include "engine/UtilFile.h"

#include "engine/EngineAsk.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Mask.h"
#include "platform/Mounts.h"
#include "platform/Shell.h"
#include "platform/XdgDirs.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Keeps the root "/" whole; any longer folder loses its trailing delimiter.
std::string withoutTrailingSlash(const std::string& folder) {
    return folder.size() > 1 && folder.back() == '/'
               ? platform::ExcludeTrailingPathDelimiter(folder)
               : folder;
}

} // namespace

std::string GetShellFolder(const std::string& valueName) {
    // Upper-cased once, so each comparison below ignores case: "Desktop" matches "DESKTOP".
    const std::string name = platform::AsciiUpper(valueName);
    std::string folder;
    if (name == "STARTUP")
        folder = platform::AutostartFolder();
    else if (name == "APPDATA")
        folder = platform::ConfigHome();
    else if (name == "LOCAL APPDATA")
        folder = platform::DataHome();
    else if (name == "CACHE")
        folder = platform::CacheHome();
    else {
        static const struct {
            const char* shellName;
            const char* xdgKey;
        } userDirs[] = {
            {"DESKTOP", "DESKTOP"},      {"PERSONAL", "DOCUMENTS"}, {"MY MUSIC", "MUSIC"},
            {"MY PICTURES", "PICTURES"}, {"MY VIDEO", "VIDEOS"},    {"TEMPLATES", "TEMPLATES"},
        };
        // The shell names are distinct, so at most one entry matches; an unknown name leaves
        // folder empty.
        for (const auto& d : userDirs)
            if (name == d.shellName)
                folder = platform::UserDir(d.xdgKey);
    }
    return withoutTrailingSlash(folder);
}

void CreateShortcut(const std::string& target, const std::string& linkFile) {
    std::string file = linkFile;
    if (platform::AsciiUpper(platform::ExtractFileExt(file)) != ".DESKTOP")
        file += ".desktop";
    std::string name = platform::ExtractFileName(file);
    // Drops the 8 characters of ".desktop", in any case, to leave the display name:
    // "Editor.DESKTOP" gives "Editor".
    name.resize(name.size() - 8);
    platform::WriteDesktopEntry(file, name, target);
}

bool ShellRenameFile(EngineAsk& ask, const std::string& oldName, const std::string& newName) {
    const int err = platform::RenameNoReplace(oldName, newName);
    if (err == 0)
        return true;
    ask.MessageBox(platform::MsgType::Error, platform::mbOK,
                   "Impossible de renommer " + oldName + " :\r" + platform::SystemErrorText(err));
    return false;
}

bool IsDirectory(const std::string& path) {
    return !path.empty() && path.back() != '/' && platform::DirectoryExists(path);
}

bool IsCDRomDrive(const std::string& path) {
    return platform::IsCDRomPath(path);
}

std::string GetTempDirectory() {
    return platform::TempPath();
}

void CopyFileByStream(const std::string& source, const std::string& destination) {
    platform::FileStream in(source, platform::OpenMode::Read, platform::Share::Exclusive);
    platform::FileStream out(destination, platform::OpenMode::Create, platform::Share::Exclusive);
    platform::CopyStreamBytes(in, out, in.Size());
    // Close reports what a late write-back failure has to say; the source closes after.
    out.Close();
}

void CopyFileIntoPlace(const std::string& source, const std::string& target) {
    // Nothing is created when the source cannot be read.
    platform::FileStream in(source, platform::OpenMode::Read, platform::Share::Exclusive);
    platform::AtomicFile out(target, platform::AsMadeThere(0666));
    platform::CopyStreamBytes(in, out.Stream(), in.Size());
    // Synced, and the new name on disk too, before a caller deletes the original.
    out.Commit();
}

bool EnoughDiskSpace(const std::string& file, const std::string& target) {
    // Whole sizes: a wrapped 32-bit size would call a large file small.
    const std::int64_t size = FileSizeByName64(file);
    const std::int64_t free = platform::FreeSpace(target);
    // For a 1000-byte file, more than 1100 bytes must be free; exactly 1100 gives false.
    return size + 100 < free;
}

std::int64_t FileSizeByName64(const std::string& path) {
    const std::string mask = platform::ExtractFileName(path);
    // Without wildcards the size comes straight from the path, and a missing file gives 0.
    if (!platform::HasWildcards(mask))
        return platform::FileSize64(path).value_or(0);

    const std::string folder = platform::ExtractFilePath(path);
    // An empty folder part means the current folder.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name != "." && name != ".." && platform::MatchesMask(name, mask))
            names.push_back(name);
    }
    ::closedir(dir);
    // Directory order is arbitrary here; name order makes "the first" the same every time.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (const auto size = platform::FileSize64(folder + name))
            return *size;
    return 0;
}

std::int32_t FileSizeByName(const std::string& path) {
    // Going through uint32 keeps the low 32 bits, which are then read as signed: 3 GiB
    // (3221225472) gives -1073741824.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(FileSizeByName64(path)));
}

void ShellOpenFile(EngineAsk& ask, const std::string& file, const std::string& folder) {
    const int code = platform::ShellOpen(file, {}, folder);
    // Codes above 32 count as success; anything lower is an error code.
    if (code > 32)
        return;
    const std::string text = platform::ShellErrorText(code, file, folder);
    // An error code with no text shows no box.
    if (!text.empty())
        ask.MessageBox(platform::MsgType::Error, platform::mbOK, text);
}
