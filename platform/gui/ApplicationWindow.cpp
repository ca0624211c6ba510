// ApplicationWindow.cpp --- the title listener and the activation request.

#include "platform/gui/ApplicationWindow.h"

#include "platform/Processes.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::gui {

namespace {

// The line break marks the end of the request for the listener; senders leave out the terminating
// NUL.
constexpr char kRequest[] = "activate\n";
// Limits each wait for a byte of the answer, not the whole exchange.
constexpr int kWaitMs = 2000;

std::string title;
// QPointer turns null when the widget is destroyed, so a late request finds no window instead of a
// dangling pointer.
QPointer<QWidget> window;
std::unique_ptr<QLocalServer> server;

// Socket names stay short and plain: the title's letters and digits, the rest as '_'.
QString SocketPath(const std::string& name) {
    // Cutting the title at 100 bytes helps the path fit a socket address. A title "JT 2" ends in
    // "window-JT_2".
    std::string plain;
    for (char c : name.substr(0, 100))
        plain +=
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
    return QString::fromStdString(MutexFolder() + "/window-" + plain);
}

// The dialog is raised after the window; the other way round, the window could cover the dialog
// that blocks it.
void BringToFront() {
    if (window) {
        if (window->isMinimized())
            window->showNormal();
        window->show();
        window->raise();
        window->activateWindow();
    }
    if (QWidget* dialog = QApplication::activeModalWidget(); dialog && dialog != window) {
        dialog->raise();
        dialog->activateWindow();
    }
}

// The old listener closes first, so the old title stops answering even when the new one is empty
// or cannot be listened on.
void Listen() {
    server.reset();
    if (!QCoreApplication::instance() || title.empty())
        return;
    const QString path = SocketPath(title);
    // Only the one instance that holds the program's single-instance mutex gets here, so a
    // socket file left at this path belongs to a process that has ended.
    QLocalServer::removeServer(path);
    server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        server.reset();
        return;
    }
    QObject::connect(server.get(), &QLocalServer::newConnection, [] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
                // The request may arrive in pieces; until its line break is there, the handler
                // waits for the next readyRead.
                if (!peer->canReadLine())
                    return;
                if (peer->readLine(64) == kRequest) {
                    BringToFront();
                    peer->write("ok\n");
                    peer->flush();
                }
                // Any other line is dropped without an answer. Closing leads to the disconnected
                // signal, which deletes the peer.
                peer->disconnectFromServer();
            });
        }
    });
}

} // namespace

// Before an application object exists this only stores the title, so it has to be called again
// afterwards to start the listener.
void SetApplicationTitle(const std::string& newTitle) {
    title = newTitle;
    if (QCoreApplication::instance())
        QApplication::setApplicationDisplayName(QString::fromLatin1(title.c_str()));
    Listen();
}

std::string ApplicationTitle() {
    return title;
}

void SetApplicationWindow(QWidget* newWindow) {
    window = newWindow;
}

// Blocks the caller while it waits. Only the complete answer "ok\n" counts as success, so a
// program that accepts the connection but does not reply in time gives false.
bool ActivateApplicationWindow(const std::string& name) {
    // A plain socket: the asking program has no application object yet.
    const std::string path = SocketPath(name).toStdString();
    sockaddr_un address{};
    // The path and its terminating NUL must both fit in sun_path.
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    std::string answer;
    // MSG_NOSIGNAL makes a peer that has already closed show up as a failed send instead of a
    // SIGPIPE that could end the process.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof kRequest - 1)) {
        pollfd wait{fd, POLLIN, 0};
        char c = 0;
        // Stops at the line break, at eight bytes, on a timeout or when the peer closes.
        while (answer.size() < 8 && ::poll(&wait, 1, kWaitMs) > 0 && ::read(fd, &c, 1) == 1) {
            answer += c;
            if (c == '\n')
                break;
        }
    }
    ::close(fd);
    return answer == "ok\n";
}

} // namespace platform::gui
