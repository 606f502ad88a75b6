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

// The engine's messages break lines with CR, for message boxes.
void PrintError(std::string text) {
    for (char& c : text)
        if (c == '\r')
            c = '\n';
    std::fprintf(stderr, "%s\n", text.c_str());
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

struct Totals {
    int Extracted = 0;
    int Failed = 0;
};

void ReportTotals(const Totals& totals, const std::string& dest) {
    std::printf("%d fichier(s) extrait(s) sous < %s >.\n", totals.Extracted, dest.c_str());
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
                   const std::string& dest, mode_t mode, const std::string& scratch,
                   TMemberExpander& expander, ParallelExpander& ahead, std::size_t index) {
    const std::string name = entry.Name();
    const std::string stored = entry.Path();
    const std::optional<std::string> relative = RelativeFolder(stored);
    if (!IsSafeMemberName(name)) {
        PrintError(InvalidMemberNameMessage(name));
        return false;
    }
    if (!relative) {
        PrintError(InvalidMemberFolderMessage(stored, name));
        return false;
    }
    const std::string folder = dest + *relative;
    const platform::FolderBelow& opened = folders.Open(*relative);
    if (opened.Error == ELOOP) {
        PrintError(LinkInFolderMessage(folder + name, dest + opened.Failed));
        return false;
    }
    if (!opened.Folder.IsOpen()) {
        std::fprintf(stderr, "Impossible de créer le dossier < %s >.\n", folder.c_str());
        return false;
    }
    int code = 1;
    try {
        std::optional<ExpandedMember> expanded = ahead.Take(index, dataStart, entry.PackedSize());
        const TPackedMember member{dataStart, entry.PackedSize(), nullptr,
                                   expanded ? &*expanded : nullptr};
        code = ExpandIntoFolder(expander, member, opened.Folder.Get(), folder, name, mode, scratch);
    } catch (const platform::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    // A full disk or a file that cannot be written is not damaged data.
    if (code == 2 || code == 102) {
        PrintError(WriteFailedMessage(folder + name, ExpandFailureReason(expander, code)));
        return false;
    }
    if (code != 0) {
        PrintError(DecompressFailedMessage(*relative + name));
        return false;
    }
    std::printf("Extrait : %s%s\n", relative->c_str(), name.c_str());
    return true;
}

} // namespace

int Extract(const std::string& programFile, const std::string& dest) {
    platform::FileStream self(programFile, platform::OpenMode::Read);
    const std::optional<ArchiveSpan> span = FindArchive(self);
    if (!span) {
        std::fprintf(stderr, "Ce programme ne contient aucune archive valide : il est incomplet "
                             "ou endommagé.\n");
        return kExitFailed;
    }
    // The folder itself is the user's, reached as he named it.
    const platform::FolderHandle destFd =
        platform::ForceDirectories(dest) ? platform::OpenFolder(dest) : platform::FolderHandle();
    if (!destFd.IsOpen()) {
        std::fprintf(stderr, "Impossible de créer le dossier < %s >.\n", dest.c_str());
        return kExitFailed;
    }
    // A member written in place, where its folder takes no new file, is first expanded and
    // checked in a private folder of this run, removed with it.
    std::optional<platform::RunFolder> run;
    try {
        run.emplace(GetTempDirectory());
    } catch (const platform::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailed;
    }
    const std::string scratch = TempGzPath(*run);
    TMemberExpander expander(self);
    // Read once: every member is a file made as any other.
    const mode_t mode = platform::UmaskedMode(0666);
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
    ParallelExpander ahead(self, run->Path(), std::move(plan), destFd.Get(), mode, dest);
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
            std::fprintf(stderr,
                         "L'archive est endommagée à la position %lld : l'extraction est "
                         "interrompue.\n",
                         static_cast<long long>(position - span->Start));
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
