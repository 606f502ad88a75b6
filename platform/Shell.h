#pragma once

#include <memory>
#include <string>
#include <vector>

// Shell services: opening documents, starting programs, desktop entries, safe renames.
namespace platform {

// Result codes of the launchers, numbered as the class library's shell function numbers
// them, so that callers keep one table of messages: above 32 is success.
constexpr int ShellOk = 42;
constexpr int ShellFileNotFound = 2;
constexpr int ShellPathNotFound = 3;
constexpr int ShellNotEnoughMemory = 8;
constexpr int ShellBadFormat = 11;
constexpr int ShellNoAssociation = 31;

class SpawnReport;

// An opening whose verdict may still have to come: the opener's watcher reports its exit over
// a pipe, which the caller watches (poll, or an event loop) instead of blocking in a read.
class ShellOpening {
public:
    // An opening decided at once.
    explicit ShellOpening(int code);
    ShellOpening(ShellOpening&& other) noexcept;
    ShellOpening& operator=(ShellOpening&& other) noexcept;
    ShellOpening(const ShellOpening&) = delete;
    ShellOpening& operator=(const ShellOpening&) = delete;
    // Stops listening; the opener goes on by itself.
    ~ShellOpening();

    bool Decided() const { return m_fd < 0; }
    // The launcher code, once decided.
    int Code() const { return m_code; }
    // Readable when there is something for ReadReport; -1 once decided.
    int Fd() const { return m_fd; }
    // Takes what the watcher has written, never blocking; decides once its report is whole.
    void ReadReport();
    // Decides for an opener still busy at the deadline: it shows the file itself, ShellOk.
    void StopWaiting();

private:
    friend ShellOpening BeginOpenDocument(const std::string&, const std::string&);
    void close();

    int m_fd = -1;
    int m_code;
    std::unique_ptr<SpawnReport> m_reader;
};

// How long, from its start, an opener may take before it counts as showing the file itself.
int OpenerVerdictMs();
// Test seam: 0 restores the 5 seconds.
void SetOpenerVerdictMs(int ms);

// Starts the desktop's opener (xdg-open) on a document or URL in the given working folder
// ("" keeps ours), its argument passed as is, never through a shell. The verdict: exit 0
// ShellOk, 2 (file missing) ShellFileNotFound, any other failure ShellNoAssociation; a
// missing folder ShellPathNotFound at once; no verdict within OpenerVerdictMs ShellOk.
ShellOpening BeginOpenDocument(const std::string& target, const std::string& folder);

// Waits for the verdict of an opening, up to OpenerVerdictMs from now.
int AwaitVerdict(ShellOpening& opening);

// BeginOpenDocument, its verdict awaited: blocks for up to OpenerVerdictMs.
int OpenDocument(const std::string& target, const std::string& folder);

// Starts a program detached (its own session, not our child) with these arguments, in the
// working folder ("" keeps ours). A name without "/" is looked up in PATH. A missing program
// gives ShellFileNotFound, a file that cannot run ShellBadFormat, a missing folder
// ShellPathNotFound. Returns once the program is running (its exec made).
int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& folder);

// What the shell does with a file name: a relative name is taken in the folder; a program
// (an executable file that is a binary or a "#!" script) is started with the arguments (decided
// at once), any other existing file or a URL is opened as a document; a missing file gives
// ShellFileNotFound.
ShellOpening BeginShellOpen(const std::string& file, const std::vector<std::string>& args,
                            const std::string& folder);
// BeginShellOpen, its verdict awaited.
int ShellOpen(const std::string& file, const std::vector<std::string>& args,
              const std::string& folder);

// An executable regular file that is an ELF binary or begins with "#!".
bool IsProgramFile(const std::string& path);

// The French message for a launcher code (file and folder as the caller gave them); "" for
// success and for codes that have none.
std::string ShellErrorText(int code, const std::string& file, const std::string& folder);

// Test seam: the program used by OpenDocument; "" restores xdg-open.
void SetDocumentOpener(const std::string& program);

// One argument of a desktop entry's Exec key: always quoted, with the quoting and the
// string escapes of the Desktop Entry rules and "%" doubled, so that no character of it can
// reach a shell or a field code.
std::string DesktopExecArgument(const std::string& arg);
// A string or localestring value of a desktop entry, escaped.
std::string DesktopStringValue(const std::string& s);

// Writes (or replaces) a desktop entry that starts program: Type=Application, Name, Exec.
// Missing parent folders are created. Returns 0 or the errno of the failure.
int WriteDesktopEntry(const std::string& file, const std::string& name, const std::string& program);

// Renames a file or folder without ever replacing an existing target (renameat2 with
// RENAME_NOREPLACE, or link and unlink where the file system lacks it). Returns 0 or the
// errno that explains the refusal (EEXIST for an existing target).
int RenameNoReplace(const std::string& from, const std::string& to);
// The fallback by link and unlink (and, where hard links are refused, a checked rename).
int RenameNoReplaceByLink(const std::string& from, const std::string& to);

} // namespace platform
