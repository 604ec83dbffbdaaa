#pragma once

#include "services/SecretTokenStore.h"
#include "sync/JournalSyncBackend.h"
#include "sync/transport/DropboxReplies.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace norvel {

// The sync engine's remote store in the user's Dropbox (HTTP API v2). Every request blocks the
// calling thread in a local event loop that holds back user input; an instance belongs to the
// thread that made it. The refresh token lives in the secret store; access tokens only here.
class DropboxSyncBackend : public JournalSyncBackend {
  public:
    // The OAuth client id of the program's Dropbox app (a build setting), and the URL scheme
    // Dropbox sends the browser back to after a sign-in.
    static std::string appKey();
    static QString redirectScheme();
    static QString redirectUri();

    // Where requests go. Production uses Dropbox's own HTTPS hosts; tests a loopback stand-in.
    struct Endpoints {
        QString authorizeUrl; // web host, "/oauth2/authorize"
        QString tokenUrl;     // API host, "/oauth2/token"
        QString apiBase;      // API host, "/2/"
        QString contentBase;  // content host, "/2/"

        static Endpoints dropbox();
    };

    struct HttpResult {
        std::int32_t status = 0; // 0 when no reply arrived
        QByteArray body;
        QString apiResult; // the "Dropbox-API-Result" header
        QByteArray date;   // the "Date" header: the store's clock as it answered
        std::optional<double> retryAfter;
        QString error; // the network layer's account of a failure
        bool failed = false; // no whole reply: none arrived, or its transfer broke on the way
    };

    using TokenResponse = DropboxTokenReply;
    using Header = std::pair<QByteArray, QByteArray>;
    // Shows the authorize page and returns the redirect URL the browser came back with.
    using AuthSession = std::function<QUrl(const QUrl& authorizeUrl, const QString& redirectScheme)>;

    static constexpr std::chrono::milliseconds defaultTransferTimeout{30000};
    static constexpr std::int64_t expiryMarginSeconds = 300;
    // The most one "files/upload" takes; larger payloads are refused before anything is sent.
    static constexpr std::size_t uploadLimit = 150 * 1024 * 1024;
    // A write Dropbox refused with "too_many_write_operations" is sent this often in all, with a
    // growing pause in between, before the pass gives up as offline.
    static constexpr int writeAttempts = 3;
    static constexpr std::chrono::milliseconds defaultWriteRetryPause{1000};

    // The refresh token's entry in the desktop keyring.
    static std::shared_ptr<TokenStore> defaultTokenStore();

    // A null store keeps nothing; without a network manager the backend makes its own on the
    // constructing thread. Nothing is read or sent here.
    explicit DropboxSyncBackend(std::shared_ptr<TokenStore> store = defaultTokenStore(),
                                QNetworkAccessManager* network = nullptr,
                                Endpoints endpoints = Endpoints::dropbox());
    ~DropboxSyncBackend() override;
    DropboxSyncBackend(const DropboxSyncBackend&) = delete;
    DropboxSyncBackend& operator=(const DropboxSyncBackend&) = delete;

    // Only whether a refresh token is stored, not whether Dropbox still accepts it.
    bool isAuthorized() const override;
    // Known only to an instance that signed in itself.
    std::optional<std::string> accountEmail() const override;
    // Runs the sign-in through `authSession`, stores the refresh token and returns the
    // account's address (empty when Dropbox would not tell).
    std::string authorize() override;
    void signOut() override;
    RemoteChangeList listChanges(const std::optional<std::string>& cursor) override;
    RemoteFileData download(const std::string& path) override;
    std::string upload(const std::string& path, std::string_view data,
                       const std::optional<std::string>& parentRev) override;
    void deletePath(const std::string& path) override;

    // Reads the secret store again on the next use: how a sign-in or sign-out made by another
    // instance reaches this one. The access token stays while it belongs to the refresh token
    // found there.
    void reloadFromStore();

    // For tests, which cannot wait the real 30 s for a stalled transfer, nor a second between
    // writes.
    void setTransferTimeout(std::chrono::milliseconds timeout) { transferTimeout_ = timeout; }
    void setWriteRetryPause(std::chrono::milliseconds pause) { writeRetryPause_ = pause; }

    // The "Dropbox-API-Arg" form of a compact JSON text: pure ASCII, as HTTP header values
    // must be, with every other character written as a \u escape.
    static std::string apiArg(std::string_view text);

    AuthSession authSession;

  private:
    using FormField = std::pair<std::string, std::string>;

    HttpResult perform(const QString& url, const QByteArray& method, const std::vector<Header>& headers,
                       const QByteArray& body);
    void validate(const HttpResult& result) const;
    HttpResult performAuthorized(const std::function<HttpResult(const std::string& accessToken)>& request);
    TokenResponse tokenRequest(const std::vector<FormField>& form);
    std::string validAccessToken();
    void apply(const TokenResponse& response);
    std::optional<std::string> storedRefreshToken() const;
    void forgetRejectedRefreshToken(const std::string& rejected);

    HttpResult rpcRequest(const std::string& endpoint, const std::optional<std::string>& argument);
    std::string rpcCall(const std::string& endpoint, const std::optional<std::string>& argument);
    HttpResult contentCall(const std::string& endpoint, const std::string& argument, const QByteArray& body);
    DropboxListingPage firstListing();
    DropboxListingPage continueListing(const std::string& cursor);
    std::string fetchAccountEmail();
    // True after a pause when Dropbox asked for the write again; throws once the attempts are
    // used up.
    bool pausedForWriteRetry(const std::vector<std::string>& errorTags, int attempt, const std::string& path);
    void forgetAccessToken();

    std::shared_ptr<TokenStore> store_;
    QNetworkAccessManager* network_ = nullptr;
    std::unique_ptr<QNetworkAccessManager> ownedNetwork_;
    Endpoints endpoints_;
    std::optional<std::string> cachedAccountEmail_;
    std::optional<std::string> accessToken_;
    std::optional<std::chrono::steady_clock::time_point> accessTokenExpiry_;
    std::optional<std::string> accessTokenGrant_; // the refresh token the access token came from
    mutable bool refreshTokenLoaded_ = false;
    mutable std::optional<std::string> cachedRefreshToken_;
    std::chrono::milliseconds transferTimeout_ = defaultTransferTimeout;
    std::chrono::milliseconds writeRetryPause_ = defaultWriteRetryPause;
};

} // namespace norvel
