// The self-extractor stub. A built program is this file, then a whole .qmz archive, then the
// size of this file as a 32-bit little-endian integer; run, it extracts every member below a
// folder, rebuilding the stored tree.
#include "engine/ArchiveFormat.h"
#include "engine/Gzip.h"
#include "engine/RestoreMember.h"
#include "engine/UtilArchive.h"
#include "engine/UtilFile.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/FolderBelow.h"
#include "platform/RunFolder.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void PrintUsage(std::FILE* out, const char* program) {
    std::fprintf(out,
                 "Usage : %s [dossier]\n"
                 "Extrait les fichiers de l'archive contenue dans ce programme sous le dossier\n"
                 "indiqué (le dossier courant par défaut), en recréant leur arborescence.\n"
                 "  -h, --help   affiche cette aide\n",
                 program);
}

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

struct Totals {
    int Extracted = 0;
    int Failed = 0;
};

void ReportTotals(const Totals& totals, const std::string& dest) {
    std::printf("%d fichier(s) extrait(s) sous < %s >.\n", totals.Extracted, dest.c_str());
    if (totals.Failed > 0)
        std::fprintf(stderr, "%d fichier(s) n'ont pas pu être extraits.\n", totals.Failed);
}

// One member whose record has been read; the stream may stand anywhere. Nothing that exists
// below dest (open as destFd) is followed: a member whose folder meets a link is refused.
bool ExtractMember(platform::FileStream& self, std::int64_t dataStart, const TArchiveEntry& entry,
                   int destFd, const std::string& dest, const std::string& tempGz, TGzip& gzip) {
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
    const platform::FolderBelow opened = platform::OpenFolderBelow(destFd, *relative, true);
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
        self.Seek(dataStart);
        if (FillTempGz(self, entry, tempGz))
            code = ExpandIntoFolder(gzip, tempGz, opened.Folder.Get(), folder, name,
                                    platform::UmaskedMode(0666));
    } catch (const platform::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    platform::DeleteFile(tempGz);
    if (code != 0) {
        PrintError(DecompressFailedMessage(*relative + name));
        return false;
    }
    std::printf("Extrait : %s%s\n", relative->c_str(), name.c_str());
    return true;
}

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
    // The packed members pass through a private folder of this run, removed with it.
    std::optional<platform::RunFolder> run;
    try {
        run.emplace(GetTempDirectory());
    } catch (const platform::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailed;
    }
    const std::string tempGz = TempGzPath(*run);
    TGzip gzip;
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
        if (ExtractMember(self, dataStart, entry, destFd.Get(), dest, tempGz, gzip))
            ++totals.Extracted;
        else
            ++totals.Failed;
        position = dataStart + packed;
    }
    ReportTotals(totals, dest);
    return totals.Failed == 0 ? kExitOk : kExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "sfx";
    std::string folder = ".";
    if (argc > 2) {
        PrintUsage(stderr, program);
        return kExitUsage;
    }
    if (argc == 2) {
        const std::string_view arg = argv[1];
        if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout, program);
            return kExitOk;
        }
        // A folder whose name starts with "-" is reached as "./-name".
        if (arg.empty() || arg.starts_with('-')) {
            PrintUsage(stderr, program);
            return kExitUsage;
        }
        folder = arg;
    }
    try {
        return Extract("/proc/self/exe", platform::IncludeTrailingPathDelimiter(folder));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Erreur : %s\n", e.what());
        return kExitFailed;
    }
}
