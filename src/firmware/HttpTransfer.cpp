#include "firmware/HttpTransfer.h"

#include "core/ControlCharacters.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

bool HttpTransfer::canRequest(const QUrl& url) {
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

namespace {

bool isRedirectStatus(int code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

} // namespace

QUrl HttpTransfer::signatureUrl(const QUrl& url) {
    QUrl signature = url;
    signature.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral(".minisig"),
                      QUrl::TolerantMode);
    return signature;
}

HttpTransfer* HttpTransfer::fetchWhole(QNetworkAccessManager* manager, const QUrl& url,
                                       qint64 maxBodyBytes, int idleTimeoutMs, int deadlineMs,
                                       QObject* parent,
                                       std::function<void(const QByteArray&)> done,
                                       std::function<void(const QString&)> failed) {
    auto* transfer = new HttpTransfer(manager, url, idleTimeoutMs, deadlineMs, parent);
    transfer->setMaxBodyBytes(maxBodyBytes);
    auto body = std::make_shared<QByteArray>();
    connect(transfer, &HttpTransfer::responseReceived, transfer, [body] { body->clear(); });
    connect(transfer, &HttpTransfer::dataReceived, transfer,
            [body](const QByteArray& chunk) { body->append(chunk); });
    connect(transfer, &HttpTransfer::finished, parent,
            [body, done = std::move(done)] { done(*body); });
    connect(transfer, &HttpTransfer::failed, parent, std::move(failed));
    return transfer;
}

HttpTransfer::HttpTransfer(QNetworkAccessManager* manager, const QUrl& url, int idleTimeoutMs,
                           int deadlineMs, QObject* parent)
    : QObject(parent), manager_(manager) {
    idleTimer_.setSingleShot(true);
    idleTimer_.setInterval(idleTimeoutMs);
    connect(&idleTimer_, &QTimer::timeout, this, &HttpTransfer::onIdle);
    deadlineTimer_.setSingleShot(true);
    deadlineTimer_.setInterval(deadlineMs);
    connect(&deadlineTimer_, &QTimer::timeout, this, &HttpTransfer::onDeadline);
    deadlineTimer_.start();
    request(url);
}

HttpTransfer::~HttpTransfer() {
    dropReply();
}

void HttpTransfer::cancel() {
    done_ = true;
    idleTimer_.stop();
    deadlineTimer_.stop();
    dropReply();
}

void HttpTransfer::request(const QUrl& url) {
    QNetworkRequest request(url);
    // Every answer must come from the server itself, never from a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Redirects are followed below, so that each response restarts the body.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    responseSeen_ = false;
    bodyBytes_ = 0;
    reply_ = manager_->get(request);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &HttpTransfer::onMetaData);
    connect(reply_, &QNetworkReply::readyRead, this, &HttpTransfer::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &HttpTransfer::onFinished);
    idleTimer_.start();
}

void HttpTransfer::onMetaData() {
    if (responseSeen_ || done_ || !reply_)
        return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    responseSeen_ = true;
    // Only a success is the resource; a redirect is looked at when it ends.
    // Anything else fails before a byte of its body reaches the worker.
    const int code = status.toInt();
    if ((code < 200 || code > 299) && !(code >= 300 && code <= 399)) {
        const QString reason =
            reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        fail(tr("The server answered %1 %2 for %3")
                 .arg(code)
                 .arg(reason, reply_->url().toString())
                 .simplified());
        return;
    }
    idleTimer_.start();
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    emit responseReceived(length.isValid() ? length.toLongLong() : -1);
}

void HttpTransfer::onReadyRead() {
    if (!responseSeen_)
        onMetaData();
    if (done_ || !reply_)
        return;
    idleTimer_.start();
    const QByteArray chunk = reply_->readAll();
    if (chunk.isEmpty())
        return;
    bodyBytes_ += chunk.size();
    if (bodyBytes_ > maxBodyBytes_) {
        fail(maxBodyBytes_ >= 1024 * 1024
                 ? tr("The server sent more than %1 MiB; the transfer was abandoned")
                       .arg(maxBodyBytes_ / (1024 * 1024))
                 : tr("The server sent more than %1 bytes; the transfer was abandoned")
                       .arg(maxBodyBytes_));
        return;
    }
    emit dataReceived(chunk);
}

void HttpTransfer::onFinished() {
    if (done_ || !reply_)
        return;
    QNetworkReply* reply = reply_;
    const int error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Network and proxy errors (codes below 200) end the transfer; an error
    // status from the server is an answer like any other.
    if (!status.isValid() || (error > 0 && error < 200)) {
        fail(reply->errorString());
        return;
    }
    if (!responseSeen_)
        onMetaData();
    if (reply_ && reply_->bytesAvailable() > 0)
        onReadyRead();
    if (done_ || !reply_)
        return;

    const int code = status.toInt();
    const QVariant location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!isRedirectStatus(code) || !location.isValid()) {
        if (code < 200 || code > 299) {
            fail(tr("The server answered %1 without a usable redirect for %2")
                     .arg(code)
                     .arg(reply->url().toString()));
            return;
        }
        // A success whose body could not be read as sent (a broken content
        // encoding, a connection cut short) is no resource either.
        if (error != QNetworkReply::NoError) {
            fail(reply->errorString());
            return;
        }
        done_ = true;
        idleTimer_.stop();
        deadlineTimer_.stop();
        dropReply();
        emit finished();
        return;
    }
    const QUrl from = reply->url();
    const QUrl target = from.resolved(location.toUrl());
    if (++redirects_ > kMaxRedirects) {
        fail(tr("Too many redirects"));
    } else if (!canRequest(target)) {
        fail(tr("Redirect to an unsupported address: %1").arg(target.toString()));
    } else if (from.scheme() == QLatin1String("https") &&
               target.scheme() == QLatin1String("http")) {
        fail(tr("Redirect from https to http refused: %1").arg(target.toString()));
    } else {
        dropReply();
        request(target);
    }
}

void HttpTransfer::onIdle() {
    if (done_)
        return;
    fail(tr("No data received from the server for %1 seconds").arg(idleTimer_.interval() / 1000.0));
}

void HttpTransfer::onDeadline() {
    if (done_)
        return;
    fail(tr("The transfer did not complete within %1 seconds")
             .arg(deadlineTimer_.interval() / 1000.0));
}

void HttpTransfer::fail(const QString& errorText) {
    done_ = true;
    idleTimer_.stop();
    deadlineTimer_.stop();
    dropReply();
    // The text may carry what the server sent (a reason phrase, a redirect
    // target, Qt's error text quoting either); it goes on to alerts, logs and
    // the command-line tool's terminal only with its control characters made
    // visible.
    emit failed(ControlCharacters::escaped(errorText));
}

void HttpTransfer::dropReply() {
    if (!reply_)
        return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    // The reply may be in the middle of emitting one of its own signals;
    // aborting it there makes it report a second error to itself. It is cut
    // off from this transfer now, then aborted and freed once control is
    // back in the event loop.
    QMetaObject::invokeMethod(
        reply,
        [reply] {
            reply->abort();
            reply->deleteLater();
        },
        Qt::QueuedConnection);
}
