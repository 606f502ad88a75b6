#include "sfx/Extract.h"

#include "engine/ArchiveFormat.h"
#include "engine/MemberExpander.h"
#include "engine/ParallelExpander.h"
#include "engine/RestoreMember.h"
#include "engine/UtilArchive.h"
#include "engine/UtilFile.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/FolderBelow.h"
#include "platform/RunFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

bool HasParentComponent(const std::string& folder) {
    for (const std::filesystem::path& part : std::filesystem::path(folder))
        if (part == "..")
            return true;
    return false;
}

void PrintError(const std::string& text) {
    PrintLine(stderr, text);
}

// A name as messages show it: a line break or any other control character in it is a "?".
std::string Printable(std::string_view name) {
    std::string shown(name);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

// The stored folder as a relative folder below the destination ("" or ending in "/"), or
// nullopt when it would lead outside it.
std::optional<std::string> RelativeFolder(const std::string& stored) {
    if (HasParentComponent(stored) || stored.find('\0') != std::string::npos)
        return std::nullopt;
    std::string relative = stored.starts_with('/') ? stored.substr(1) : stored;
    if (!relative.empty() && relative.back() != '/')
        relative += '/';
    return relative;
}

// Where the archive lies inside the program file: [Start, End).
struct ArchiveSpan {
    std::int64_t Start = 0;
    std::int64_t End = 0;
};

std::optional<ArchiveSpan> FindArchive(const platform::FileStream& self) {
    const std::int64_t size = self.Size();
    const auto minimum = static_cast<std::int64_t>(kArchiveHeaderSize) + 4;
    if (size < minimum)
        return std::nullopt;
    std::uint8_t trailer[4];
    if (self.ReadAt(size - 4, trailer, 4) != 4)
        return std::nullopt;
    const auto stubSize =
        static_cast<std::int64_t>(static_cast<std::uint32_t>(ReadInt32LE(trailer)));
    ArchiveSpan span{stubSize, size - 4};
    if (span.Start > span.End - static_cast<std::int64_t>(kArchiveHeaderSize))
        return std::nullopt;
    TArchiveHeader header;
    if (self.ReadAt(span.Start, header.Bytes.data(), kArchiveHeaderSize) != kArchiveHeaderSize ||
        !SignatureMatches(header))
        return std::nullopt;
    return span;
}

// "Impossible d'écrire dans < path > : " and the system's reason.
std::string WriteFailedMessage(const std::string& path, int sysError) {
    std::string text = "Impossible d'écrire dans < " + path + " >";
    if (sysError != 0)
        text += " : " + platform::SystemErrorText(sysError);
    return text;
}

// A member written in place, where its folder takes no new file, is first expanded and
// checked in a private folder of this run, removed with it. That folder is made only for the
// first such member: a run that writes none needs no usable temporary folder.
class ScratchFolder {
public:
    std::string Scratch() {
        if (!m_run) {
            if (m_failed)
                std::rethrow_exception(m_failed);
            try {
                m_run.emplace(GetTempDirectory());
            } catch (const platform::Error& e) {
                // Told once; each member that needed it is then told as not written.
                PrintError(e.what());
                m_failed = std::current_exception();
                throw;
            }
        }
        return TempGzPath(*m_run);
    }

private:
    std::optional<platform::RunFolder> m_run;
    std::exception_ptr m_failed;
};

struct Totals {
    int Extracted = 0;
    int Failed = 0;
};

void ReportTotals(const Totals& totals, const std::string& dest) {
    PrintLine(stdout, std::to_string(totals.Extracted) + " fichier(s) extrait(s) sous < " +
                          Printable(dest) + " >.");
    if (totals.Failed > 0)
        std::fprintf(stderr, "%d fichier(s) n'ont pas pu être extraits.\n", totals.Failed);
}

// The folders below dest the members go to. Members of one folder follow one another: it is
// walked once for all of them.
class DestinationFolders {
public:
    explicit DestinationFolders(int destFd) : m_destFd(destFd) {}
    // The folder open, or why it is not; valid until the next call.
    const platform::FolderBelow& Open(const std::string& relative) {
        if (!m_last.Folder.IsOpen() || relative != m_relative) {
            m_last = platform::OpenFolderBelow(m_destFd, relative, true);
            m_relative = relative;
        }
        return m_last;
    }

private:
    int m_destFd;
    std::string m_relative;
    platform::FolderBelow m_last;
};

// One member whose record has been read, expanded straight from this program's file where its
// data starts. Nothing that exists below dest is followed: a member whose folder meets a link
// is refused.
bool ExtractMember(std::int64_t dataStart, const TArchiveEntry& entry, DestinationFolders& folders,
                   const std::string& dest, mode_t mode, const ScratchSource& scratch,
                   TMemberExpander& expander, ParallelExpander& ahead, std::size_t index) {
    const std::string name = entry.Name();
    const std::string stored = entry.Path();
    const std::optional<std::string> relative = RelativeFolder(stored);
    if (!IsSafeMemberName(name)) {
        PrintError(InvalidMemberNameMessage(Printable(name)));
        return false;
    }
    if (!relative) {
        PrintError(InvalidMemberFolderMessage(Printable(stored), Printable(name)));
        return false;
    }
    const std::string folder = dest + *relative;
    const platform::FolderBelow& opened = folders.Open(*relative);
    if (opened.Error == ELOOP) {
        PrintError(LinkInFolderMessage(Printable(folder + name), Printable(dest + opened.Failed)));
        return false;
    }
    if (!opened.Folder.IsOpen()) {
        PrintError("Impossible de créer le dossier < " + Printable(folder) + " >.");
        return false;
    }
    int code = GzipResult::SourceNotOpened;
    try {
        std::optional<ExpandedMember> expanded = ahead.Take(index, dataStart, entry.PackedSize());
        const TPackedMember member{dataStart, entry.PackedSize(), nullptr,
                                   expanded ? &*expanded : nullptr};
        code = ExpandIntoFolder(expander, member, opened.Folder.Get(), folder, name, mode, scratch);
    } catch (const platform::Error& e) {
        PrintError(e.what());
    }
    // A full disk or a file that cannot be written is not damaged data.
    if (code == GzipResult::DestinationNotCreated || code == GzipResult::NotWhole) {
        PrintError(
            WriteFailedMessage(Printable(folder + name), ExpandFailureReason(expander, code)));
        return false;
    }
    if (code != GzipResult::Done) {
        PrintError(DecompressFailedMessage(Printable(*relative + name)));
        return false;
    }
    PrintLine(stdout, "Extrait : " + Printable(*relative + name));
    return true;
}

} // namespace

std::string PlainLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    bool lineBreak = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            lineBreak = true;
            continue;
        }
        if (lineBreak) {
            // The message's own line breaks (CR, for message boxes) join its lines by one blank.
            if (!line.empty() && line.back() != ' ' && c != ' ')
                line += ' ';
            lineBreak = false;
        }
        const auto byte = static_cast<unsigned char>(c);
        // Nothing of a name can move the cursor or send the terminal a command.
        line += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return line;
}

void PrintLine(std::FILE* out, std::string_view text) {
    const std::string line = PlainLine(text) + '\n';
    std::fputs(line.c_str(), out);
}

int Extract(const std::string& programFile, const std::string& dest) {
    platform::FileStream self(programFile, platform::OpenMode::Read);
    const std::optional<ArchiveSpan> span = FindArchive(self);
    if (!span) {
        PrintError("Ce programme ne contient aucune archive valide : il est incomplet ou "
                   "endommagé.");
        return kExitFailed;
    }
    // The folder itself is the user's, reached as he named it.
    const platform::FolderHandle destFd =
        platform::ForceDirectories(dest) ? platform::OpenFolder(dest) : platform::FolderHandle();
    if (!destFd.IsOpen()) {
        PrintError("Impossible de créer le dossier < " + Printable(dest) + " >.");
        return kExitFailed;
    }
    ScratchFolder run;
    const ScratchSource scratch = [&run] { return run.Scratch(); };
    TMemberExpander expander(self);
    // Read once: every member is a file made as any other.
    const mode_t mode = platform::AsMadeThere(0666);
    // Members are expanded ahead on every processor, into nameless files of their folders that
    // are there already; each is linked under its name here, in file order.
    std::vector<ParallelExpander::Span> plan;
    TArchiveEntry buffer;
    WalkRecordsIn(self, span->Start, span->End, buffer,
                  [&](std::int64_t position, const TArchiveEntry& entry) {
                      const std::optional<std::string> relative = RelativeFolder(entry.Path());
                      plan.push_back(
                          {span->Start + position + static_cast<std::int64_t>(kArchiveEntrySize),
                           std::max<std::int64_t>(entry.PackedSize(), 0),
                           relative ? dest + *relative + entry.Name() : std::string()});
                      return true;
                  });
    // The members go to nameless files of their own folders, or to memory where that would
    // take the room of the members before them.
    ParallelExpander ahead(self, std::string(), std::move(plan), destFd.Get(), mode, dest);
    std::size_t index = 0;
    DestinationFolders folders(destFd.Get());
    Totals totals;
    const auto recordSize = static_cast<std::int64_t>(kArchiveEntrySize);
    std::int64_t position = span->Start + static_cast<std::int64_t>(kArchiveHeaderSize);
    while (position < span->End) {
        TArchiveEntry entry;
        const std::int64_t dataStart = position + recordSize;
        const bool whole =
            dataStart <= span->End &&
            self.ReadAt(position, entry.Bytes.data(), kArchiveEntrySize) == kArchiveEntrySize;
        const std::int64_t packed = entry.PackedSize();
        if (!whole || packed < 0 || packed > span->End - dataStart) {
            // Nothing after a damaged record can be trusted to be a record.
            PrintError("L'archive est endommagée à la position " +
                       std::to_string(position - span->Start) + " : l'extraction est interrompue.");
            ++totals.Failed;
            ReportTotals(totals, dest);
            return kExitFailed;
        }
        if (ExtractMember(dataStart, entry, folders, dest, mode, scratch, expander, ahead, index++))
            ++totals.Extracted;
        else
            ++totals.Failed;
        position = dataStart + packed;
    }
    ReportTotals(totals, dest);
    return totals.Failed == 0 ? kExitOk : kExitFailed;
}
