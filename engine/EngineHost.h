#pragma once

#include "platform/FileSys.h"
#include "platform/MessageService.h"

#include <optional>
#include <string>

class TArchiveListing;
struct TListingRow;
class TGzip;

// The commands whose enabled state the engine sets.
enum class EngineCommand { Archiver, Restaure, SelfExtractor };

// The open archive and the work folder of the main window, for the dialogs that only read them.
class ArchiveState {
public:
    virtual ~ArchiveState() = default;

    virtual std::string ArchiveFile() const = 0;
    virtual std::string TempDir() const = 0;
};

// What the engine uses of the main window: its state, its listing and the display operations of
// the wait window and the progress dialog. The archiver's main window implements it; tests use
// a fake that records what the engine shows.
class EngineHost : public ArchiveState {
public:
    // State of the main window, beside ArchiveFile and TempDir.
    virtual void SetTempDir(const std::string& folder) = 0;
    virtual bool DateComment() const = 0;
    // Folder of the running program, ending in "/".
    virtual std::string ExeDir() const = 0;

    // The comment field EditComment.
    virtual std::string CommentText() const = 0;
    virtual void SetCommentText(const std::string& text) = 0;

    // Panel 0 of the status line, and the window caption.
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetCommandEnabled(EngineCommand command, bool enabled) = 0;

    // The listing, its comparison (ListViewFileCompare) and its selection summary.
    virtual TArchiveListing& Listing() = 0;
    virtual int ListViewFileCompare(const TListingRow& a, const TListingRow& b) = 0;
    virtual void ListViewFileClick(void* sender) = 0;
    virtual void SetListChanged(bool changed) = 0;

    // The archive file the listing stands for, as the engine read it: after a load (loaded),
    // or after the header rewrite, which moves no member. nullopt when no file was read.
    virtual void SetListedArchive(const std::optional<platform::FileIdentity>& /*identity*/,
                                  bool /*loaded*/) {}
    // Called before the engine writes the archive or reads members through the rows' record
    // positions: a host whose listing is older than the archive on disk reloads it here,
    // keeping the user's own changes to the listing.
    virtual void CheckListedArchive() {}

    virtual void SetBusyCursor(bool busy) = 0;
    // Lets pending user-interface messages through.
    virtual void ProcessMessages() = 0;
    virtual platform::ModalResult MessageBox(platform::MsgType type, unsigned buttons,
                                             const std::string& text) = 0;

    // The wait window: set LabelWait, show and paint it at once; is it shown; close it.
    virtual void ShowWait(const std::string& label) = 0;
    virtual bool WaitShown() const = 0;
    virtual void CloseWait() = 0;

    // The progress dialog.
    virtual void SetProgressPosition(int position) = 0;
    virtual int ProgressPosition() const = 0;
    virtual int ProgressMax() const = 0;
    virtual void SetLabelFile(const std::string& text) = 0;
    virtual void SetLabelPath(const std::string& text) = 0;
    virtual bool RecupeFileChecked() const = 0;

    // The gzip component Gzip1, whose progress event the host follows.
    virtual TGzip& Gzip1() = 0;
};
