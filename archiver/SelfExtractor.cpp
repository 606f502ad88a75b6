/*
 * Builds a program that carries the open archive: the stub sfx.bin, then the archive's bytes, then
 * a 4-byte little-endian trailer holding the stub's size. SelfExtractorExecute asks for the
 * target, refuses the archive itself as target, confirms an overwrite, can run the archive run
 * first when the list has changed, checks for the stub and calls BuildSelfExtractor under a busy
 * cursor. BuildSelfExtractor writes into a temporary file beside the target and renames it over
 * the target only once the file is complete. On failure it deletes the temporary file and
 * rethrows.
 */
#include "archiver/SelfExtractor.h"

#include "engine/EngineHost.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"
#include "platform/ui/FileDialogs.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using platform::ModalResult;
using platform::MsgType;

namespace {

const char* const kBuildFailed = "Impossible de créer l'archive autoextractible!";

// Both paths name one file: the same inode, or the same path once links are resolved.
bool SameFileOnDisk(const std::string& a, const std::string& b)
{
    // SameFile compares the objects on disk; the canonical-path comparison also catches two
    // spellings of one path through links, "." or "..".
    return platform::SameFile(a, b) || platform::CanonicalPath(a) == platform::CanonicalPath(b);
}

// A fresh file beside target; its path.
std::string MakeTempBeside(const std::string& target)
{
    // For target "/home/u/a.exe" the pattern is "/home/u/.a.exe.XXXXXX": a hidden name in the
    // target's own folder, so the final rename stays within one file system.
    std::string pattern =
        platform::ExtractFilePath(target) + "." + platform::ExtractFileName(target) + ".XXXXXX";
    // mkostemp replaces the six X's in place and creates the file exclusively; the descriptor is
    // closed at once because the file is reopened by path.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw platform::FileCreateError(target, errno);
    ::close(fd);
    // The pattern now holds the name mkostemp chose.
    return pattern;
}

void SyncFolderOf(const std::string& path)
{
    const std::string folder = platform::ExtractFilePath(path);
    // An empty folder means the current directory; a folder that cannot be opened skips the sync
    // without an error.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

void BuildSelfExtractor(const std::string& stub, const std::string& archive,
                        const std::string& target)
{
    // Both sources are opened before anything is created.
    platform::FileStream stubIn(stub, platform::OpenMode::Read, platform::Share::DenyWrite);
    // Other programs may read and write the archive meanwhile.
    platform::FileStream archiveIn(archive, platform::OpenMode::Read, platform::Share::DenyNone);
    // The stub's size is read once and used both for the copy and for the trailer, so the two
    // always agree.
    const std::int64_t stubSize = stubIn.Size();
    // The trailer holds the stub's size in 32 bits.
    if (stubSize > static_cast<std::int64_t>(UINT32_MAX))
        throw platform::StreamReadError(EFBIG);

    // The temporary file is made only after both sources opened and the size check passed, so
    // those failures leave nothing behind.
    const std::string temp = MakeTempBeside(target);
    try {
        platform::FileStream out(temp, platform::OpenMode::ReadWrite, platform::Share::Exclusive);
        // Exactly stubSize bytes are copied, the count the trailer records.
        platform::CopyStreamBytes(stubIn, out, stubSize);
        platform::CopyStreamBytes(archiveIn, out, archiveIn.Size());
        const auto size = static_cast<std::uint32_t>(stubSize);
        // Lowest byte first: a stub of 70000 bytes (0x11170) gives the trailer bytes 0x70, 0x11,
        // 0x01, 0x00.
        const std::uint8_t trailer[4] = {
            static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
        out.Write(trailer, sizeof trailer);
        // mkostemp makes a private file; a program gets the mode a linker would give it.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(out.Handle(), 0777 & ~mask) != 0)
            throw platform::StreamWriteError(errno);
        // The data is flushed and the file closed before the rename, so the target name never
        // points at a partial file.
        out.Flush();
        out.Close();
        if (!platform::RenameFile(temp, target))
            throw platform::FileCreateError(target, errno);
    } catch (...) {
        // Any failure, the rename included, removes the temporary file, and the target keeps its
        // old content.
        platform::DeleteFile(temp);
        throw;
    }
    // The folder is synced after the rename so that the new directory entry reaches the disk too.
    SyncFolderOf(target);
}

void SelfExtractorExecute(EngineHost& host, platform::ui::FileDialogRequest& SaveDialog1,
                          bool listChanged, const std::function<void()>& archiverExecute)
{
    const std::string archive = host.ArchiveFile();
    // Nothing happens without an archive name or when the archive file is gone.
    if (archive.empty() || !platform::FileExists(archive))
        return;

    SaveDialog1.kind = platform::ui::FileDialogRequest::Kind::Save;
    SaveDialog1.title = "Enregistrer l'auto-extractible sous...";
    SaveDialog1.filter = "Fichier exe(*.exe)";
    SaveDialog1.defaultExt = "exe";
    // The proposed name is the archive's with ".exe": "/x/b.qmz" gives "/x/b.exe".
    SaveDialog1.fileName = platform::ChangeFileExt(archive, ".exe");
    const std::optional<std::string> chosen = platform::ui::FileDialogs().Run(SaveDialog1);
    if (!chosen)
        return;
    const std::string target = *chosen;

    // Replacing the archive by the program would lose the archive the window shows.
    if (SameFileOnDisk(target, archive)) {
        host.MessageBox(MsgType::Error, platform::mbOK,
                        "Le fichier de destination est identique au fichier source.");
        return;
    }
    // Any answer but Yes to the overwrite question stops the command.
    if (platform::FileExists(target) &&
        host.MessageBox(MsgType::Information, platform::mbYes | platform::mbCancel,
                        "Le fichier < " + platform::ExtractFileName(target) +
                            " > existe déjà,\rEcraser le fichier ?") != ModalResult::Yes)
        return;

    if (listChanged) {
        const ModalResult answer = host.MessageBox(
            MsgType::Confirmation, platform::mbYesNoCancel,
            "Le contenue de la liste a changé,\rvoulez-vous archiver les changements ?");
        // A box closed without an answer counts as Cancel.
        if (answer == ModalResult::Cancel || answer == ModalResult::None)
            return;
        // No builds from the archive as it is on disk, leaving the listing's changes out.
        if (answer == ModalResult::Yes && archiverExecute)
            archiverExecute();
    }

    const std::string stub = host.ExeDir() + "sfx.bin";
    // The stub's absence is checked after the prompts, and before anything is created.
    if (!platform::FileExists(stub)) {
        host.MessageBox(MsgType::Warning, platform::mbOK,
                        "Impossible de créer une archive autoextractible,\r"
                        "le fichier sfx.bin est absent, réinstallez le programme\r"
                        "afin de remédier à ce problème.");
        return;
    }

    bool built = false;
    // The cursor is restored before the outcome box opens, so the box never shows under a busy
    // cursor.
    host.SetBusyCursor(true);
    try {
        BuildSelfExtractor(stub, archive, target);
        built = true;
    } catch (const std::exception&) {
        // Every failure has the one message below; the target is left as it was.
    }
    host.SetBusyCursor(false);
    // The flag carries the outcome out of the try block so that the cursor is reset before either
    // message.
    if (built)
        host.MessageBox(MsgType::Information, platform::mbOK,
                        "L'archive auto-extractible a été construite avec succès.");
    else
        host.MessageBox(MsgType::Error, platform::mbOK, kBuildFailed);
}
