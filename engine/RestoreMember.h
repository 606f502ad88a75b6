#pragma once

#include <string>
#include <string_view>

class EngineHost;
class TArchiveEntry;
class TGzip;

namespace platform {
class FileStream;
}

// Writing one member's data back to disk, shared by the restore and the member viewer.

// A stored Name that names one file inside a folder: not empty, not "." or "..", and without
// "/" or NUL, which would let an archive write elsewhere.
bool IsSafeMemberName(std::string_view name);

// "Le nom du fichier < name > n'est pas valide," CR "ce fichier n'est pas restauré."
std::string InvalidMemberNameMessage(std::string_view name);
// The same refusal for a stored folder that cannot be used.
std::string InvalidMemberFolderMessage(std::string_view folder, std::string_view name);
// "Impossible de décompresser le fichier < name >"
std::string DecompressFailedMessage(std::string_view name);

// Fills tempGz with the member's PackedSize bytes of data, the archive standing at their start.
// tempGz is made anew: an existing file or link of that name is removed first, never written
// through. False, with nothing created, when the record is damaged: a negative PackedSize or
// data that runs past the end of the archive. Failures to create or write tempGz raise the
// platform's stream errors.
bool FillTempGz(platform::FileStream& archive, const TArchiveEntry& entry, const std::string& tempGz);

// Expands the gzip file into target through a hidden file of this process beside it, which is
// renamed over target only once whole; on any failure target is left as it was and the hidden
// file removed. A target that is a link is replaced, not written through. The new file has the
// default mode. Returns the result code of Decompress, or 2 when the hidden file cannot be made
// or renamed.
int ExpandOverTarget(TGzip& gzip, const std::string& gzFile, const std::string& target);

// The restore of one member whose record has just been read, the archive standing at its data:
// creates destFolder with its parents, fills tempGz, expands it to destFolder + Name and
// reports a failure in an error box. tempGz is gone afterwards, also when an error is raised.
void RestoreMember(EngineHost& host, platform::FileStream& archive, const TArchiveEntry& entry,
                   const std::string& destFolder, const std::string& tempGz);
