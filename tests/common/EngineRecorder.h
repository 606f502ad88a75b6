#pragma once

#include "engine/ArchiveListing.h"
#include "engine/ArchiveSession.h"
#include "engine/EngineAsk.h"
#include "engine/EngineContext.h"
#include "engine/EngineReport.h"
#include "engine/Gzip.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A stand-in for the main window around a session of its own: records what the engine and the
// dialogs show, and answers message boxes from a script (unscripted boxes get OK / Yes / Cancel,
// in that order of preference, and are counted) or hands them to a message service. It gives
// itself to the engine as the operation's context, and to the dialogs as its session.
class EngineRecorder : public EngineReport, public EngineAsk {
public:
    struct Box {
        platform::MsgType type;
        unsigned buttons;
        std::string text;
    };

    EngineRecorder() {
        session.SetTempDir("/tmp/");
        session.SetDateComment(false);
        // Set, so that a test sees the engine clear it.
        session.SetListChanged(true);
        gzip.GzipHeader = {};
        gzip.ProgressStep = 11;
        gzip.OnProgress = [this](TGzip& g) { fileBar = g.Percent(); };
    }

    EngineRecorder(const EngineRecorder&) = delete;
    EngineRecorder& operator=(const EngineRecorder&) = delete;

    operator EngineContext() { return {session, *this, *this}; }
    operator TArchiveSession&() { return session; }
    operator const TArchiveSession&() const { return session; }

    // The state the engine and the dialogs read and change; the test sets it.
    TArchiveSession session{"/tmp/"};
    TArchiveListing& listing = session.Listing();
    bool recupeChecked = false;
    int progressMax = 0;
    std::deque<platform::ModalResult> answers;
    // When set, boxes go to this service instead of boxes/answers: the dialog tests script
    // every box of a test in one place.
    platform::MessageService* messages = nullptr;
    // Called from ProcessMessages (a stop button pressed during a run, for instance).
    std::function<void(EngineRecorder&)> onProcessMessages;
    // Called when the engine takes the gzip component, just before it compresses or expands.
    std::function<void(EngineRecorder&)> onGzip1;

    // What the engine did.
    std::string status;
    std::string caption;
    std::map<EngineCommand, bool> enabled;
    int clicks = 0;
    bool busy = false;
    int processed = 0;
    std::vector<Box> boxes;
    int unscripted = 0;
    bool waitShown = false;
    std::vector<std::string> waitLabels;
    int progressPosition = 0;
    int fileBar = 0;
    std::string labelFile;
    std::string labelPath;
    std::vector<std::string> labelFiles;

    TGzip gzip;
    // The column ListViewFileCompare sorts by; below 0 every pair compares equal.
    int sortColumn = 1;

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes)
            t.push_back(b.text);
        return t;
    }

    void SetStatusText(const std::string& text) override { status = text; }
    void SetCaption(const std::string& text) override { caption = text; }
    void SetCommandEnabled(EngineCommand command, bool on) override { enabled[command] = on; }
    int ListViewFileCompare(const TListingRow& a, const TListingRow& b) override {
        return sortColumn < 0 ? 0 : ColumnCompare(sortColumn)(a, b);
    }
    void ListViewFileClick(void*) override { ++clicks; }
    void SetBusyCursor(bool on) override { busy = on; }
    void ProcessMessages() override {
        ++processed;
        if (onProcessMessages)
            onProcessMessages(*this);
    }
    platform::ModalResult MessageBox(platform::MsgType type, unsigned buttons,
                                     const std::string& text) override {
        if (messages)
            return messages->Show(type, buttons, text);
        boxes.push_back({type, buttons, text});
        if (answers.empty()) {
            ++unscripted;
            if (buttons & platform::mbOK)
                return platform::ModalResult::OK;
            if (buttons & platform::mbYes)
                return platform::ModalResult::Yes;
            return platform::ModalResult::Cancel;
        }
        auto r = answers.front();
        answers.pop_front();
        return r;
    }
    void ShowWait(const std::string& label) override {
        waitShown = true;
        waitLabels.push_back(label);
    }
    bool WaitShown() const override { return waitShown; }
    void CloseWait() override { waitShown = false; }
    void SetProgressPosition(int position) override { progressPosition = position; }
    int ProgressPosition() const override { return progressPosition; }
    int ProgressMax() const override { return progressMax; }
    void SetLabelFile(const std::string& text) override {
        labelFile = text;
        labelFiles.push_back(text);
    }
    void SetLabelPath(const std::string& text) override { labelPath = text; }
    bool RecupeFileChecked() const override { return recupeChecked; }
    TGzip& Gzip1() override {
        if (onGzip1)
            onGzip1(*this);
        return gzip;
    }

    // Appends n rows named f0, f1, ... in /data/.
    void AddRows(int n) {
        for (int i = 0; i < n; ++i) {
            TListingRow& row = listing.Add();
            row.Caption = "f" + std::to_string(i);
            row.Folder = "/data/";
        }
    }
    // Appends the row of a file added from disk, as the add makes it.
    void AddFileRow(const std::string& full) {
        TListingRow& row = listing.Add();
        row.Caption = platform::ExtractFileName(full);
        row.Folder = platform::ExtractFilePath(full);
        row.ImageIndex = TListingRow::New;
    }
};
