#pragma once

#include "engine/GzipResult.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct EngineContext;
struct ExpandedMember;
class TArchiveEntry;
class TGzip;
class TMemberExpander;

namespace platform {
class FileStream;
}

// Writing one member's data back to disk, shared by the restore, the member viewer and the
// self-extractor. All but RestoreMember live in RestoreMember.cpp, which the self-extractor
// links with the format, the gzip code and the expander only.

// The text with each NUL shown as "?": a NUL would cut a name short in a message.
std::string Shown(std::string_view text);

// A stored Name that names one file inside a folder: not empty, not "." or "..", and without
// "/" or NUL, which would let an archive write elsewhere.
bool IsSafeMemberName(std::string_view name);

// "Le nom du fichier < name > n'est pas valide," CR "ce fichier n'est pas restauré."
std::string InvalidMemberNameMessage(std::string_view name);
// The same refusal for a stored folder that cannot be used.
std::string InvalidMemberFolderMessage(std::string_view folder, std::string_view name);
// "Impossible de restaurer le fichier < target >," CR "le dossier < link > est un lien
// symbolique.": a member refused because its folder meets a link below the chosen folder.
std::string LinkInFolderMessage(std::string_view target, std::string_view link);
// "Impossible de décompresser le fichier < name >"
std::string DecompressFailedMessage(std::string_view name);

// Where a member's packed data lies in the archive the expander reads, and the gzip component
// whose progress events follow its expansion (none for no events). Expanded, when set, holds
// the member already expanded ahead, which is then written in place of expanding it again.
struct TPackedMember {
    std::int64_t Offset;
    std::int64_t PackedSize;
    TGzip* Progress = nullptr;
    ExpandedMember* Expanded = nullptr;
};

// Expands the member into the file name (without "/") of the open folder folderFd, which
// folderPath (ending in "/") names, through an unnamed file of that folder where the file
// system has them, else a hidden file of unguessable name there; it takes the name (by a link,
// or a rename over what has it) only once whole: on any failure the old file stays as it was
// and nothing else is left. A name that is a link is replaced, not written through. The new file
// has mode (platform::AsMadeThere(0666) for a file made as any other). When the folder takes no new
// file (EACCES, EPERM, EROFS) and name is an existing regular file that may be written, the
// member is expanded whole and checked in a scratch file beside the path scratch (in the run's
// private folder) first, and only then written over the file in place, which keeps its mode.
// Returns the result code of TMemberExpander::Expand, or DestinationNotCreated when the file
// cannot be made, renamed or written.
int ExpandIntoFolder(TMemberExpander& expander, const TPackedMember& member, int folderFd,
                     const std::string& folderPath, const std::string& name, mode_t mode,
                     const std::string& scratch);
// The same, the scratch path asked of scratch only when the member is to be written in place:
// a caller that makes its run's folder only then. A platform::Error it raises fails the write
// (DestinationNotCreated, its errno the reason).
using ScratchSource = std::function<std::string()>;
int ExpandIntoFolder(TMemberExpander& expander, const TPackedMember& member, int folderFd,
                     const std::string& folderPath, const std::string& name, mode_t mode,
                     const ScratchSource& scratch);

// The errno of why the last ExpandIntoFolder or ExpandOverTarget of this thread, with that
// expander, ended with code (DestinationNotCreated or NotWhole: a file that could not be made or
// written, ENOSPC for a full disk); 0 for other codes or when none is known.
int ExpandFailureReason(const TMemberExpander& expander, int code);

// The same beside target, its folder taken as the path names it (links followed), with the
// default mode.
int ExpandOverTarget(TMemberExpander& expander, const TPackedMember& member,
                     const std::string& target, const std::string& scratch);

// The restore of one member whose record has been read, its data at dataOffset in the archive
// the expander reads,
// into the open folder folderFd that destFolder names: expands it to destFolder + Name (a new
// file of the given mode) with the progress of the report's Gzip1() and reports a failure in an
// error box.
void RestoreMember(const EngineContext& host, TMemberExpander& expander, std::int64_t dataOffset,
                   const TArchiveEntry& entry, int folderFd, const std::string& destFolder,
                   mode_t mode, const std::string& scratch, ExpandedMember* expanded = nullptr);
