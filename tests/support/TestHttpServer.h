#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for tests of the network workers.
// Each path answers with a ScriptedResponse; the script decides the status,
// headers, how the body is cut into chunks and paced, and whether the server
// stalls or resets the connection part-way. Every connection serves one
// request and is closed after the body ("Connection: close"). Paths without a
// script get a small 404 HTML page.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

struct ScriptedResponse {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool sendContentLength = true;
    int chunkSize = 0;       // 0: the whole body in one write
    int chunkIntervalMs = 0; // pause between chunks
    qint64 resetAfter = -1;  // reset the connection after this many body bytes
    qint64 holdAfter = -1; // stop after this many body bytes until release() (0: after the headers)
    bool holdHead = false; // send nothing, not even the headers, until release()

    static ScriptedResponse ok(const QByteArray& body) {
        ScriptedResponse r;
        r.body = body;
        return r;
    }
    static ScriptedResponse redirect(const QByteArray& location, const QByteArray& body = {}) {
        ScriptedResponse r;
        r.status = 302;
        r.reason = "Found";
        r.headers = {{"Location", location}, {"Content-Type", "text/html"}};
        r.body = body;
        return r;
    }
};

class TestHttpServer : public QObject {
    Q_OBJECT
public:
    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    // Listens on 127.0.0.1 at a free port.
    bool listen();
    // http://127.0.0.1:<port><path>
    QUrl url(const QString& path) const;

    void setResponse(const QByteArray& path, const ScriptedResponse& response);
    // Request targets as received, in arrival order (still percent-encoded).
    QList<QByteArray> requestedTargets() const { return targets_; }
    // Lets held bodies (holdAfter) send the rest.
    void release();
    // Connections the client closed before the whole body was sent.
    int abandonedByClient() const { return abandoned_; }

private:
    struct Session;
    void onNewConnection();
    void onRequestData(Session* session);
    void sendMore(Session* session);
    void finish(Session* session);

    QTcpServer server_;
    QHash<QByteArray, ScriptedResponse> responses_;
    QList<Session*> sessions_;
    QList<QByteArray> targets_;
    int abandoned_ = 0;
};
