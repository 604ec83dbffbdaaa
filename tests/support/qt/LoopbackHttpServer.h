#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QTcpServer;
class QTcpSocket;

// One request as the server received it.
struct LoopbackHttpRequest {
    QByteArray method;
    QByteArray target; // as sent: path with the query, if any
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QString path() const;                            // decoded path without the query
    QUrlQuery query() const;                         // the query items (read values with FullyDecoded)
    QString queryValue(const QString& name) const;   // fully decoded; empty if absent
    QByteArray header(const QByteArray& name) const; // first value, name case-insensitive; empty if absent
    bool hasHeader(const QByteArray& name) const;
};

// What a handler answers. Content-Length is always set by the server.
struct LoopbackHttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;             // answer only after this long (for time-out tests)
    bool dropConnection = false; // close the connection without answering (a network error)

    static LoopbackHttpResponse json(int status, const QByteArray& body);
    static LoopbackHttpResponse text(int status, const QByteArray& body);
    LoopbackHttpResponse& withHeader(const QByteArray& name, const QByteArray& value);
};

// A small HTTP/1.1 server on 127.0.0.1 for tests of code that talks to outside services. It listens
// on a free port at construction and runs in the thread that owns it, so the code under test must
// let that thread's event loop run (asynchronous replies or a nested event loop both do).
// Requests are routed by method and exact path; unrouted requests go to the fallback (404).
class LoopbackHttpServer : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<LoopbackHttpResponse(const LoopbackHttpRequest&)>;

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    QUrl baseUrl() const; // http://127.0.0.1:<port>
    QUrl url(const QString& pathAndQuery) const;

    void route(const QByteArray& method, const QString& path, Handler handler);
    void route(const QByteArray& method, const QString& path, const LoopbackHttpResponse& response);
    void setFallback(Handler handler);

    // Safe to call from any thread.
    QList<LoopbackHttpRequest> requests() const;
    int requestCount() const;
    void clearRequests();

    // Runs the owning thread's event loop until that many requests arrived in all, or the time ran out.
    bool waitForRequests(int count, int timeoutMs = 5000);

  signals:
    void requestReceived(const LoopbackHttpRequest& request);

  private:
    void acceptConnections();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const LoopbackHttpRequest& request);
    static void writeResponse(QTcpSocket* socket, const LoopbackHttpResponse& response, bool close);

    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QHash<QPair<QByteArray, QString>, Handler> m_routes;
    Handler m_fallback;
    mutable QMutex m_requestsMutex;
    QList<LoopbackHttpRequest> m_requests;
};

Q_DECLARE_METATYPE(LoopbackHttpRequest)
