#pragma once

#include "archiver/window/Main.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

class MemberPacker;

// What a folder walk knows of one file it found, as the directory listing gives it.
struct TSearchEntry {
    std::string Name;
    std::int64_t Size = 0;
    std::time_t Time = 0; // last write
};

// Called for each file a walk finds, with the folder being walked (ending in "/");
// false ends the walk at every level.
using FoundFileCallback = std::function<bool(const std::string& folder, const TSearchEntry& entry)>;

// Walks a folder ("/" appended when missing) for the files that match "*." + ext, or for
// every file when ext is "*.*".
void AddFolderFiles(const std::string& folder, const std::string& ext,
                    const FoundFileCallback& callback);

// The files of path (ending in "/") that match mask, in name order, then each subfolder in
// name order, depth first. Hidden files are found; hidden subfolders are not entered. A link
// to a file counts as that file; a link to a folder is neither entered nor found, so a walk
// never loops and never leaves its tree. Folders that cannot be read are passed over. path is
// extended for each subfolder and given back as it came; false when the callback stopped.
bool WalkFolder(std::string& path, const std::string& mask, const FoundFileCallback& callback);

// One line of a selection list as the line rule reads it.
struct TSelectionLine {
    // A folder path, "/" and a mask beginning with "*.": every file below the folder that
    // matches. Otherwise the line is the full path of one file.
    bool FolderEntry = false;
    // The file's path, or the folder (without its last "/"; "/" for the root).
    std::string Path;
    // Folder entry: "*.*" for every file, otherwise the pattern that follows "*.".
    std::string Ext;
};
TSelectionLine ParseSelectionLine(const std::string& line);

// Selection-list files (extension "wnx"): one entry per line, the bytes as they are. Reading
// takes CR, LF or CR LF as a line end; FileOpenError when the file cannot be read.
std::vector<std::string> ReadSelectionList(const std::string& path);
// Every line followed by CR LF; the file is replaced whole. FileCreateError on failure.
void WriteSelectionList(const std::string& path, const std::vector<std::string>& lines);

// One add operation on the main window, from the setting of AddingActive to its clean-up:
// the path rules that turn paths into new rows of the listing, the line rule and the folder
// walk. Every road that adds files (drops, the "Scripts" menu, the unattended list, the add
// dialog) runs one, inside the main window's busy state: a road starts one only while the window
// is not busy, and refuses otherwise.
class TAddFiles {
public:
    // The longest name and folder an entry record can store, in bytes.
    static constexpr std::size_t MaxNameBytes = 100;
    static constexpr std::size_t MaxFolderBytes = 250;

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

    // Starts the operation: the window busy, AddingActive set, KnownFiles filled from the
    // listing. interactive: the files that could not be stored are named in Finish.
    TAddFiles(TMainVandrel2002& window, bool interactive);
    // The clean-up: normal cursor, KnownFiles discarded, the busy state left.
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
    bool IsArchiveItself(const std::string& path) const;
    // Rules a to d and the record's limits; path becomes the renamed path.
    Result Admit(std::string& path, bool mustExist);
    // found: a regular file a walk has just looked at, whose kind is not asked again.
    void AppendRow(const std::string& path, std::int64_t size, std::time_t time, bool timeKnown,
                   bool found);

    TMainVandrel2002& m_window;
    TMainVandrel2002::BusyScope m_busy;
    const bool m_interactive;
    const std::string m_archiveFile;
    int m_unstorable = 0;
    std::string m_firstUnstorable;
    MemberPacker* m_packer = nullptr;
};
