#include "firmware/HttpTransfer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

bool HttpTransfer::canRequest(const QUrl& url) {
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

HttpTransfer::HttpTransfer(QNetworkAccessManager* manager, const QUrl& url, int idleTimeoutMs,
                           QObject* parent)
    : QObject(parent), manager_(manager) {
    idleTimer_.setSingleShot(true);
    idleTimer_.setInterval(idleTimeoutMs);
    connect(&idleTimer_, &QTimer::timeout, this, &HttpTransfer::onIdle);
    request(url);
}

HttpTransfer::~HttpTransfer() {
    dropReply();
}

void HttpTransfer::cancel() {
    done_ = true;
    idleTimer_.stop();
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
    if (!reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return;
    responseSeen_ = true;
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
    if (bodyBytes_ > kMaxBodyBytes) {
        fail(tr("The server sent more than %1 MiB; the transfer was abandoned")
                 .arg(kMaxBodyBytes / (1024 * 1024)));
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
    const bool redirect =
        (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) &&
        location.isValid();
    if (!redirect) {
        done_ = true;
        idleTimer_.stop();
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

void HttpTransfer::fail(const QString& errorText) {
    done_ = true;
    idleTimer_.stop();
    dropReply();
    emit failed(errorText);
}

void HttpTransfer::dropReply() {
    if (!reply_)
        return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}
