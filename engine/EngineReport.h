#pragma once

#include <string>

struct TListingRow;
class TGzip;

// The commands whose enabled state the engine sets.
enum class EngineCommand { Archiver, Restaure, SelfExtractor };

// What an engine operation shows on its way: the status line, the caption, the command states,
// the wait window, the progress dialog's labels and bars, the cursor and the message pump. The
// archiver's main window implements it; tests record it.
class EngineReport {
public:
    virtual ~EngineReport() = default;

    // Panel 0 of the status line, and the window caption.
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetCommandEnabled(EngineCommand command, bool enabled) = 0;

    // The order the listing is shown in (ListViewFileCompare), and the selection summary
    // shown again (ListViewFileClick).
    virtual int ListViewFileCompare(const TListingRow& a, const TListingRow& b) = 0;
    virtual void ListViewFileClick(void* sender) = 0;
    // The listing was read again from a changed archive, during an operation.
    virtual void ListingReloaded() {}

    virtual void SetBusyCursor(bool busy) = 0;
    // Lets pending user-interface messages through.
    virtual void ProcessMessages() = 0;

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

    // The gzip component Gzip1, whose progress event moves the file bar.
    virtual TGzip& Gzip1() = 0;
};

// The busy cursor while an operation runs, taken down however it ends.
class BusyCursor {
public:
    explicit BusyCursor(EngineReport& report) : m_report(report) { m_report.SetBusyCursor(true); }
    ~BusyCursor() { m_report.SetBusyCursor(false); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    EngineReport& m_report;
};
