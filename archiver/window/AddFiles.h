#pragma once

#include "archiver/window/Main.h"
#include "session/FolderWalk.h"
#include "session/SelectionList.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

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
};
