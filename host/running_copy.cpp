#include "running_copy.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

// The exchange, one line each way: the running copy greets with its process id (Windows lets only the
// foreground process hand the foreground on, so the asking copy grants it to that id first), then the asking
// copy sends "raise" and the running copy answers "raised" once its window was brought forward.
constexpr char kGreeting[] = "sorrelane-running ";
constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";

QByteArray readLine(QLocalSocket& socket, const QDeadlineTimer& deadline)
{
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState ||
            !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return {};
    }
    return socket.readLine(256);
}

} // namespace

QString runningCopyServerName(const QString& executableDirectory)
{
    const QByteArray folder = QDir::cleanPath(QDir::fromNativeSeparators(executableDirectory)).toUtf8();
    return QStringLiteral("sorrelane-") +
           QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(24));
}

RunningCopyListener::RunningCopyListener(const QString& name, std::function<void()> bringForward, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), bringForward_(std::move(bringForward))
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a copy that was killed would refuse the name; this copy holds the installation
    // lock, so no other copy of this installation can be listening on it.
    QLocalServer::removeServer(name);
    server_->listen(name);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(kGreeting + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    if (socket->readLine(256) != kRaise)
                        continue;
                    if (bringForward_)
                        bringForward_();
                    socket->write(kRaised);
                    socket->flush();
                }
                // Nothing sensible is longer than a line; a peer that sends more is dropped.
                if (socket->bytesAvailable() > 256)
                    socket->abort();
            });
        }
    });
}

bool RunningCopyListener::listening() const
{
    return server_->isListening();
}

bool askRunningCopyToRaise(const QString& name, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    const QByteArray greeting = readLine(socket, deadline);
    if (!greeting.startsWith(kGreeting))
        return false;
#ifdef _WIN32
    bool ok = false;
    const qint64 pid = greeting.mid(int(sizeof(kGreeting) - 1)).trimmed().toLongLong(&ok);
    if (ok && pid > 0)
        ::AllowSetForegroundWindow(static_cast<DWORD>(pid));
#endif
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
        return false;
    return readLine(socket, deadline) == kRaised;
}
