#pragma once

#include "engine/ArchiveFormat.h"
#include "engine/EngineContext.h"
#include "session/FolderWalk.h"
#include "session/SelectionList.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class MemberPacker;
struct PackHint;

// What an add needs from outside the session: a new name for a file whose name the record
// cannot hold (the rename dialog; "" when none is given, or when renaming failed), and the type
// name the listing shows for a file (regularFile: a file a walk has just found regular).
struct AddFilesServices {
    std::function<std::string(const std::string& path)> NewName;
    std::function<std::string(const std::string& path, bool regularFile)> TypeName;
};

// One add operation on a session, from the setting of AddingActive to its clean-up: the path
// rules that turn paths into new rows of the listing, the line rule and the folder walk. Every
// road that adds files (drops, the "Scripts" menu, the unattended list, the add dialog) runs
// one.
class TAddFiles {
public:
    // The longest name and folder an entry record can store, in bytes.
    static constexpr std::size_t MaxNameBytes = TArchiveEntry::NameCapacity;
    static constexpr std::size_t MaxFolderBytes = TArchiveEntry::PathCapacity;

    enum class Result {
        Added,
        NoNewName,     // the name was too long and no new name was given
        ArchiveItself, // the path is the archive's own
        Known,         // already listed, or met earlier in this operation
        Missing,       // names no existing file (list lines and dialog entries only)
        Unstorable,    // its folder (or name) does not fit an entry record
    };

    // What one line of a list did, for the roads that set ListChanged by it.
    struct LineOutcome {
        bool FolderEntry = false;
        Result FileResult = Result::Added;
        // A folder entry, or a file line that was added or already known.
        bool MarksListChanged() const {
            return FolderEntry || FileResult == Result::Added || FileResult == Result::Known;
        }
    };

    // Starts the operation: AddingActive set, KnownFiles filled from the listing.
    // interactive: the files that could not be stored are named in Finish.
    TAddFiles(const EngineContext& host, AddFilesServices services, bool interactive);
    // The clean-up: normal cursor, KnownFiles discarded.
    ~TAddFiles();
    TAddFiles(const TAddFiles&) = delete;
    TAddFiles& operator=(const TAddFiles&) = delete;

    // The path rules for one path: a long name is renamed or skipped, the archive itself and
    // known paths are skipped, mustExist (list lines, dialog entries) skips what names no
    // file, then the row is appended with the file's size and date.
    Result AddPath(const std::string& path, bool mustExist);
    // The line rule: a folder entry walks its folder when it exists, any other line goes
    // through the path rules with mustExist.
    LineOutcome AddLine(const std::string& line);
    // Walks a folder, each file found going through AddFoundFile.
    void AddFolder(const std::string& folder, const std::string& ext);
    // One file found by a walk: pending messages let through, the path rules without the
    // existence test, the row taking the entry's size and date. Returns AddingActive, so that
    // a stop ends the walk after the file in hand; false also when adding it failed.
    bool AddFoundFile(const std::string& folder, const TSearchEntry& entry);

    // Normal cursor, then, on the interactive roads, one warning for the files that could
    // not be stored.
    void Finish();

    int UnstorableCount() const { return m_unstorable; }

    // For a listing shown to no one, as the unattended run's: the files of the rows already
    // listed, then of each row added, are hinted to the packer, which packs them while the add
    // goes on; the date text, only ever shown, is left out.
    void PackAheadInto(MemberPacker* packer);

private:
    // Which file a path reaches, links followed.
    struct FileKey {
        std::uint64_t Device = 0;
        std::uint64_t Inode = 0;
        bool operator==(const FileKey&) const = default;
    };
    static std::optional<FileKey> KeyOf(const std::string& path);

    // found: the file the path reaches, when the caller has looked at it already.
    bool IsArchiveItself(const std::string& path, std::optional<FileKey> found) const;
    // Rules a to d and the record's limits; path becomes the renamed path. found: as above,
    // for path as given.
    Result Admit(std::string& path, bool mustExist, std::optional<FileKey> found);
    // found: a regular file a walk has just looked at, whose kind is not asked again.
    void AppendRow(std::string path, std::int64_t size, std::time_t time, bool timeKnown,
                   bool found);

    // The files hinted to the packer, handed over in batches: one lock and one wake-up for
    // many files.
    void HintFile(int index, std::string path, std::int64_t size);
    void FlushHints() noexcept;

    const EngineContext m_host;
    const AddFilesServices m_services;
    const bool m_interactive;
    const std::string m_archiveFile;
    // The archive's file when it exists: any name that reaches it is the archive.
    const std::optional<FileKey> m_archiveKey;
    int m_unstorable = 0;
    std::string m_firstUnstorable;
    MemberPacker* m_packer = nullptr;
    std::vector<PackHint> m_hints;
};
