/*
 * Implements EngineHost for timing runs with no display. Most window calls do nothing, and the
 * values the engine reads back (archive file, temp folder, comment, progress position and maximum)
 * are public fields that a benchmark sets before each run. The gzip component reports progress
 * through OnProgress, which stores the value in fileBar. Each message box is counted in boxes and
 * printed to standard error. It is answered OK when the buttons include mbOK, and Yes otherwise,
 * so no run ever waits for a reply.
 */
#pragma once

#include "engine/ArchiveListing.h"
#include "engine/EngineHost.h"
#include "engine/Gzip.h"

#include <cstdio>
#include <string>

// A main window reduced to what the engine needs, for timing runs without any display: the
// gzip component set as the main window sets it, boxes written to standard error.
class BenchHost : public EngineHost {
public:
    BenchHost()
    {
        gzip.GzipHeader = {};
        gzip.ProgressStep = 11;
        // The callback captures this, so it updates the fileBar of the host that built it.
        gzip.OnProgress = [this](TGzip& g) { fileBar = g.Percent(); };
    }

    std::string archiveFile;
    std::string tempDir;
    std::string exeDir = "/tmp/";
    std::string comment;
    // Stays 0 unless a benchmark sets it, since no override here writes it.
    int progressMax = 0;
    int progressPosition = 0;
    int fileBar = 0;
    int boxes = 0;
    TArchiveListing listing;
    TGzip gzip;

    std::string ArchiveFile() const override { return archiveFile; }
    std::string TempDir() const override { return tempDir; }
    void SetTempDir(const std::string& folder) override { tempDir = folder; }
    bool DateComment() const override { return false; }
    std::string ExeDir() const override { return exeDir; }
    std::string CommentText() const override { return comment; }
    void SetCommentText(const std::string& text) override { comment = text; }
    void SetStatusText(const std::string&) override {}
    void SetCaption(const std::string&) override {}
    void SetCommandEnabled(EngineCommand, bool) override {}
    TArchiveListing& Listing() override { return listing; }
    int ListViewFileCompare(const TListingRow& a, const TListingRow& b) override
    {
        // Whatever column the engine asks about, rows are ordered by ColumnCompare(1).
        return ColumnCompare(1)(a, b);
    }
    void ListViewFileClick(void*) override {}
    void SetListChanged(bool) override {}
    void SetBusyCursor(bool) override {}
    void ProcessMessages() override {}
    platform::ModalResult MessageBox(platform::MsgType, unsigned buttons, const std::string& text) override
    {
        ++boxes;
        std::fprintf(stderr, "box: %s\n", text.c_str());
        return (buttons & platform::mbOK) ? platform::ModalResult::OK : platform::ModalResult::Yes;
    }
    void ShowWait(const std::string&) override {}
    bool WaitShown() const override { return false; }
    void CloseWait() override {}
    void SetProgressPosition(int position) override { progressPosition = position; }
    int ProgressPosition() const override { return progressPosition; }
    int ProgressMax() const override { return progressMax; }
    void SetLabelFile(const std::string&) override {}
    void SetLabelPath(const std::string&) override {}
    bool RecupeFileChecked() const override { return false; }
    TGzip& Gzip1() override { return gzip; }
};
