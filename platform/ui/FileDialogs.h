#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

// The file-dialog service. Commands ask it for a file or folder name; the Qt implementation
// shows QFileDialog, tests install ScriptedFileDialogs.
namespace platform::ui {

struct FileDialogRequest {
    enum class Kind { Open, Save, Folder };
    Kind kind = Kind::Open;
    std::string title;
    // Filter in Qt's form: "Archives (*.qmz);;Tous les fichiers (*)"
    std::string filter;
    // Extension added to a typed name without one, without its point ("qmz"). While a filter
    // of one extension ("*.rtf") is selected, that extension is added instead.
    std::string defaultExt;
    // The filter selected when the dialog opens, 1 for the first one.
    int filterIndex = 1;
    std::string fileName;
    std::string initialDir;
    // Open: the dialog itself refuses a name that does not exist. When false it takes any
    // name, and the command says what it makes of a missing one.
    bool mustExist = true;
};

class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // The chosen path (UTF-8 bytes as the file system holds them), or nullopt when cancelled.
    virtual std::optional<std::string> Run(const FileDialogRequest& request) = 0;
    // The filter selected when the last Run was accepted, 1 for the first; 0 when unknown.
    virtual int ChosenFilter() const { return 0; }
};

FileDialogService& FileDialogs();
// Installs a service (not owned); nullptr restores the Qt one.
void SetFileDialogService(FileDialogService* service);

// Test double: records the requests and answers from a script (nullopt = cancel).
class ScriptedFileDialogs : public FileDialogService {
public:
    std::optional<std::string> Run(const FileDialogRequest& request) override {
        m_requests.push_back(request);
        if (m_answers.empty())
            return std::nullopt;
        auto a = m_answers.front();
        m_answers.pop_front();
        m_chosenFilter = a.filter > 0 ? a.filter : request.filterIndex;
        return a.path;
    }
    int ChosenFilter() const override { return m_chosenFilter; }
    // filter: the filter the user selects, 0 to leave the request's.
    void Answer(std::optional<std::string> a, int filter = 0) {
        m_answers.push_back({std::move(a), filter});
    }
    const std::vector<FileDialogRequest>& Requests() const { return m_requests; }
    bool AllAnswersUsed() const { return m_answers.empty(); }

private:
    struct Scripted {
        std::optional<std::string> path;
        int filter;
    };
    std::vector<FileDialogRequest> m_requests;
    std::deque<Scripted> m_answers;
    int m_chosenFilter = 0;
};

} // namespace platform::ui
