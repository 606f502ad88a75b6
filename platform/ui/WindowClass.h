#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include <sys/types.h>

class QLocalServer;
class QLocalSocket;
class QWidget;

// Window classes between the programs: a running program listens on a local socket named after
// its window class and the user id. Finding a window is a connection that succeeds; the close
// and activate messages are lines sent over it.
namespace platform::ui {

// "<class>-<uid>" in the user's private runtime folder (platform::RuntimeSocketPath), the
// same for both programs, which run as the same user with the same environment; "" when there
// is no private folder (never a name in a shared one, where anyone could take it first).
QString WindowClassSocketName(const QString& windowClass);

// A program of that window class runs for this user.
bool FindWindowClass(const QString& windowClass);

// Asks the program to close and waits until it has handled the message; it withdraws its
// socket before it answers, so that a search made right after finds nothing. False when no
// program answered.
bool SendCloseMessage(const QString& windowClass);

// What became of a close message sent to one chosen program of the class.
enum class CloseOutcome {
    NoneRunning, // nobody listens on the name
    NotChosen,   // the program that listens is another one: nothing was sent
    Closed,      // it answered, as SendCloseMessage waits for
    NoAnswer,    // sent, but it did not answer (it refused the close, or hangs)
};

// As SendCloseMessage, sent only when choose accepts the process that listens on the name, as
// the system names the other end of the connection (its process id, the same user's only).
CloseOutcome SendCloseMessageTo(const QString& windowClass,
                                const std::function<bool(pid_t)>& choose);

// Asks the program to bring its window to the front; does not wait. False when none runs.
bool SendActivateMessage(const QString& windowClass);

// The listening side, for the life of the program's main window.
class WindowClassServer : public QObject {
    Q_OBJECT
public:
    explicit WindowClassServer(QString windowClass, QObject* parent = nullptr);
    ~WindowClassServer() override;

    // Starts listening. False when another program of the class answers already; a socket
    // left by a program that died is taken over.
    bool Listen();
    // Stops listening; the name is free again at once.
    void Withdraw();
    bool IsListening() const { return m_server != nullptr; }

signals:
    // The handler closes the window; the answer is sent after it returns.
    void closeRequested();
    void activateRequested();

private:
    void AcceptPending();
    void Handle(QLocalSocket* client);

    QString m_windowClass;
    QLocalServer* m_server = nullptr;
};

// Serves the messages for a program's main window. ACTIVATE brings the window to the front once
// it is on the screen (a window not shown yet stays hidden); CLOSE goes through the window's
// close(), so that its own closing rules apply. A close the window refuses takes the name back;
// closed runs after one it accepts.
void ServeMainWindow(WindowClassServer& server, QWidget& window, std::function<void()> closed = {});

} // namespace platform::ui
