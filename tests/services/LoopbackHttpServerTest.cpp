/*
 * Drives an in-process HTTP server over real loopback sockets and checks its routing, request log,
 * body parsing, delays, dropped connections and threading. Most tests keep client and server on
 * the test thread, so the helpers pump the Qt event loop while they wait; a blocking wait there
 * would stall both ends. The last test gives the server its own thread and uses blocking socket
 * calls instead.
 */
#include "support/qt/LoopbackHttpServer.h"

#include "SettingsSandbox.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Values copied out of a QNetworkReply, which is destroyed when send returns. The status stays 0
// when no HTTP response arrived, since the missing attribute converts to 0.
struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

Reply send(QNetworkAccessManager& network, const QByteArray& method, const QUrl& url,
           const QByteArray& body = {}) {
    QNetworkRequest request(url);
    request.setRawHeader("X-Test-Header", "yes");
    // Requests without a body carry no content type, so the recorded header checked for the POST
    // comes from here.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    EXPECT_TRUE(processEventsUntil([&] { return reply->isFinished(); }));
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeader("Content-Type"), reply->error()};
}

// Sends raw bytes on one connection and collects the responses that come back.
QByteArray exchangeRaw(const LoopbackHttpServer& server, const QByteArray& bytes, int expectedResponses) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    EXPECT_TRUE(processEventsUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(bytes);
    QByteArray received;
    // Responses may arrive in pieces, so bytes pile up across polls until enough status lines are
    // seen. A timeout is not reported here; the caller's checks on the returned bytes show it.
    processEventsUntil([&] {
        received += socket.readAll();
        return received.count("HTTP/1.1 ") >= expectedResponses;
    });
    // The last status line can arrive before its body, so a short extra wait collects the rest,
    // and any surplus response too.
    processEventsFor(50);
    received += socket.readAll();
    return received;
}

} // namespace

TEST(LoopbackHttpServerTest, RoutesByMethodAndPathAndRecordsRequests) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    EXPECT_EQ(server.baseUrl().host(), "127.0.0.1");
    // The route is registered with a plain space while the request sends %20, so matching has to
    // use the decoded path.
    server.route("GET", "/2/files/list folder", [](const LoopbackHttpRequest& request) {
        return LoopbackHttpResponse::json(200,
                                          "{\"cursor\":\"" + request.queryValue("cursor").toUtf8() + "\"}");
    });
    server.route("POST", "/oauth2/token", LoopbackHttpResponse::json(201, R"({"ok":true})"));

    QNetworkAccessManager network;
    const Reply listed = send(network, "GET", server.url("/2/files/list%20folder?cursor=a%2Bb&x=1"));
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, R"({"cursor":"a+b"})");
    EXPECT_EQ(listed.contentType, "application/json");

    const Reply posted = send(network, "POST", server.url("/oauth2/token"), R"({"code":"c"})");
    EXPECT_EQ(posted.status, 201);

    // Same path, other method: not routed.
    EXPECT_EQ(send(network, "DELETE", server.url("/oauth2/token")).status, 404);

    // The unrouted DELETE is recorded too, hence three entries.
    const QList<LoopbackHttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].path(), "/2/files/list folder");
    EXPECT_EQ(requests[0].header("x-test-header"), "yes");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, R"({"code":"c"})");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[2].method, "DELETE");

    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(LoopbackHttpServerTest, ChunkedAndPipelinedRequestsOnOneConnection) {
    LoopbackHttpServer server;
    server.setFallback([](const LoopbackHttpRequest& request) {
        return LoopbackHttpResponse::text(200, request.method + " " + request.body);
    });
    // Both requests go out in one write. The chunks of 5 and 6 bytes join to "hello world", the 0
    // chunk ends that body, and the bytes after it must be kept as the start of the PUT.
    const QByteArray received =
        exchangeRaw(server,
                    "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
                    "PUT /second HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
                    2);
    EXPECT_EQ(received.count("HTTP/1.1 200 OK"), 2);
    EXPECT_TRUE(received.contains("POST hello world"));
    EXPECT_TRUE(received.contains("PUT abc"));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[0].body, "hello world");
}

TEST(LoopbackHttpServerTest, DelayedAndDroppedResponses) {
    LoopbackHttpServer server;
    LoopbackHttpResponse slow = LoopbackHttpResponse::text(200, "late");
    slow.delayMs = 200;
    server.route("GET", "/slow", slow);
    LoopbackHttpResponse dropped;
    dropped.dropConnection = true;
    server.route("GET", "/drop", dropped);

    QNetworkAccessManager network;
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(send(network, "GET", server.url("/slow")).body, "late");
    // Allows 10 ms less than the 200 ms delay, so a timer firing slightly early does not fail the
    // test.
    EXPECT_GE(elapsed.elapsed(), 190);

    EXPECT_NE(send(network, "GET", server.url("/drop")).error, QNetworkReply::NoError);
    // The test itself sends two requests; the third is QNetworkAccessManager repeating the GET
    // whose connection closed without a reply.
    EXPECT_TRUE(server.waitForRequests(3, 1000));
}

TEST(LoopbackHttpServerTest, OwnThreadServesAClientThatBlocksTheTestThread) {
    LoopbackHttpServer server(LoopbackHttpServer::Threading::ownThread);
    ASSERT_TRUE(server.isListening());
    server.route("GET", "/ping", LoopbackHttpResponse::text(200, "pong"));

    // No event loop runs on this thread while the client waits.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(2000));
    // Connection: close matters: the server's close ends the read loop below, which would
    // otherwise sit out its 2000 ms timeout.
    socket.write("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(socket.waitForBytesWritten(2000));
    QByteArray received;
    while (socket.waitForReadyRead(2000))
        received += socket.readAll();
    received += socket.readAll();
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(received.endsWith("\r\n\r\npong"));
    EXPECT_EQ(server.requestCount(), 1);
}
