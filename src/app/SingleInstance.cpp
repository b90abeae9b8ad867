#include "app/SingleInstance.h"

#include "core/SystemLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

constexpr char kLockFileName[] = "vornix-updater.lock";
constexpr char kServerName[] = "vornix-updater.socket";
constexpr char kRequest[] = "raise";
constexpr char kAnswer[] = "ok\n";
constexpr qsizetype kMaxTokenLength = 512;
// "raise", a space, the token and the line break.
constexpr qsizetype kMaxRequestLength = kMaxTokenLength + 7;
// How long a connection may take to say what it wants.
constexpr int kRequestTimeoutMs = 3000;
// Between two tries while the running updater is not listening yet.
constexpr int kRetryPauseMs = 50;

int remainingMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

void drop(QLocalSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

} // namespace

SingleInstance::SingleInstance(const QString& directory, QObject* parent)
    : QObject(parent), directory_(directory) {}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock, so a later start that takes the lock
    // never finds a socket of ours still answering.
    delete server_;
    server_ = nullptr;
}

QString SingleInstance::lockFilePath() const {
    return directory_.isEmpty() ? QString()
                                : QDir(directory_).filePath(QLatin1String(kLockFileName));
}

QString SingleInstance::serverPath() const {
    return directory_.isEmpty() ? QString() : QDir(directory_).filePath(QLatin1String(kServerName));
}

QString SingleInstance::acceptedToken(const QString& token) {
    if (token.isEmpty() || token.size() > kMaxTokenLength)
        return {};
    const bool printable = std::all_of(token.begin(), token.end(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7f;
    });
    return printable ? token : QString();
}

SingleInstance::Outcome SingleInstance::claim(const QString& activationToken,
                                              std::chrono::milliseconds answerTimeout) {
    error_.clear();
    runningProcessId_ = 0;
    if (directory_.isEmpty()) {
        error_ = QStringLiteral("no runtime directory for the instance lock");
        return Outcome::Unguarded;
    }
    lock_ = std::make_unique<QLockFile>(lockFilePath());
    // Stale only when its process is gone: age says nothing about an updater.
    lock_->setStaleLockTime(0);
    const QDeadlineTimer deadline(answerTimeout);
    for (;;) {
        if (lock_->tryLock(0)) {
            listen();
            return Outcome::First;
        }
        if (lock_->error() != QLockFile::LockFailedError) {
            error_ = QStringLiteral("cannot create %1 (%2)")
                         .arg(lockFilePath(), lock_->error() == QLockFile::PermissionError
                                                  ? QStringLiteral("permission denied")
                                                  : QStringLiteral("unknown error"));
            return Outcome::Unguarded;
        }
        qint64 pid = 0;
        if (lock_->getLockInfo(&pid, nullptr, nullptr) && pid > 0)
            runningProcessId_ = pid;
        if (askToRaise(activationToken, deadline))
            return Outcome::HandedOver;
        if (deadline.hasExpired())
            return Outcome::NoAnswer;
        // It may hold the lock and not listen yet, or be on its way out.
        QThread::msleep(static_cast<unsigned long>(std::min(kRetryPauseMs, remainingMs(deadline))));
    }
}

bool SingleInstance::askToRaise(const QString& activationToken, const QDeadlineTimer& deadline) {
    QLocalSocket socket;
    socket.connectToServer(serverPath());
    if (!socket.waitForConnected(remainingMs(deadline))) {
        error_ = socket.errorString();
        return false;
    }
    QByteArray request(kRequest);
    const QString token = acceptedToken(activationToken);
    if (!token.isEmpty())
        request += ' ' + token.toLatin1();
    socket.write(request + '\n');
    socket.flush();
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(remainingMs(deadline))) {
            error_ = socket.state() == QLocalSocket::ConnectedState
                         ? QStringLiteral("no answer from the running updater")
                         : socket.errorString();
            return false;
        }
    }
    if (socket.readLine(16) != kAnswer) {
        error_ = QStringLiteral("the running updater refused the request");
        return false;
    }
    return true;
}

void SingleInstance::listen() {
    server_ = new QLocalServer(this);
    // The lock is ours, so a socket at the name was left by an updater that
    // did not end normally.
    QLocalServer::removeServer(serverPath());
    if (!server_->listen(serverPath())) {
        VX_LOG_ERROR(vornixApp, QStringLiteral("Later starts cannot reach this updater: %1 (%2)")
                                    .arg(serverPath(), server_->errorString()));
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection())
            serve(socket);
    });
}

void SingleInstance::serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
    // A peer that never finishes its line does not hold a connection open.
    QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { drop(socket); });
    readRequest(socket);
}

void SingleInstance::readRequest(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestLength)
            drop(socket);
        return;
    }
    QByteArray line = socket->readLine(kMaxRequestLength + 1);
    if (!line.endsWith('\n')) {
        drop(socket);
        return;
    }
    line.chop(1);
    QString token;
    if (line != kRequest) {
        const QByteArray prefix = QByteArray(kRequest) + ' ';
        token = line.startsWith(prefix)
                    ? acceptedToken(QString::fromLatin1(line.mid(prefix.size())))
                    : QString();
        if (token.isEmpty()) {
            drop(socket);
            return;
        }
    }
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(kAnswer);
    socket->disconnectFromServer(); // after the answer has been written
    emit raiseRequested(token);
}
