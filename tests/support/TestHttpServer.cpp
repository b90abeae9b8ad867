/*
 * Serves one scripted response per TCP connection on the loopback address. onNewConnection gives
 * each accepted socket a Session, and onRequestData gathers bytes until the blank line ending the
 * request head. It then takes the target from the request line and picks its script, or a 404
 * page. sendMore writes the head once, then the body up to a limit set by holdAfter and
 * resetAfter, and re-arms itself with a single-shot timer per chunk. release() lifts holds,
 * finish() marks a session closed and schedules its socket for deletion, and sessions stay in
 * sessions_ until the server is destroyed.
 */
#include "TestHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

// One Session per accepted connection; sent counts body bytes only, and once closed is set,
// sendMore does nothing.
struct TestHttpServer::Session {
    // A QPointer, so it reads null after the deleteLater from finish has run, which the destructor
    // checks.
    QPointer<QTcpSocket> socket;
    QByteArray request;
    bool responding = false;
    ScriptedResponse response;
    qint64 sent = 0;
    bool released = false;
    bool complete = false;
    bool closed = false;
    bool headSent = false;
};

TestHttpServer::TestHttpServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
}

// Signals are cut before abort, so the disconnected lambda cannot run during teardown.
TestHttpServer::~TestHttpServer() {
    for (Session* session : sessions_) {
        if (session->socket) {
            session->socket->disconnect(this);
            session->socket->abort();
            delete session->socket;
        }
        delete session;
    }
}

bool TestHttpServer::listen() {
    return server_.listen(QHostAddress::LocalHost, 0);
}

QUrl TestHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

void TestHttpServer::setResponse(const QByteArray& path, const ScriptedResponse& response) {
    responses_.insert(path, response);
}

void TestHttpServer::release() {
    for (Session* session : sessions_) {
        // A holdHead session gets its head and first body part here; released is set before
        // sendMore so the hold limit no longer applies.
        if (session->responding && !session->released && !session->closed) {
            session->released = true;
            sendMore(session);
        }
    }
}

void TestHttpServer::onNewConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto* session = new Session;
        session->socket = socket;
        sessions_.append(session);
        // The lambdas keep the raw Session pointer, which stays valid because sessions are deleted
        // only in the destructor, after their signals are cut.
        connect(socket, &QTcpSocket::readyRead, this, [this, session] { onRequestData(session); });
        connect(socket, &QTcpSocket::disconnected, this, [this, session] {
            // Counts only connections whose response had begun and was neither fully sent nor
            // reset.
            if (session->responding && !session->complete)
                ++abandoned_;
            finish(session);
        });
    }
}

void TestHttpServer::onRequestData(Session* session) {
    session->request += session->socket->readAll();
    // Each connection is answered once: bytes after the first request head are ignored.
    if (session->responding || !session->request.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> requestLine =
        session->request.left(session->request.indexOf("\r\n")).split(' ');
    // The second space-separated word of the request line, e.g. "/a?b=1" in "GET /a?b=1 HTTP/1.1",
    // or empty if there is none; the lookup below is an exact byte match, query included.
    const QByteArray target = requestLine.value(1);
    targets_.append(target);
    session->responding = true;

    if (responses_.contains(target)) {
        session->response = responses_.value(target);
    } else {
        session->response.status = 404;
        session->response.reason = "Not Found";
        session->response.headers = {{"Content-Type", "text/html"}};
        session->response.body = "<html><body><h1>404 Not Found</h1></body></html>\n";
    }
    if (session->response.holdHead)
        return; // until release()
    sendMore(session);
}

// Example: a 10-byte body with chunkSize 4 and holdAfter 6 sends 4 bytes, then 2 on the timer, and
// stops at 6. After release() the limit is 10, so one call sends the last 4 and closes.
void TestHttpServer::sendMore(Session* session) {
    if (session->closed)
        return;
    const ScriptedResponse& r = session->response;
    if (!session->headSent) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
        for (const auto& [name, value] : r.headers)
            head += name + ": " + value + "\r\n";
        if (r.sendContentLength)
            head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        session->socket->write(head);
        session->headSent = true;
    }
    const qint64 size = r.body.size();
    qint64 limit = size;
    if (r.holdAfter >= 0 && !session->released)
        limit = std::min(limit, r.holdAfter);
    if (r.resetAfter >= 0)
        limit = std::min(limit, r.resetAfter);
    const qint64 step = r.chunkSize > 0 ? r.chunkSize : size;
    const qint64 n = std::min(step, limit - session->sent);
    if (n > 0) {
        session->socket->write(r.body.constData() + session->sent, n);
        session->sent += n;
    }
    // A resetAfter of -1 never matches because sent is never negative, and a resetAfter beyond the
    // body size is never reached, so that body ends normally.
    if (session->sent == r.resetAfter) {
        // Flushed first so the written bytes go out before the reset.
        session->socket->flush();
        // A zero linger time makes close() send a TCP reset.
        const linger hard{1, 0};
        ::setsockopt(static_cast<int>(session->socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                     &hard, sizeof hard);
        // Marked complete before abort, so a disconnected signal raised by it is not counted as
        // abandoned.
        session->complete = true;
        session->socket->abort();
        finish(session);
        return;
    }
    // A full body ends with an orderly close; finish then runs from the disconnected signal.
    if (session->sent == size) {
        session->complete = true;
        session->socket->disconnectFromHost();
        return;
    }
    if (session->sent == limit) // held until release()
        return;
    // With the socket as the timer's context, a pending chunk timer is dropped if the socket is
    // deleted; an interval of 0 still returns to the event loop between chunks.
    QTimer::singleShot(r.chunkIntervalMs, session->socket, [this, session] { sendMore(session); });
}

// Sessions live until the server ends, so a pending chunk timer never finds
// a deleted one.
void TestHttpServer::finish(Session* session) {
    // Both the disconnected signal and a reset lead here, so a second call must do nothing.
    if (session->closed)
        return;
    session->closed = true;
    session->socket->disconnect(this);
    session->socket->deleteLater();
}
