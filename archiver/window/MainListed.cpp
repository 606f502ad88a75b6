// The listing stands for one archive file as it was read. Another program (the unattended
// run, another archiver) may rewrite that file while the window shows it; before the window
// writes the archive or reads members through the rows' record positions, it reloads the
// listing from the file as it is, keeping what the user changed since.
#include "archiver/dialogs/Progress.h"
#include "archiver/window/Main.h"
#include "engine/UtilArchive.h"
#include "platform/FileSys.h"

#include <QProgressBar>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

std::string ChangedArchiveMessage(const std::string& archive) {
    return "L'archive < " + platform::ExtractFileName(archive) +
           " > a été modifiée par un autre programme,\rsa liste va être rechargée.";
}

} // namespace

void TMainVandrel2002::SetListedArchive(const std::optional<platform::FileIdentity>& identity,
                                        bool loaded) {
    m_listedArchive = identity;
    if (!loaded)
        return;
    m_listedComment = CommentText();
    m_removedMembers.clear();
}

void TMainVandrel2002::NoteRemovedRow(const TListingRow& row) {
    if (row.Position)
        m_removedMembers.insert(TArchiveListing::FullPath(row));
}

void TMainVandrel2002::CheckListedArchive() {
    if (m_archiveFile.empty())
        return;
    const std::optional<platform::FileIdentity> now = platform::FileIdentityOf(m_archiveFile);
    if (now == m_listedArchive)
        return;
    if (!now) {
        // Gone: there is nothing to reload, and no position of the rows points anywhere. An
        // update writes the archive anew from the files on disk.
        m_listedArchive.reset();
        return;
    }
    // Nobody is there to read a box during the unattended run.
    if (!m_unattended)
        MessageBox(platform::MsgType::Information, platform::mbOK,
                   ChangedArchiveMessage(m_archiveFile));
    ReloadChangedArchive();
}

void TMainVandrel2002::ReloadChangedArchive() {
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
    const std::string comment = CommentText();
    const bool commentTyped = comment != m_listedComment;
    // The unattended run adds its list without marking the listing changed; so it stays.
    const bool wasChanged = m_listChanged;

    LoadArchive(*this, !m_unattended, this);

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
    SetCommandEnabled(EngineCommand::Restaure, m_listing.Count() > 0);
    SetCommandEnabled(EngineCommand::SelfExtractor, m_listing.Count() > 0);
    ListViewFileClick(this);
    m_listChanged = wasChanged && changed;

    // A run waiting in its dialog counts its rows again.
    if (m_formProgress && m_formProgress->isVisible()) {
        const int rows = m_listing.Count();
        const int max = m_formProgress->Mode == 0 ? rows - 1
                        : RestoreMode == 0        ? rows
                                                  : m_listing.SelCount();
        m_formProgress->ProgressBar->setMaximum(max < 0 ? 0 : max);
    }
}
