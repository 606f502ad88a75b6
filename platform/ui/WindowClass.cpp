#include "platform/ui/WindowClass.h"

#include "platform/ui/Text.h"
#include "platform/ui/VandrelApplication.h"
#include "platform/XdgDirs.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace platform::ui {

namespace {

constexpr int kConnectMs = 1000;
// A program closing on a busy machine may take its time; this guards only against a hang.
constexpr int kAnswerMs = 60000;

const QByteArray kClose = QByteArrayLiteral("CLOSE");
const QByteArray kActivate = QByteArrayLiteral("ACTIVATE");
const QByteArray kDone = QByteArrayLiteral("OK");

std::unique_ptr<QLocalSocket> connectTo(const QString& windowClass) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(WindowClassSocketName(windowClass));
    if (!socket->waitForConnected(kConnectMs))
        return nullptr;
    return socket;
}

bool sendLine(QLocalSocket& socket, const QByteArray& message) {
    socket.write(message + '\n');
    return socket.waitForBytesWritten(kConnectMs);
}

} // namespace

QString WindowClassSocketName(const QString& windowClass) {
    const QString name = windowClass + u'-' + QString::number(::getuid());
    return FromFileName(platform::RuntimeSocketPath(ToFileName(name)));
}

bool FindWindowClass(const QString& windowClass) {
    const auto socket = connectTo(windowClass);
    if (!socket)
        return false;
    socket->disconnectFromServer();
    return true;
}

bool SendCloseMessage(const QString& windowClass) {
    return SendCloseMessageTo(windowClass, [](pid_t) { return true; }) == CloseOutcome::Closed;
}

CloseOutcome SendCloseMessageTo(const QString& windowClass,
                                const std::function<bool(pid_t)>& choose) {
    const auto socket = connectTo(windowClass);
    if (!socket)
        return CloseOutcome::NoneRunning;
    // The listener as it was when it bound the name: the one this connection reaches.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                     &size) != 0 ||
        peer.uid != ::getuid() || !choose(peer.pid))
        return CloseOutcome::NotChosen;
    if (!sendLine(*socket, kClose))
        return CloseOutcome::NoAnswer;
    while (!socket->canReadLine()) {
        if (!socket->waitForReadyRead(kAnswerMs))
            return CloseOutcome::NoAnswer;
    }
    return socket->readLine().trimmed() == kDone ? CloseOutcome::Closed : CloseOutcome::NoAnswer;
}

bool SendActivateMessage(const QString& windowClass) {
    const auto socket = connectTo(windowClass);
    if (!socket || !sendLine(*socket, kActivate))
        return false;
    socket->disconnectFromServer();
    return true;
}

WindowClassServer::WindowClassServer(QString windowClass, QObject* parent)
    : QObject(parent), m_windowClass(std::move(windowClass)) {}

WindowClassServer::~WindowClassServer() {
    Withdraw();
}

bool WindowClassServer::Listen() {
    if (m_server)
        return true;
    const QString name = WindowClassSocketName(m_windowClass);
    // No socket options: with them Qt binds elsewhere and renames over the name, which would
    // take it from a running program instead of failing. The runtime folder is the user's own.
    // Without one there is no name: the program then finds no other and cannot listen.
    auto* server = new QLocalServer(this);
    if (!server->listen(name)) {
        // A socket file that nobody answers on was left by a program that died.
        if (server->serverError() != QAbstractSocket::AddressInUseError ||
            FindWindowClass(m_windowClass) || !QLocalServer::removeServer(name) ||
            !server->listen(name)) {
            delete server;
            return false;
        }
    }
    connect(server, &QLocalServer::newConnection, this, &WindowClassServer::AcceptPending);
    m_server = server;
    return true;
}

void WindowClassServer::Withdraw() {
    if (!m_server)
        return;
    // close() unlinks the socket file; the server object may still be delivering a signal.
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
}

void WindowClassServer::AcceptPending() {
    QLocalServer* server = m_server;
    while (server && server->hasPendingConnections()) {
        QLocalSocket* client = server->nextPendingConnection();
        // Clients outlive a withdrawn server: the close message is answered after it.
        client->setParent(this);
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { Handle(client); });
        if (client->bytesAvailable() > 0)
            Handle(client);
    }
}

void WindowClassServer::Handle(QLocalSocket* client) {
    while (client->canReadLine()) {
        const QByteArray message = client->readLine().trimmed();
        if (message == kClose) {
            Withdraw();
            emit closeRequested();
            client->write(kDone + '\n');
            client->flush();
        } else if (message == kActivate) {
            emit activateRequested();
        }
    }
}

void ServeMainWindow(WindowClassServer& server, QWidget& window, std::function<void()> closed) {
    QObject::connect(&server, &WindowClassServer::activateRequested, &window, [&window] {
        DeliverShowingErrors([&] {
            if (!window.isVisible())
                return true;
            // Restored to what it was before, maximised included.
            if (window.isMinimized())
                window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
            window.raise();
            window.activateWindow();
            return true;
        });
    });
    QObject::connect(&server, &WindowClassServer::closeRequested, &window,
                     [&window, &server, closed = std::move(closed)] {
                         DeliverShowingErrors([&] {
                             // close() also says yes while an earlier close is still asking.
                             const bool accepted = window.close() && !window.isVisible();
                             if (!accepted)
                                 server.Listen();
                             else if (closed)
                                 closed();
                             return true;
                         });
                     });
}

} // namespace platform::ui
