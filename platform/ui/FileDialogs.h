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
    // Extension added to a typed name without one, without its point ("qmz").
    std::string defaultExt;
    std::string fileName;
    std::string initialDir;
};

class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // The chosen path (UTF-8 bytes as the file system holds them), or nullopt when cancelled.
    virtual std::optional<std::string> Run(const FileDialogRequest& request) = 0;
};

FileDialogService& FileDialogs();
// Installs a service (not owned); nullptr restores the Qt one.
void SetFileDialogService(FileDialogService* service);

// Test double: records the requests and answers from a script (nullopt = cancel).
class ScriptedFileDialogs : public FileDialogService {
public:
    std::optional<std::string> Run(const FileDialogRequest& request) override
    {
        m_requests.push_back(request);
        if (m_answers.empty())
            return std::nullopt;
        auto a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    void Answer(std::optional<std::string> a) { m_answers.push_back(std::move(a)); }
    const std::vector<FileDialogRequest>& Requests() const { return m_requests; }
    bool AllAnswersUsed() const { return m_answers.empty(); }

private:
    std::vector<FileDialogRequest> m_requests;
    std::deque<std::optional<std::string>> m_answers;
};

} // namespace platform::ui
