#include "engine/ArchiveSession.h"

#include "engine/EngineAsk.h"
#include "engine/EngineContext.h"
#include "engine/EngineReport.h"
#include "engine/UtilArchive.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace {

std::string ChangedArchiveMessage(const std::string& archive) {
    return "L'archive < " + platform::ExtractFileName(archive) +
           " > a été modifiée par un autre programme,\rsa liste va être rechargée.";
}

} // namespace

TArchiveSession::TArchiveSession(const std::string& exeDir)
    : m_exeDir(platform::IncludeTrailingPathDelimiter(exeDir)) {}

void TArchiveSession::SetExeDir(const std::string& folder) {
    m_exeDir = platform::IncludeTrailingPathDelimiter(folder);
}

void TArchiveSession::SetArchiveFile(const std::string& path) {
    m_archiveFile = platform::AbsolutePath(path);
    SetListedArchive(platform::FileIdentityOf(m_archiveFile), true);
}

void TArchiveSession::CloseArchive() {
    m_listing.Clear();
    m_archiveFile.clear();
    SetCommentText("");
    SetListedArchive(std::nullopt, true);
    m_listChanged = false;
}

void TArchiveSession::SetCommentText(const std::string& text) {
    if (text == m_comment)
        return;
    m_comment = text;
    if (OnCommentChanged)
        OnCommentChanged(m_comment);
}

void TArchiveSession::SetListedArchive(const std::optional<platform::FileIdentity>& identity,
                                       bool loaded) {
    m_listedArchive = identity;
    if (!loaded)
        return;
    m_listedComment = m_comment;
    m_removedMembers.clear();
}

void TArchiveSession::NoteRemovedRow(const TListingRow& row) {
    if (row.Position)
        m_removedMembers.insert(TArchiveListing::FullPath(row));
}

LoadResult TArchiveSession::CheckListedArchive(EngineReport& report, EngineAsk& ask) {
    if (!m_followsArchiveFile || m_archiveFile.empty())
        return {};
    const std::optional<platform::FileIdentity> now = platform::FileIdentityOf(m_archiveFile);
    if (now == m_listedArchive)
        return {};
    if (!now) {
        // Gone: there is nothing to reload, and no position of the rows points anywhere. An
        // update writes the archive anew from the files on disk.
        m_listedArchive.reset();
        return {};
    }
    if (!m_unattended)
        ask.MessageBox(platform::MsgType::Information, platform::mbOK,
                       ChangedArchiveMessage(m_archiveFile));
    return ReloadChangedArchive(report, ask);
}

LoadResult TArchiveSession::ReloadChangedArchive(EngineReport& report, EngineAsk& ask) {
    // What the user did since the load: the rows added from disk (no record position), the
    // members taken out, the comment typed; and which rows are selected.
    std::vector<TListingRow> added;
    std::unordered_set<std::string> selected;
    for (int i = 0; i < m_listing.Count(); ++i) {
        const TListingRow& row = m_listing.Row(i);
        if (!row.Position)
            added.push_back(row);
        if (row.Selected())
            selected.insert(TArchiveListing::FullPath(row));
    }
    const std::unordered_set<std::string> removed = m_removedMembers;
    const std::string comment = m_comment;
    const bool commentTyped = comment != m_listedComment;
    // The unattended run adds its list without marking the listing changed; so it stays.
    const bool wasChanged = m_listChanged;

    const LoadResult loaded = LoadArchive({*this, report, ask}, !m_unattended, this);

    bool changed = false;
    std::unordered_set<std::string> listed;
    for (int i = m_listing.Count() - 1; i >= 0; --i) {
        const std::string path = TArchiveListing::FullPath(m_listing.Row(i));
        if (removed.count(path) && m_listing.Row(i).Position) {
            m_listing.Delete(i);
            changed = true;
        } else {
            listed.insert(path);
        }
    }
    m_removedMembers = removed;
    for (TListingRow& row : added) {
        // A file the other program archived meanwhile is listed once, as its member.
        if (!listed.insert(TArchiveListing::FullPath(row)).second)
            continue;
        row.SetSelected(false);
        m_listing.Add(std::move(row));
        changed = true;
    }
    for (int i = 0; i < m_listing.Count(); ++i) {
        TListingRow& row = m_listing.Row(i);
        row.SetSelected(selected.count(TArchiveListing::FullPath(row)) > 0);
    }
    if (commentTyped)
        SetCommentText(comment);
    report.SetCommandEnabled(EngineCommand::Restaure, m_listing.Count() > 0);
    report.SetCommandEnabled(EngineCommand::SelfExtractor, m_listing.Count() > 0);
    report.ListViewFileClick(this);
    m_listChanged = wasChanged && changed;
    // A run waiting in its dialog counts its rows again.
    report.ListingReloaded();
    return loaded;
}
