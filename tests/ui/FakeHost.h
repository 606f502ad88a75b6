/*
 * Test double for EngineHost. The archive name, temp folder, listing and gzip object are public
 * members that tests set directly, and the overrides hand them back. Status, caption, progress,
 * label and wait-window calls are accepted and dropped. MessageBox is the only override that
 * reaches real UI, by forwarding to platform::MessageDlg.
 */
#pragma once

#include "engine/ArchiveListing.h"
#include "engine/EngineHost.h"
#include "engine/Gzip.h"

#include <string>

// A host that holds the few pieces of main-window state the dialogs read.
class FakeHost : public EngineHost {
public:
    std::string archiveFile;
    // Folder strings end in '/', like ExeDir and the "/data/" rows, so file names can be appended
    // straight onto them.
    std::string tempDir = "/tmp/";
    TArchiveListing listing;
    TGzip gzip;

    std::string ArchiveFile() const override { return archiveFile; }
    std::string TempDir() const override { return tempDir; }
    void SetTempDir(const std::string& folder) override { tempDir = folder; }
    // Always true, so code that checks this setting takes its dated-comment path.
    bool DateComment() const override { return true; }
    std::string ExeDir() const override { return "/nonexistent/"; }
    std::string CommentText() const override { return {}; }
    void SetCommentText(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
    void SetCaption(const std::string&) override {}
    void SetCommandEnabled(EngineCommand, bool) override {}
    TArchiveListing& Listing() override { return listing; }
    // Every pair compares equal, so sorting imposes no column order.
    int ListViewFileCompare(const TListingRow&, const TListingRow&) override { return 0; }
    void ListViewFileClick(void*) override {}
    void SetListChanged(bool) override {}
    void SetBusyCursor(bool) override {}
    void ProcessMessages() override {}
    platform::ModalResult MessageBox(platform::MsgType type, unsigned buttons,
                                     const std::string& text) override
    {
        // MessageDlg takes the text first, so the arguments are reordered rather than passed
        // straight through.
        return platform::MessageDlg(text, type, buttons);
    }
    void ShowWait(const std::string&) override {}
    bool WaitShown() const override { return false; }
    void CloseWait() override {}
    void SetProgressPosition(int) override {}
    int ProgressPosition() const override { return 0; }
    int ProgressMax() const override { return 0; }
    void SetLabelFile(const std::string&) override {}
    void SetLabelPath(const std::string&) override {}
    bool RecupeFileChecked() const override { return false; }
    TGzip& Gzip1() override { return gzip; }

    // Appends n rows named f0, f1, ... in /data/.
    void AddRows(int n)
    {
        // Rows go after any already in the listing. Numbering restarts at f0 on each call, so two
        // calls give duplicate captions.
        for (int i = 0; i < n; ++i) {
            TListingRow& row = listing.Add();
            row.Caption = "f" + std::to_string(i);
            row.SubItems[TListingRow::Folder] = "/data/";
        }
    }
};
