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

class QThread;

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

// What a handler answers. Content-Length is set by the server, unless the reply leaves it out.
struct LoopbackHttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;             // answer only after this long (for time-out tests)
    bool dropConnection = false; // close the connection without answering (a network error)
    // A reply that breaks after its headers: the full Content-Length is announced, but only
    // this many bytes of the body follow before the connection closes. Negative: the whole body.
    qsizetype bodyCutAt = -1;
    int bodyDelayMs = 0; // the status line and headers at once, the body only after this long
    // A reply that stalls: only this many bytes of the body follow the headers, the rest one byte
    // every bodyTrickleMs (never, when that is 0) while the connection stays open. Negative: no stall.
    qsizetype bodyStallAt = -1;
    int bodyTrickleMs = 0;
    // No Content-Length: the body runs until the server closes the connection.
    bool lengthUnannounced = false;

    static LoopbackHttpResponse json(int status, const QByteArray& body);
    static LoopbackHttpResponse text(int status, const QByteArray& body);
    LoopbackHttpResponse& withHeader(const QByteArray& name, const QByteArray& value);
};

// A small HTTP/1.1 server on 127.0.0.1 for tests of code that talks to outside services. It listens
// on a free port at construction. Requests are routed by method and exact path (the query is not
// part of the match); unrouted requests go to the fallback, which answers 404.
//
// By default it serves on the thread that creates it, so the code under test must let that thread's
// event loop run (asynchronous replies and nested event loops both do). With Threading::ownThread it
// serves on a thread of its own, for code that blocks the test's thread while it waits for a reply;
// handlers then run on that thread.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<LoopbackHttpResponse(const LoopbackHttpRequest&)>;
    enum class Threading { callerThread, ownThread };

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    explicit LoopbackHttpServer(Threading threading, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QUrl baseUrl() const; // http://127.0.0.1:<port>
    QUrl url(const QString& pathAndQuery) const;

    // Routes and the fallback may be changed at any time, from any thread.
    void route(const QByteArray& method, const QString& path, Handler handler);
    void route(const QByteArray& method, const QString& path, const LoopbackHttpResponse& response);
    void setFallback(Handler handler);

    // Every request received so far, in order of arrival. Safe to call from any thread.
    QList<LoopbackHttpRequest> requests() const;
    int requestCount() const;
    void clearRequests();

    // Runs the calling thread's event loop until that many requests arrived in all, or the time ran out.
    bool waitForRequests(int count, int timeoutMs = 5000);

  signals:
    // Emitted on the serving thread after the handler ran.
    void requestReceived(const LoopbackHttpRequest& request);

  private:
    class Connections;
    friend class Connections;

    // Records the request and asks its handler; called on the serving thread.
    LoopbackHttpResponse respond(const LoopbackHttpRequest& request);

    Connections* m_connections = nullptr;
    QThread* m_thread = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex; // guards the routes, the fallback and the requests
    QHash<QPair<QByteArray, QString>, Handler> m_routes;
    Handler m_fallback;
    QList<LoopbackHttpRequest> m_requests;
};

Q_DECLARE_METATYPE(LoopbackHttpRequest)
