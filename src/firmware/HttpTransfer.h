#pragma once

// One GET of a resource from the firmware server, reported as the four events
// the firmware workers act on: a response arrived, a chunk of its body arrived,
// the body is complete, or the transfer failed.
//
// - Every request goes to the network: no cache is read or written.
// - Redirects are followed here, one request after the other, so the workers
//   see each response in turn; a new response means a new body.
// - Only a 2xx answer is the resource. A 4xx or 5xx status (or any other
//   answer that is neither a success nor a redirect) fails the transfer as
//   soon as its headers arrive, before any of its body reaches a worker: an
//   error page is never taken for a catalogue or a container. A body that
//   cannot be decoded (a broken Content-Encoding) fails it too.
// - A transfer that receives nothing for the idle time-out, that is not
//   complete by its overall deadline (a server that drips a byte now and then
//   keeps the idle timer happy), or whose body grows beyond kMaxBodyBytes, is
//   abandoned and reported through failed(), so a stalled or hostile server
//   can neither hang the updater nor exhaust memory.
// - After cancel() nothing of the transfer is reported any more.
// - The text of failed() shows control characters as "\xNN" (see
//   core/ControlCharacters.h): it may quote the server.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

class HttpTransfer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBodyBytes = 64 * 1024 * 1024;
    static constexpr int kDefaultIdleTimeoutMs = 30 * 1000;
    // Five minutes from the request to the last byte, redirects included: a
    // container of the full 64 MiB still arrives at about 220 kB/s.
    static constexpr int kDefaultDeadlineMs = 5 * 60 * 1000;
    static constexpr int kMaxRedirects = 10;

    // True for addresses a request can be made for (absolute http or https).
    static bool canRequest(const QUrl& url);

    // Starts the GET at once. The address must pass canRequest().
    HttpTransfer(QNetworkAccessManager* manager, const QUrl& url, int idleTimeoutMs,
                 int deadlineMs, QObject* parent = nullptr);
    ~HttpTransfer() override;

    // A lower cap than kMaxBodyBytes for a small resource (a signature);
    // set right after construction, before any of the body can arrive.
    void setMaxBodyBytes(qint64 bytes) { maxBodyBytes_ = bytes; }

    // The address of the detached signature of `url`: its path with
    // ".minisig" appended, from the same directory of the same server.
    static QUrl signatureUrl(const QUrl& url);

    // A GET of a small resource whose body is wanted whole (a signature):
    // `done` gets the body of the last response, `failed` the reason. The
    // body is capped at `maxBodyBytes`.
    static HttpTransfer* fetchWhole(QNetworkAccessManager* manager, const QUrl& url,
                                    qint64 maxBodyBytes, int idleTimeoutMs, int deadlineMs,
                                    QObject* parent,
                                    std::function<void(const QByteArray&)> done,
                                    std::function<void(const QString&)> failed);

    // Abandons the transfer; no signal follows. Safe from within a handler of
    // this object's own signals.
    void cancel();

signals:
    // Headers of a response arrived; -1 when it announces no length.
    void responseReceived(qint64 expectedLength);
    void dataReceived(const QByteArray& chunk);
    void finished();
    void failed(const QString& errorText);

private:
    void request(const QUrl& url);
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onIdle();
    void onDeadline();
    void fail(const QString& errorText);
    void dropReply();

    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> reply_;
    QTimer idleTimer_;
    QTimer deadlineTimer_;
    bool responseSeen_ = false;
    qint64 bodyBytes_ = 0;
    qint64 maxBodyBytes_ = kMaxBodyBytes;
    int redirects_ = 0;
    bool done_ = false;
};
