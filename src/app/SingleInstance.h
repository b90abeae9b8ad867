#pragma once

// One updater per user session. The first start takes the instance lock, a
// QLockFile "vornix-updater.lock" in the user's runtime directory, and
// listens on a local socket beside it, "vornix-updater.socket". A later start
// finds the lock taken, asks the running updater over the socket to bring
// its window forward, and ends.
//
// Why a lock file and a socket rather than a name on the D-Bus session bus:
// both live in a directory only this user may enter, so no other user can
// answer in the updater's place or take its name first, and they work where
// no session bus runs (a bare X11 login, ssh -X, a headless test). The lock
// alone decides who is first; the socket only carries the request.
//
// A lock left by an updater that crashed or was killed is stale: QLockFile
// sees that its process is gone (or that the id now belongs to another
// program) and takes it over, and the socket file that updater left is
// replaced. A lock never goes stale by age; an updater may run for days.
//
// The request is one line, "raise", followed by a space and the later
// start's activation token when it has one (the XDG_ACTIVATION_TOKEN a
// Wayland launcher hands to what it starts: the compositor gives the focus
// only to a window that presents it). The running updater answers "ok" and
// emits raiseRequested(); what the window does is up to its receiver. A
// request in any other shape, or one that does not arrive within a few
// seconds, is dropped.

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QDeadlineTimer;
class QLocalServer;
class QLocalSocket;
class QLockFile;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        // This process is the updater: it holds the lock, and later starts
        // reach raiseRequested().
        First,
        // Another updater of this user holds the lock and took the request
        // to come forward.
        HandedOver,
        // Another updater holds the lock but took no request in time
        // (errorString() says what failed).
        NoAnswer,
        // No lock can be taken at all, e.g. the directory is unusable
        // (errorString()); nothing keeps a second updater out.
        Unguarded,
    };

    // `directory` holds the lock and the socket, normally
    // UserRuntimeDirectory::path(); empty when there is none.
    explicit SingleInstance(const QString& directory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Settles whether this process is the updater. When another one holds
    // the lock it is asked to come forward, with `activationToken` (empty:
    // none); this blocks for at most `answerTimeout`, the time a running
    // updater that is still starting up may need before it listens. When the
    // other updater lets the lock go meanwhile, this process takes it.
    Outcome claim(const QString& activationToken = QString(),
                  std::chrono::milliseconds answerTimeout = std::chrono::seconds(5));

    // The process that held the lock when claim() found it taken; 0 when
    // the lock was free or its holder unknown.
    qint64 runningProcessId() const { return runningProcessId_; }
    QString errorString() const { return error_; }
    QString lockFilePath() const;
    QString serverPath() const;

    // A token as it may travel in a request: 1 to 512 printable ASCII
    // characters without spaces. Anything else becomes empty.
    static QString acceptedToken(const QString& token);

signals:
    // In the first updater: a later start asked for the window.
    // `activationToken` is that start's token, empty when it had none.
    void raiseRequested(const QString& activationToken);

private:
    void listen();
    void serve(QLocalSocket* socket);
    void readRequest(QLocalSocket* socket);
    bool askToRaise(const QString& activationToken, const QDeadlineTimer& deadline);

    QString directory_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    qint64 runningProcessId_ = 0;
    QString error_;
};
