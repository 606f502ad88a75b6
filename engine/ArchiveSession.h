#pragma once

#include "engine/ArchiveListing.h"
#include "engine/UtilArchive.h"
#include "platform/FileSys.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

class EngineAsk;
class EngineReport;

// The open archive as the archiver keeps it, apart from any window: the archive file, the work
// folder, the listing and its comment, what the user changed since the listing was read, and
// the state of one add operation. The main window owns one and shows it; the engine's
// operations read and change it; tests drive one without a window.
class TArchiveSession {
public:
    // exeDir: the program's folder; "/" is appended when missing.
    explicit TArchiveSession(const std::string& exeDir);
    TArchiveSession(const TArchiveSession&) = delete;
    TArchiveSession& operator=(const TArchiveSession&) = delete;

    // Folder of the running program, ending in "/".
    const std::string& ExeDir() const { return m_exeDir; }
    void SetExeDir(const std::string& folder);

    // Kept absolute and normalised, so that comparisons with listed paths hold; empty when no
    // archive is open. Until a load reads it, the listing stands for the file as it is now
    // (none for a new archive).
    const std::string& ArchiveFile() const { return m_archiveFile; }
    void SetArchiveFile(const std::string& path);
    // No archive open: the listing, the comment and every trace of the archive emptied.
    void CloseArchive();

    const std::string& TempDir() const { return m_tempDir; }
    void SetTempDir(const std::string& folder) { m_tempDir = folder; }
    bool DateComment() const { return m_dateComment; }
    void SetDateComment(bool on) { m_dateComment = on; }
    bool ListChanged() const { return m_listChanged; }
    void SetListChanged(bool changed) { m_listChanged = changed; }

    // The text of the comment field EditComment, as bytes. OnCommentChanged is told of each
    // change made here, so that the field shows it.
    const std::string& CommentText() const { return m_comment; }
    void SetCommentText(const std::string& text);
    std::function<void(const std::string& text)> OnCommentChanged;

    TArchiveListing& Listing() { return m_listing; }
    const TArchiveListing& Listing() const { return m_listing; }

    // The archive file the listing stands for, as the engine read it: after a load (loaded,
    // which also takes the comment as the one listed and forgets the removed rows), or after
    // the header rewrite, which moves no member. nullopt when no file was read.
    void SetListedArchive(const std::optional<platform::FileIdentity>& identity, bool loaded);
    // A listing row the user removed (DellFile_Arch): its member leaves at the next update.
    void NoteRemovedRow(const TListingRow& row);
    // Off until set: whether CheckListedArchive looks at the file at all. The window's session
    // follows its archive; a session driven alone stands for whatever file it is given.
    void SetFollowsArchiveFile(bool on) { m_followsArchiveFile = on; }
    // Called before the engine writes the archive or reads members through the rows' record
    // positions: when another program rewrote the archive since it was listed, says so (but
    // unattended) and reloads the listing from the file as it is, applying again the rows the
    // user added and removed since, and the comment typed; the selection is kept by full path.
    // Returns what the reload found (nothing when there was none): an archive whose reload found
    // damage, or that is no archive, lists fewer members than it holds, and must not be
    // rewritten from the listing without the user's choice.
    LoadResult CheckListedArchive(EngineReport& report, EngineAsk& ask);
    // The identity of the file listed, and whether CheckListedArchive looks at the file.
    const std::optional<platform::FileIdentity>& ListedArchive() const { return m_listedArchive; }
    bool FollowsArchiveFile() const { return m_followsArchiveFile; }

    // The unattended run: nobody is there to read a box.
    bool Unattended() const { return m_unattended; }
    void SetUnattended(bool on) { m_unattended = on; }

    // One add operation: set while it runs, cleared to stop it at its next file.
    bool AddingActive = false;
    // Full paths already listed, for one add operation; exact, as paths compare here.
    std::unordered_set<std::string> KnownFiles;

private:
    LoadResult ReloadChangedArchive(EngineReport& report, EngineAsk& ask);

    std::string m_exeDir;
    std::string m_archiveFile;
    std::string m_tempDir;
    bool m_dateComment = true;
    bool m_listChanged = false;
    std::string m_comment;
    TArchiveListing m_listing;
    bool m_unattended = false;
    bool m_followsArchiveFile = false;
    // The archive file the listing stands for (nullopt: none was read, as for a new archive),
    // the comment it showed then, and the members whose rows the user removed since.
    std::optional<platform::FileIdentity> m_listedArchive;
    std::string m_listedComment;
    std::unordered_set<std::string> m_removedMembers;
};
