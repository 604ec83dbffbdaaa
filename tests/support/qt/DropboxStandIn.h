#pragma once

#include "support/qt/LoopbackHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A small Dropbox on loopback for tests of the Dropbox backend: the OAuth token endpoint with
// PKCE (S256), the account, list_folder with continue, download, upload with Dropbox's write
// modes and delete_v2, with the headers, arguments, content hashes and error bodies Dropbox
// uses; a scripted fault may also break a real answer on its way (cut short, stalled). RPC
// endpoints and the token endpoint live on one server (the API host), download and upload on
// another (the content host), so a request sent to the wrong host fails as it would.
//
// Both servers run on threads of their own: the backend blocks its thread while it waits.
// Every method is safe to call from the test's thread at any time.
class DropboxStandIn {
  public:
    // A scripted answer that replaces the next answer(s) of one endpoint.
    struct Fault {
        int status = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;             // a stall: nothing arrives for this long
        bool dropConnection = false; // the connection closes without an answer
        // The endpoint's own answer, carried out as usual, instead of the one above: with the
        // breaks below it is a real reply that goes wrong on the way.
        bool ownAnswer = false;
        bool cutHalfway = false; // the full Content-Length, half the body, then the connection closes
        int bodyDelayMs = 0;     // the headers at once, the body only after this long
        bool damagesTheBody = false; // the request's first byte changes on the way in
        // Only for a request about this path (compared without case); others are answered as usual.
        std::string path;

        static Fault http(int status, const QByteArray& body);
        static Fault tooManyRequests(const QByteArray& retryAfter);
        static Fault unavailable(); // 503 with a plain-text body
        static Fault stall(int ms);
        static Fault closedConnection();
        static Fault cutHalfwayThroughTheBody();
        static Fault stallAfterTheHeaders(int ms);
        static Fault damagedOnTheWay(); // the request's bytes, then the endpoint's own answer
    };

    struct Request {
        QString endpoint; // "oauth2/token", "files/upload", ...
        LoopbackHttpRequest http;
        QByteArray answer;                            // the body that was sent back
        QByteArray accessToken() const;               // from "Authorization: Bearer ..."; empty if none
        QByteArray apiArg() const;                    // the "Dropbox-API-Arg" header
        QString formValue(const QString& name) const; // of a form-encoded body
    };

    explicit DropboxStandIn(QString clientId);
    ~DropboxStandIn();
    DropboxStandIn(const DropboxStandIn&) = delete;
    DropboxStandIn& operator=(const DropboxStandIn&) = delete;

    QString authorizeUrl() const; // never requested over HTTP: see approve()
    QString tokenUrl() const;
    QString apiBase() const;
    QString contentBase() const;

    // --- Sign-in -------------------------------------------------------------------------------

    // What the browser does when the user approves the authorize page: checks the page's
    // query, remembers the code challenge and returns the redirect with a new one-time code
    // and the request's state. A malformed request is answered with "error=invalid_request".
    QUrl approve(const QUrl& authorizeUrl);
    // The user refuses: the redirect carries "error=access_denied" and the state, no code.
    QUrl refuse(const QUrl& authorizeUrl);
    QUrlQuery lastAuthorizeQuery() const;

    // A refresh token as if the user had signed in earlier.
    std::string issueRefreshToken();
    void revokeRefreshTokens();
    // Every access token handed out so far is refused from now on (401 expired_access_token).
    void expireAccessTokens();
    // What the token endpoint says of lifetimes; no value leaves "expires_in" out.
    void setAccessTokenLifetime(std::optional<int> seconds);
    // Whether a code exchange that asked for offline access gets a refresh token.
    void setGrantsRefreshTokens(bool grants);
    // No value: the account answer names no address.
    void setAccountEmail(std::optional<QString> email);

    // --- Files ---------------------------------------------------------------------------------

    // A file written by someone else (another device): stored and logged like an upload.
    void putFile(const std::string& path, const QByteArray& data);
    std::optional<QByteArray> fileData(const std::string& path) const;
    std::optional<std::string> revOf(const std::string& path) const;
    bool isFolder(const std::string& path) const;
    // Lower-case paths of every file, in byte order.
    std::vector<std::string> filePaths() const;
    // Every cursor handed out so far answers 409 "reset" from now on.
    void resetCursors();

    // --- Faults and the request log -----------------------------------------------------------

    // The next `times` requests to the endpoint ("files/upload", "oauth2/token", ...) get the
    // fault instead of their answer.
    void failNext(const QString& endpoint, const Fault& fault, int times = 1);
    QList<Request> requests() const;
    QList<Request> requestsTo(const QString& endpoint) const;
    int countOf(const QString& endpoint) const;
    void clearRequests();

  private:
    struct Node {
        bool folder = false;
        std::string displayPath;
        std::string id;
        QByteArray data;
        std::string rev;
        std::string contentHash;
        std::string storedAt; // "server_modified": when the stand-in took this version
    };
    struct PendingCode {
        std::string challenge;
        std::string redirectUri;
        bool offline = false;
    };
    struct Listing {
        std::vector<std::string> entries; // rendered metadata
        int endSequence = 0;
    };
    struct ScriptedFault {
        Fault fault;
        int remaining = 0;
    };

    LoopbackHttpResponse handle(const QString& host, const LoopbackHttpRequest& request);
    LoopbackHttpResponse answer(const QString& host, const Request& request);
    LoopbackHttpResponse answerAsUsual(const QString& host, const Request& request);
    LoopbackHttpResponse token(const Request& request);
    LoopbackHttpResponse rpc(const Request& request);
    LoopbackHttpResponse content(const Request& request);
    LoopbackHttpResponse listFolder(const std::string& argument);
    LoopbackHttpResponse listFolderContinue(const std::string& argument);
    LoopbackHttpResponse page(const std::vector<std::string>& entries, std::size_t begin, std::size_t end,
                              const std::string& cursor, bool hasMore);
    LoopbackHttpResponse listingPage(int listingID, std::size_t offset, int limit);
    LoopbackHttpResponse changesPage(std::size_t sequence, int limit);
    LoopbackHttpResponse upload(const std::string& argument, const QByteArray& data);
    LoopbackHttpResponse download(const std::string& argument);
    LoopbackHttpResponse deleteV2(const std::string& argument);
    LoopbackHttpResponse account();
    std::optional<LoopbackHttpResponse> refusedAccess(const Request& request) const;

    // All below run with the mutex held.
    std::string writeFile(const std::string& path, const QByteArray& data);
    void ensureParents(const std::string& path);
    void logChange(std::string metadata);
    std::string metadataOf(const Node& node) const;
    std::string newAccessToken();
    std::optional<QUrlQuery> checkedAuthorizeQuery(const QUrl& authorizeUrl) const;

    QString clientId_;
    std::unique_ptr<LoopbackHttpServer> api_;
    std::unique_ptr<LoopbackHttpServer> content_;

    mutable QMutex mutex_;
    QList<Request> requests_;
    std::map<QString, std::vector<ScriptedFault>> faults_;
    std::map<std::string, Node> nodes_; // by lower-case path
    std::vector<std::string> log_;      // rendered metadata; sequence = index + 1
    std::map<int, Listing> listings_;
    std::map<std::string, QByteArray> pageCache_; // request body -> answer, while nothing changes
    std::map<std::string, PendingCode> codes_;
    std::map<std::string, int> accessTokens_; // token -> generation
    std::vector<std::string> refreshTokens_;
    QUrlQuery lastAuthorizeQuery_;
    std::optional<QString> accountEmail_ = QStringLiteral("trader@example.com");
    std::optional<int> accessTokenLifetime_ = 14400;
    bool grantsRefreshTokens_ = true;
    int tokenGeneration_ = 0;
    int cursorEpoch_ = 0;
    int counter_ = 0;
};
