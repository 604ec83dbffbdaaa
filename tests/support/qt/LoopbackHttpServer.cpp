/*
 * Serves HTTP/1.1 on a loopback port for tests. Bytes from each socket gather in a buffer of their
 * own until they hold a whole request; that request goes through respond(), which records it and
 * runs a handler, and the reply is then written with any delay, cut or stall it asks for. The
 * sockets live on the serving thread, while routes, fallback and recorded requests are shared with
 * the test's thread under m_mutex. With a thread of its own, starting and ending the server are
 * blocking calls into that thread, so the port is settled once the constructor returns.
 */
#include "support/qt/LoopbackHttpServer.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        // An unlisted status keeps its own number and only the phrase is general, as in "HTTP/1.1
        // 418 Status".
        return "Status";
    }
}

// Also compares header values such as "close" and "chunked", which must then make up the whole
// value.
bool sameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Decodes a chunked body; returns false while it is still incomplete.
bool decodeChunked(const QByteArray& data, qsizetype start, QByteArray* body, qsizetype* end) {
    // Each try decodes from the start of the body again, so nothing gathered earlier may stay. For
    // "4\r\nWiki\r\n0\r\n\r\n" from 0, the size line ends at 1, the data is taken from 3 to 6, the
    // zero size stands at 9 and *end becomes 14.
    body->clear();
    qsizetype pos = start;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return false;
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        const qsizetype extension = sizeText.indexOf(';');
        if (extension >= 0)
            sizeText.truncate(extension);
        bool ok = false;
        // Chunk sizes are hexadecimal, so "1a" means 26 bytes; an extension after ';' has been cut
        // off before this.
        const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok)
            return false;
        pos = lineEnd + 2;
        // The search below starts two bytes back, at the zero line's own line end. Without
        // trailers, that line end and the empty line together are the four bytes looked for.
        if (size == 0) {
            // Skip trailers up to the empty line.
            const qsizetype trailerEnd = data.indexOf("\r\n\r\n", pos - 2);
            if (trailerEnd < 0)
                return false;
            *end = trailerEnd + 4;
            return true;
        }
        // The two extra bytes are the line end that closes each chunk; it has to be there too
        // before the chunk is taken.
        if (data.size() < pos + size + 2)
            return false;
        body->append(data.mid(pos, size));
        pos += size + 2;
    }
}

} // namespace

// The query is cut off before decoding, so an encoded question mark stays in the path:
// "/a%3Fb?c=1" gives "/a?b".
QString LoopbackHttpRequest::path() const {
    const qsizetype question = target.indexOf('?');
    return QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
}

QUrlQuery LoopbackHttpRequest::query() const {
    const qsizetype question = target.indexOf('?');
    if (question < 0)
        return {};
    return QUrlQuery(QString::fromUtf8(target.mid(question + 1)));
}

QString LoopbackHttpRequest::queryValue(const QString& name) const {
    // Decodes percent escapes in full, so "%2B" comes back as "+"; a plain "+" stays a plus and
    // does not become a space.
    return query().queryItemValue(name, QUrl::FullyDecoded);
}

// An absent header and one with an empty value both give an empty result; hasHeader() tells them
// apart.
QByteArray LoopbackHttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

bool LoopbackHttpRequest::hasHeader(const QByteArray& name) const {
    for (const auto& entry : headers) {
        if (sameName(entry.first, name))
            return true;
    }
    return false;
}

LoopbackHttpResponse LoopbackHttpResponse::json(int status, const QByteArray& body) {
    LoopbackHttpResponse response;
    response.status = status;
    response.body = body;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return response;
}

LoopbackHttpResponse LoopbackHttpResponse::text(int status, const QByteArray& body) {
    LoopbackHttpResponse response;
    response.status = status;
    response.body = body;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8")));
    return response;
}

// Appends without replacing, so a name given twice is sent twice. Returns the response itself so
// that calls can be chained.
LoopbackHttpResponse& LoopbackHttpResponse::withHeader(const QByteArray& name, const QByteArray& value) {
    headers.append(qMakePair(name, value));
    return *this;
}

// The socket side of the server: lives and works on the serving thread.
class LoopbackHttpServer::Connections : public QObject {
  public:
    // The listening socket is a child of this object, so it moves to the serving thread with it
    // and is deleted with it.
    explicit Connections(LoopbackHttpServer* owner) : m_owner(owner), m_server(new QTcpServer(this)) {
        connect(m_server, &QTcpServer::newConnection, this, &Connections::accept);
    }

    // Port 0 lets the system pick a free port. A failed listen gives 0, which isListening()
    // reports as not listening.
    quint16 listen() { return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0; }

  private:
    void accept() {
        // Several connections may be waiting behind one signal, so all pending ones are taken.
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            m_buffers.insert(socket, {});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            // The socket is still emitting this signal, so it may only be deleted later. Its
            // buffer goes at once, which also tells readFrom() that the connection is over.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    }

    // One read may bring part of a request or several at once. The loop answers each whole request
    // and returns when the rest is incomplete, leaving it in the buffer to be parsed again from
    // its start on the next read.
    void readFrom(QTcpSocket* socket) {
        m_buffers[socket].append(socket->readAll());
        for (;;) {
            // Looked up afresh each round: answering may have closed this connection.
            const auto found = m_buffers.find(socket);
            if (found == m_buffers.end())
                return;
            QByteArray& buffer = found.value();
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            // Splitting at the line feed leaves a carriage return on each line, which the trimming
            // below takes off.
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            if (requestLine.size() < 2) {
                writeResponse(socket, LoopbackHttpResponse::text(400, "bad request line\n"), false, true);
                buffer.clear();
                return;
            }
            LoopbackHttpRequest request;
            request.method = requestLine[0];
            request.target = requestLine[1];
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    request.headers.append(
                        qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
            }

            const qsizetype bodyStart = headerEnd + 4;
            qsizetype requestEnd = bodyStart;
            // Chunked encoding is looked at first, so a Content-Length beside it has no effect.
            if (sameName(request.header("Transfer-Encoding"), "chunked")) {
                if (!decodeChunked(buffer, bodyStart, &request.body, &requestEnd))
                    return;
            } else {
                // A missing Content-Length converts to 0, so such a request is complete at its
                // empty line and has no body.
                const qsizetype length = request.header("Content-Length").toLongLong();
                if (buffer.size() < bodyStart + length)
                    return;
                request.body = buffer.mid(bodyStart, length);
                requestEnd = bodyStart + length;
            }
            // Taken out before answering, because a dropped connection removes the buffer and the
            // reference to it with it. What remains is the start of the next request.
            buffer.remove(0, requestEnd);
            answer(socket, request);
        }
    }

    void answer(QTcpSocket* socket, const LoopbackHttpRequest& request) {
        // The handler runs and the signal goes out before any of the reply is written, also when
        // the connection is then dropped or the reply delayed.
        const LoopbackHttpResponse response = m_owner->respond(request);
        emit m_owner->requestReceived(request);

        // Aborting discards the connection without a reply. With the buffer gone, the loop in
        // readFrom() ends instead of reading on.
        if (response.dropConnection) {
            m_buffers.remove(socket);
            socket->abort();
            socket->deleteLater();
            return;
        }
        const bool head = request.method.toUpper() == "HEAD";
        const bool close = sameName(request.header("Connection"), "close");
        if (response.delayMs <= 0) {
            writeResponse(socket, response, head, close);
            return;
        }
        // The client may hang up during the delay. The guarded pointer turns null once the socket
        // is deleted, and the state check covers a socket that is closed but not yet deleted.
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(response.delayMs, this, [guarded, response, head, close] {
            if (guarded && guarded->state() == QAbstractSocket::ConnectedState)
                writeResponse(guarded, response, head, close);
        });
    }

    // The reply's faults exclude each other in a fixed order: an unannounced length comes before
    // everything else, and a cut switches a stall off. A cut and a delayed body can go together.
    static void writeResponse(QTcpSocket* socket, const LoopbackHttpResponse& response, bool head,
                              bool close) {
        QByteArray bytes =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) {
            // A handler's own Content-Length is left out, since the server writes the one that
            // fits the body.
            if (!sameName(name, "Content-Length"))
                bytes += name + ": " + value + "\r\n";
        }
        // Only the end of the connection marks the end of this body, so it must be closed here.
        // disconnectFromHost() still sends what is waiting to be written.
        if (response.lengthUnannounced) {
            bytes += "Connection: close\r\n\r\n";
            socket->write(bytes + (head ? QByteArray() : response.body));
            socket->disconnectFromHost();
            return;
        }
        // Announces the whole body even when less follows. A body of 10 bytes with bodyCutAt 4
        // promises 10, sends 4 and closes; a HEAD reply promises 10 and sends none.
        bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        if (close)
            bytes += "Connection: close\r\n";
        bytes += "\r\n";
        // A cut or stall at or past the body's end counts as none, so bodyCutAt 10 on a body of 10
        // bytes sends it whole.
        const bool cut = response.bodyCutAt >= 0 && response.bodyCutAt < response.body.size();
        const bool stall = !head && !cut && response.bodyStallAt >= 0 && response.bodyStallAt < response.body.size();
        // The connection is left open here even if the request asked for it to be closed, so the
        // client has to end the wait itself.
        if (stall) {
            socket->write(bytes + response.body.left(response.bodyStallAt));
            if (response.bodyTrickleMs > 0)
                trickle(socket, response.body.mid(response.bodyStallAt), response.bodyTrickleMs);
            return;
        }
        const QByteArray body = head  ? QByteArray()
                                : cut ? response.body.left(response.bodyCutAt)
                                      : response.body;
        // Without body bytes there is nothing to hold back, so a HEAD or empty reply goes out at
        // once.
        if (response.bodyDelayMs <= 0 || body.isEmpty()) {
            socket->write(bytes + body);
            if (close || cut)
                socket->disconnectFromHost();
            return;
        }
        socket->write(bytes);
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(response.bodyDelayMs, socket, [guarded, body, close, cut] {
            if (!guarded || guarded->state() != QAbstractSocket::ConnectedState)
                return;
            guarded->write(body);
            if (close || cut)
                guarded->disconnectFromHost();
        });
    }

    // The rest of a stalled body, a byte at a time; the timer goes with the socket.
    static void trickle(QTcpSocket* socket, const QByteArray& rest, int intervalMs) {
        auto* timer = new QTimer(socket);
        // The count is shared through a pointer because the lambda cannot change its own captured
        // copies. With "abcdef" stalled at 2 and 50 ms, "ab" goes at once, "c" after about 50 ms
        // and "f" after about 200; the next tick stops the timer.
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, rest] {
            if (*sent >= rest.size()) {
                timer->stop();
                return;
            }
            socket->write(rest.mid(*sent, 1));
            ++*sent;
        });
        timer->start(intervalMs);
    }

    LoopbackHttpServer* m_owner;
    QTcpServer* m_server;
    // Bytes received but not yet answered, one entry for each open connection; a missing entry
    // means the connection is finished.
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : LoopbackHttpServer(Threading::callerThread, parent) {}

// The Connections object gets no parent, since Qt does not move an object with a parent to another
// thread; the destructor therefore deletes it by hand.
LoopbackHttpServer::LoopbackHttpServer(Threading threading, QObject* parent)
    : QObject(parent), m_connections(new Connections(this)) {
    // Lets requestReceived() carry its argument through a queued connection to a receiver on
    // another thread.
    qRegisterMetaType<LoopbackHttpRequest>();
    m_fallback = [](const LoopbackHttpRequest&) { return LoopbackHttpResponse::text(404, "not found\n"); };
    if (threading == Threading::callerThread) {
        m_port = m_connections->listen();
        return;
    }
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("LoopbackHttpServer"));
    // Moved before it listens, so that the listening socket is set up on the thread that serves
    // it. The blocking call makes m_port valid before the constructor goes on.
    m_connections->moveToThread(m_thread);
    m_thread->start();
    QMetaObject::invokeMethod(
        m_connections, [this] { m_port = m_connections->listen(); }, Qt::BlockingQueuedConnection);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    if (!m_thread) {
        delete m_connections;
        return;
    }
    // Sockets and timers must be torn down on the thread they live on, and blocking ensures that
    // no handler runs afterwards. The thread has to finish before it is deleted. Destroying the
    // server from its own serving thread would deadlock here.
    QMetaObject::invokeMethod(
        m_connections, [this] { delete m_connections; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QUrl LoopbackHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

QUrl LoopbackHttpServer::url(const QString& pathAndQuery) const {
    return QUrl(baseUrl().toString() + pathAndQuery);
}

// The path is matched in decoded form and without a query. A second route for the same method and
// path replaces the first.
void LoopbackHttpServer::route(const QByteArray& method, const QString& path, Handler handler) {
    QMutexLocker lock(&m_mutex);
    m_routes.insert({method.toUpper(), path}, std::move(handler));
}

void LoopbackHttpServer::route(const QByteArray& method, const QString& path,
                               const LoopbackHttpResponse& response) {
    route(method, path, [response](const LoopbackHttpRequest&) { return response; });
}

void LoopbackHttpServer::setFallback(Handler handler) {
    QMutexLocker lock(&m_mutex);
    m_fallback = std::move(handler);
}

QList<LoopbackHttpRequest> LoopbackHttpServer::requests() const {
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int LoopbackHttpServer::requestCount() const {
    QMutexLocker lock(&m_mutex);
    return int(m_requests.size());
}

void LoopbackHttpServer::clearRequests() {
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

// Counts the requests recorded since the last clearRequests(), including those from before this
// call. The nested loop runs in slices of at most 20 ms, or the time left if shorter, and the
// count is checked after each. When the server shares this thread, the loop is also what lets it
// receive anything.
bool LoopbackHttpServer::waitForRequests(int count, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (requestCount() < count && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(std::min<qint64>(20, std::max<qint64>(1, deadline.remainingTime())), &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
    return requestCount() >= count;
}

LoopbackHttpResponse LoopbackHttpServer::respond(const LoopbackHttpRequest& request) {
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        // Recorded before the handler runs, so a test can see a request counted while its reply is
        // still to come.
        m_requests.append(request);
        const auto route = m_routes.constFind({request.method.toUpper(), request.path()});
        // Copied under the lock, so replacing the route from another thread cannot destroy a
        // handler while it runs.
        handler = route != m_routes.constEnd() ? route.value() : m_fallback;
    }
    // Called unlocked, so a handler may look at the server itself.
    return handler(request);
}
