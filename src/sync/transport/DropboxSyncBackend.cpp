/*
 * Talks to a Dropbox account over HTTP: sign-in, listing, download, upload and delete. File calls
 * go through rpcRequest or contentCall into performAuthorized, which takes a token from
 * validAccessToken and sends through perform; validate then turns a refused answer into a
 * SyncBackendError. The stored refresh token is the lasting sign-in, and short-lived access tokens
 * are fetched with it and cached in members. Calls block, but the event loops inside perform and
 * pausedForWriteRetry keep handling events, so member state may change during a call. One mutex
 * serialises the use of the token store.
 */
#include "sync/transport/DropboxSyncBackend.h"

#include "core/JournalModels.h"
#include "services/NorvelIpc.h"
#include "sync/transport/PKCE.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <mutex>

namespace norvel {

namespace {

using nlohmann::json;
using Kind = SyncBackendError::Kind;

const char* const secretService = "com.velto.norvel.dropbox";
const char* const secretAccount = "refresh-token";
const char* const secretLabel = "Norvel secret";
const char* const refreshRejectedLine =
    "Norvel sync: Dropbox refresh token rejected (invalid_grant); clearing stored credentials\n";
constexpr int listingPageLimit = 2000;
// Longer than any token Dropbox hands out; keeps the expiry arithmetic finite.
constexpr double longestTokenLifetimeSeconds = 365.0 * 24 * 3600;

// A sign-in on the GUI thread saves the refresh token while the sync thread may be loading or
// clearing it: one store operation at a time, so that a compare-and-clear stays whole.
std::mutex& storeMutex() {
    // One mutex for the whole process, shared by all instances. It is not recursive: code that
    // holds it must not call a method that locks it again, such as storedRefreshToken().
    static std::mutex mutex;
    return mutex;
}

// Borrows the bytes without copying, so the array must outlive the view and stay unchanged.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

bool isJsonObject(const QByteArray& body) {
    return json::parse(body.begin(), body.end(), nullptr, false).is_object();
}

// application/x-www-form-urlencoded with everything but the unreserved characters escaped.
QByteArray formEncode(const std::vector<std::pair<std::string, std::string>>& form) {
    static const char hex[] = "0123456789ABCDEF";
    const auto encode = [](QByteArray& out, const std::string& text) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
                out.append(c);
            } else {
                // Two hex digits from the high and the low half of the byte: "/" is 0x2F and
                // becomes %2F, a space becomes %20. UTF-8 text is escaped byte by byte.
                out.append('%');
                out.append(hex[byte >> 4]);
                out.append(hex[byte & 0x0F]);
            }
        }
    };
    QByteArray body;
    for (const auto& [name, value] : form) {
        if (!body.isEmpty())
            body.append('&');
        encode(body, name);
        body.append('=');
        encode(body, value);
    }
    return body;
}

// Qt's own description of the failure when there is one, so that the message is never blank.
SyncBackendError transportFailure(const DropboxSyncBackend::HttpResult& result) {
    return SyncBackendError::transport(result.error.isEmpty() ? std::string("no HTTP response")
                                                              : result.error.toStdString());
}

// The status is 200 because the request itself went through and just the body could not be used.
SyncBackendError unreadable(const std::string& endpoint) {
    return SyncBackendError::server(200, endpoint + ": unreadable response");
}

// Errors Qt reports for an HTTP status that arrived in full, as opposed to a transfer that
// broke: those are left to the status.
bool reportsOnlyTheStatus(QNetworkReply::NetworkError error, std::int32_t status) {
    // Qt numbers content errors from 201 and server errors from 401; these are its error codes,
    // not HTTP statuses. A 409 arrives as ContentConflictError and a 500 as InternalServerError,
    // and in both cases the body must still be read for its error text.
    const int code = static_cast<int>(error);
    // Falls within the content range but means the request could not be sent again, so it is a
    // broken transfer.
    if (error == QNetworkReply::ContentReSendError)
        return false;
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           (error == QNetworkReply::ProxyAuthenticationRequiredError && status == 407);
}

// Compares from the outermost tag and ignores deeper ones: path, conflict, file, x still matches
// path, conflict, file. The size test keeps std::equal from reading past the end of a shorter
// list.
bool hasTags(const std::vector<std::string>& tags, std::initializer_list<const char*> expected) {
    if (tags.size() < expected.size())
        return false;
    return std::equal(expected.begin(), expected.end(), tags.begin(),
                      [](const char* a, const std::string& b) { return b == a; });
}

// Matches at any depth, for tags whose place in the nesting does not matter.
bool namesTag(const std::vector<std::string>& tags, const char* tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

SyncBackendError tooLargeToUpload(const std::string& path) {
    // People see just the last part, "b.png" for "/a/b.png", while the error's path field keeps
    // the full path.
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return SyncBackendError::tooLarge(
        path, "Too large for Dropbox, which takes at most 150 MB in one upload: " + name);
}

} // namespace

std::string DropboxSyncBackend::appKey() {
    return NorvelIpc::dropboxAppKey().toStdString();
}

QString DropboxSyncBackend::redirectScheme() {
    return QStringLiteral("db-") + QString::fromStdString(appKey());
}

QString DropboxSyncBackend::redirectUri() {
    return redirectScheme() + QStringLiteral("://2/token");
}

DropboxSyncBackend::Endpoints DropboxSyncBackend::Endpoints::dropbox() {
    return {QStringLiteral("https://www.dropbox.com/oauth2/authorize"),
            QStringLiteral("https://api.dropboxapi.com/oauth2/token"),
            QStringLiteral("https://api.dropboxapi.com/2/"),
            QStringLiteral("https://content.dropboxapi.com/2/")};
}

std::shared_ptr<TokenStore> DropboxSyncBackend::defaultTokenStore() {
    return std::make_shared<SecretTokenStore>(secretService, secretAccount, secretLabel);
}

DropboxSyncBackend::DropboxSyncBackend(std::shared_ptr<TokenStore> store, QNetworkAccessManager* network,
                                       Endpoints endpoints)
    : store_(std::move(store)), network_(network), endpoints_(std::move(endpoints)) {
    // A manager passed in is borrowed and must outlive this object; without one, the object
    // creates and owns its own.
    if (!network_) {
        ownedNetwork_ = std::make_unique<QNetworkAccessManager>();
        network_ = ownedNetwork_.get();
    }
}

DropboxSyncBackend::~DropboxSyncBackend() = default;

// ---------------------------------------------------------------------------------------------
// Authorisation state

bool DropboxSyncBackend::isAuthorized() const {
    // Tells that a refresh token is stored, not that Dropbox still accepts it; that shows at the
    // next token request.
    return storedRefreshToken().has_value();
}

std::optional<std::string> DropboxSyncBackend::accountEmail() const {
    return cachedAccountEmail_;
}

// Token, expiry and grant describe one access token and are dropped together, so that no old
// expiry or grant can vouch for a later token.
void DropboxSyncBackend::forgetAccessToken() {
    accessToken_.reset();
    accessTokenExpiry_.reset();
    accessTokenGrant_.reset();
}

void DropboxSyncBackend::signOut() {
    // Memory is emptied before the store, so this object has no usable token left even if clearing
    // the store fails.
    cachedRefreshToken_.reset();
    forgetAccessToken();
    cachedAccountEmail_.reset();
    if (store_) {
        std::lock_guard lock(storeMutex());
        store_->clear();
    }
}

void DropboxSyncBackend::reloadFromStore() {
    // The access token is checked against what the store holds when it is next used.
    refreshTokenLoaded_ = false;
    cachedRefreshToken_.reset();
}

std::optional<std::string> DropboxSyncBackend::storedRefreshToken() const {
    // The store is read once and the answer kept, including the answer that there is no token.
    // Without reloadFromStore() or a new grant, later changes in the store are not noticed.
    if (!refreshTokenLoaded_) {
        if (store_) {
            std::lock_guard lock(storeMutex());
            cachedRefreshToken_ = store_->load();
        }
        refreshTokenLoaded_ = true;
    }
    return cachedRefreshToken_;
}

void DropboxSyncBackend::forgetRejectedRefreshToken(const std::string& rejected) {
    cachedRefreshToken_.reset();
    forgetAccessToken();
    cachedAccountEmail_.reset();
    if (!store_)
        return;
    // A sign-in made meanwhile (on the GUI thread) saved a new token: that one stays.
    std::lock_guard lock(storeMutex());
    // Loading and clearing happen under one lock, so no save can slip in between. An empty store
    // compares unequal to the rejected token and is left alone.
    if (store_->load() == rejected)
        store_->clear();
}

void DropboxSyncBackend::apply(const TokenResponse& response) {
    // Copies from the response, since validAccessToken() still returns its access token
    // afterwards.
    accessToken_ = response.accessToken;
    const auto now = std::chrono::steady_clock::now();
    // The margin makes a token count as expired a little before Dropbox would refuse it. If
    // nothing remains after subtracting it, the expiry is now, and the next call fetches another
    // token.
    const double lifetime =
        std::min(response.expiresIn - static_cast<double>(expiryMarginSeconds), longestTokenLifetimeSeconds);
    accessTokenExpiry_ = lifetime > 0 ? now + std::chrono::seconds(static_cast<std::int64_t>(lifetime)) : now;
    // A refresh answer names no refresh token: the access token belongs to the one it was for.
    accessTokenGrant_ = response.refreshToken ? response.refreshToken : cachedRefreshToken_;
    // Saved before it is cached, so the cache does not hold a new refresh token that the store
    // failed to take.
    if (response.refreshToken) {
        if (store_) {
            std::lock_guard lock(storeMutex());
            store_->save(*response.refreshToken);
        }
        cachedRefreshToken_ = response.refreshToken;
        refreshTokenLoaded_ = true;
    }
}

// Returns the cached access token while it is fresh and its grant is still the stored one;
// otherwise trades the refresh token for a new one. Throws needsAuth when nobody is signed in or
// Dropbox rejects the stored sign-in.
std::string DropboxSyncBackend::validAccessToken() {
    const std::optional<std::string> refreshToken = storedRefreshToken();
    // A steady clock is used, so changing the system time neither prolongs nor ends a token's
    // life.
    if (accessToken_ && accessTokenExpiry_ && std::chrono::steady_clock::now() < *accessTokenExpiry_) {
        // Kept across passes only while the sign-in it came from is still the stored one.
        if (refreshToken && refreshToken == accessTokenGrant_)
            return *accessToken_;
    }
    forgetAccessToken();
    if (!refreshToken)
        throw SyncBackendError::needsAuth();

    TokenResponse response;
    try {
        response = tokenRequest(
            {{"grant_type", "refresh_token"}, {"refresh_token", *refreshToken}, {"client_id", appKey()}});
    } catch (const SyncBackendError& error) {
        // Just a rejected grant clears the sign-in. A network failure or server error passes
        // through with the stored token untouched, so a later pass can try again.
        if (error.kind != Kind::needsAuth)
            throw;
        std::fputs(refreshRejectedLine, stderr);
        forgetRejectedRefreshToken(*refreshToken);
        throw;
    }
    // Signed out while the request waited: the grant belongs to a session that is over.
    if (storedRefreshToken() != refreshToken)
        throw SyncBackendError::needsAuth();
    // The check above also ensures that the cached refresh token is the one just used, which
    // apply() records as the grant of the new access token.
    apply(response);
    return response.accessToken;
}

DropboxSyncBackend::TokenResponse DropboxSyncBackend::tokenRequest(const std::vector<FormField>& form) {
    const HttpResult result =
        perform(endpoints_.tokenUrl, "POST", {{"Content-Type", "application/x-www-form-urlencoded"}},
                formEncode(form));
    // No answer is a transport failure and must not be read as a rejected sign-in.
    if (result.failed)
        throw transportFailure(result);
    // Also used for a 200 whose body holds no access token. The invalid_grant code means the
    // refresh token or sign-in code no longer counts; other refusals keep their status and a short
    // text.
    const auto refused = [&] {
        if (result.body.contains("invalid_grant"))
            return SyncBackendError::needsAuth();
        return SyncBackendError::server(result.status, DropboxReplies::errorText(view(result.body)));
    };
    if (result.status != 200)
        throw refused();
    std::optional<TokenResponse> response = DropboxReplies::parseToken(view(result.body));
    if (!response)
        throw refused();
    return std::move(*response);
}

// ---------------------------------------------------------------------------------------------
// Requests

DropboxSyncBackend::HttpResult DropboxSyncBackend::perform(const QString& url, const QByteArray& method,
                                                           const std::vector<Header>& headers,
                                                           const QByteArray& body) {
    // Sends one request and blocks until it ends. Failures are reported in the result, not thrown:
    // failed means there was no usable answer, while an HTTP error such as 409 comes back with its
    // status and body for the caller to judge.
    HttpResult result;
    if (!network_) {
        result.failed = true;
        result.error = QStringLiteral("no network manager");
        return result;
    }
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(static_cast<int>(transferTimeout_.count()));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    QNetworkReply* reply = network_->sendCustomRequest(request, method, body);
    // A reply that has already finished will not emit finished again, and waiting for it would
    // hang.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // User input is held back, but timers, sockets and queued calls still run, so other code
        // can touch this object before exec() returns.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : 0;
    // A reply whose status line arrived may still break later: reset, closed or stalled past the
    // transfer timeout. Its partial body is no answer at all.
    const QNetworkReply::NetworkError error = reply->error();
    // Status 0 means no status line arrived, so an error is then always a failure. With a status,
    // Qt's error counts only if it says more than the status does.
    if (error != QNetworkReply::NoError &&
        (result.status == 0 || !reportsOnlyTheStatus(error, result.status))) {
        result.failed = true;
        result.error = reply->errorString();
        reply->deleteLater();
        return result;
    }
    if (reply->isOpen())
        result.body = reply->readAll();
    // A connection that closes early may end the reply without an error; its length tells. A
    // compressed body is checked by its decoder instead.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // If 1000 bytes were announced and 600 arrived, the result is a failure and the short body is
    // not passed on as a file. Without an announced length there is nothing to compare.
    if ((encoding.isEmpty() || encoding == "identity") && announced.isValid() &&
        result.body.size() != announced.toLongLong()) {
        result.failed = true;
        result.error = QStringLiteral("reply of %1 bytes where %2 were announced")
                           .arg(result.body.size())
                           .arg(announced.toLongLong());
        reply->deleteLater();
        return result;
    }
    result.apiResult = QString::fromUtf8(reply->rawHeader("Dropbox-API-Result"));
    result.date = reply->rawHeader("Date");
    const QByteArray retryAfter = reply->rawHeader("Retry-After").trimmed();
    if (!retryAfter.isEmpty()) {
        bool ok = false;
        const double seconds = retryAfter.toDouble(&ok);
        // Takes a plain number of seconds. A date or a negative value leaves the delay unset, and
        // validate() then looks into the body.
        if (ok && std::isfinite(seconds) && seconds >= 0)
            result.retryAfter = seconds;
    }
    reply->deleteLater();
    return result;
}

// Returns for a 2xx answer and throws for everything else. Callers must handle the statuses that
// mean something special to them, such as 409, before calling it.
void DropboxSyncBackend::validate(const HttpResult& result) const {
    if (result.failed)
        throw transportFailure(result);
    if (result.status >= 200 && result.status <= 299)
        return;
    if (result.status == 401)
        throw SyncBackendError::needsAuth();
    if (result.status == 429) {
        // The header wins over the body; with neither, the error carries no delay.
        const std::optional<double> delay =
            result.retryAfter ? result.retryAfter : DropboxReplies::parseRetryAfter(view(result.body));
        throw SyncBackendError("rateLimited", Kind::rateLimited, {}, 0, delay);
    }
    // Only a trimmed summary: the body is the server's and reaches the settings page.
    throw SyncBackendError::server(result.status, DropboxReplies::errorText(view(result.body)));
}

DropboxSyncBackend::HttpResult DropboxSyncBackend::performAuthorized(
    const std::function<HttpResult(const std::string& accessToken)>& request) {
    // The request is a callback so that the retry can build its headers with the new token. It
    // runs at most twice, and a status other than 401 is returned unjudged for the caller to
    // check.
    HttpResult result = request(validAccessToken());
    if (result.failed)
        throw transportFailure(result);
    if (result.status != 401)
        return result;
    // The access token may have been revoked early: one new one, one more try.
    forgetAccessToken();
    // With the access token forgotten, this call has to use the refresh token. A second 401, with
    // a token just issued, means that the sign-in itself is refused.
    result = request(validAccessToken());
    if (result.failed)
        throw transportFailure(result);
    if (result.status == 401)
        throw SyncBackendError::needsAuth();
    return result;
}

DropboxSyncBackend::HttpResult DropboxSyncBackend::rpcRequest(const std::string& endpoint,
                                                              const std::optional<std::string>& argument) {
    const QString url = endpoints_.apiBase + QString::fromStdString(endpoint);
    // An endpoint without arguments still gets a JSON body, the literal null, to match the
    // declared content type.
    const QByteArray body = argument ? QByteArray::fromStdString(*argument) : QByteArray("null");
    return performAuthorized([&](const std::string& token) {
        return perform(url, "POST",
                       {{"Authorization", "Bearer " + QByteArray::fromStdString(token)},
                        {"Content-Type", "application/json"}},
                       body);
    });
}

std::string DropboxSyncBackend::rpcCall(const std::string& endpoint,
                                        const std::optional<std::string>& argument) {
    const HttpResult result = rpcRequest(endpoint, argument);
    validate(result);
    // Checked after validate(), so that an error answer is reported with its own text and not as
    // unreadable.
    if (!isJsonObject(result.body))
        throw unreadable(endpoint);
    return result.body.toStdString();
}

DropboxSyncBackend::HttpResult DropboxSyncBackend::contentCall(const std::string& endpoint,
                                                               const std::string& argument,
                                                               const QByteArray& body) {
    const QString url = endpoints_.contentBase + QString::fromStdString(endpoint);
    // On content endpoints the body is the file itself, so the JSON argument travels in a header.
    // It is prepared once and serves both tries.
    const QByteArray header = QByteArray::fromStdString(apiArg(argument));
    return performAuthorized([&](const std::string& token) {
        return perform(url, "POST",
                       {{"Authorization", "Bearer " + QByteArray::fromStdString(token)},
                        {"Content-Type", "application/octet-stream"},
                        {"Dropbox-API-Arg", header}},
                       body);
    });
}

std::string DropboxSyncBackend::apiArg(std::string_view text) {
    // Header values are ASCII: Dropbox asks for every other character as a JSON escape. Read
    // and written again, "\/" becomes a plain "/" and nothing else changes.
    return json::parse(text).dump(-1, ' ', true);
}

// ---------------------------------------------------------------------------------------------
// Files

DropboxListingPage DropboxSyncBackend::firstListing() {
    const std::string endpoint = "files/list_folder";
    // The empty path is the root of what the app may see, read with its subfolders. Deletions are
    // left out, since a first listing has no earlier state to which they could apply.
    const json argument = {
        {"include_deleted", false}, {"limit", listingPageLimit}, {"path", ""}, {"recursive", true}};
    const HttpResult result = rpcRequest(endpoint, argument.dump());
    validate(result);
    std::optional<DropboxListingPage> page = DropboxReplies::parseListingPage(view(result.body));
    if (!page)
        throw unreadable(endpoint);
    // The server's clock, not this device's; it stays empty when the Date header cannot be read.
    page->storeTime = DropboxReplies::parseHttpDate(view(result.date));
    return std::move(*page);
}

DropboxListingPage DropboxSyncBackend::continueListing(const std::string& cursor) {
    const std::string endpoint = "files/list_folder/continue";
    const HttpResult result = rpcRequest(endpoint, json{{"cursor", cursor}}.dump());
    // Must come before validate(), which would report a plain server error and hide that the
    // caller has to start over without a cursor.
    if (result.status == 409 && (result.body.contains("reset") || result.body.contains("expired")))
        throw SyncBackendError("cursorExpired", Kind::cursorExpired);
    validate(result);
    std::optional<DropboxListingPage> page = DropboxReplies::parseListingPage(view(result.body));
    if (!page)
        throw unreadable(endpoint);
    page->storeTime = DropboxReplies::parseHttpDate(view(result.date));
    return std::move(*page);
}

// Gathers all pages into one list. Without a cursor it reads the first listing and then continues
// for as long as has_more is set; with one it starts at continueListing(), so at least one request
// is made. If a page fails, the exception discards what was gathered.
RemoteChangeList DropboxSyncBackend::listChanges(const std::optional<std::string>& cursor) {
    RemoteChangeList list;
    const auto take = [&](DropboxListingPage& page) {
        list.changes.insert(list.changes.end(), std::make_move_iterator(page.entries.begin()),
                            std::make_move_iterator(page.entries.end()));
        if (page.storeTime)
            list.storeTime = page.storeTime;
    };
    bool hasMore = true;
    if (cursor) {
        list.cursor = *cursor;
    } else {
        DropboxListingPage page = firstListing();
        take(page);
        // Without a cursor the next pass could not ask for changes since this listing, so the
        // listing is refused as a whole.
        if (!page.cursor)
            throw SyncBackendError::server(200, "list_folder: missing cursor");
        list.cursor = std::move(*page.cursor);
        hasMore = page.hasMore;
    }
    while (hasMore) {
        DropboxListingPage page = continueListing(list.cursor);
        take(page);
        // A page that names no cursor leaves the last known one in place.
        if (page.cursor)
            list.cursor = std::move(*page.cursor);
        hasMore = page.hasMore;
    }
    return list;
}

RemoteFileData DropboxSyncBackend::download(const std::string& path) {
    const HttpResult result = contentCall("files/download", json{{"path", path}}.dump(), QByteArray());
    validate(result);
    RemoteFileData file;
    file.data = result.body.toStdString();
    // The metadata comes in a header, as the body is the file. Without that header the bytes are
    // returned with an empty rev and no hash check.
    if (!result.apiResult.isEmpty()) {
        const std::string metadata = result.apiResult.toStdString();
        file.rev = DropboxReplies::parseRev(metadata).value_or(std::string());
        // Bytes that are not the ones Dropbox holds were damaged on the way: nothing of them is kept.
        const std::optional<std::string> expected = DropboxReplies::parseContentHash(metadata);
        if (expected && *expected != dropboxStyleContentHash(file.data))
            throw SyncBackendError::transport("download of " + path +
                                              ": the bytes differ from Dropbox's content hash");
    }
    return file;
}

// Returns false when the tags name another problem, which the caller then handles, and true after
// waiting, when the caller should send again. Throws rateLimited once the last attempt is used up.
bool DropboxSyncBackend::pausedForWriteRetry(const std::vector<std::string>& errorTags, int attempt,
                                             const std::string& path) {
    if (!namesTag(errorTags, "too_many_write_operations"))
        return false;
    // Dropbox asks for the write again: something else writes to the account at the same moment.
    if (attempt >= writeAttempts)
        throw SyncBackendError("Dropbox is busy with other writes: " + path, Kind::rateLimited);
    QEventLoop loop;
    // The pause grows with the attempt: one unit after the first, two after the second. Attempts
    // count from 1; starting at 0 would make the first pause empty.
    QTimer::singleShot(writeRetryPause_ * attempt, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return true;
}

std::string DropboxSyncBackend::upload(const std::string& path, std::string_view data,
                                       const std::optional<std::string>& parentRev) {
    // Checked before hashing and copying, so an oversized file costs no request.
    if (data.size() > uploadLimit)
        throw tooLargeToUpload(path);
    // "add" never replaces a file; "update" only the revision this device last saw.
    const json mode = parentRev ? json{{".tag", "update"}, {"update", *parentRev}} : json{{".tag", "add"}};
    // Dropbox refuses bytes that do not match their hash, so bytes damaged on the way are never stored.
    const std::string hash = dropboxStyleContentHash(data);
    const json argument = {
        {"autorename", false}, {"content_hash", hash}, {"mode", mode}, {"mute", true}, {"path", path}};
    // Copied once before the loop, so each attempt sends the same bytes that were hashed.
    const QByteArray body(data.data(), static_cast<qsizetype>(data.size()));
    for (int attempt = 1;; ++attempt) {
        const HttpResult result = contentCall("files/upload", argument.dump(), body);
        // Dropbox answers 409 for several different refusals. Each known one gets its own error,
        // because the caller reacts to the kind: a conflict has to be resolved, and bytes that are
        // too large would be refused again. What matches nothing here falls through to validate().
        if (result.status == 409) {
            const std::vector<std::string> tags = DropboxReplies::errorTags(view(result.body));
            if (hasTags(tags, {"path", "conflict", "file"}))
                throw SyncBackendError::writeConflict(path);
            if (hasTags(tags, {"path", "conflict", "folder"}))
                throw SyncBackendError::server(409, "A folder is in the way of " + path);
            if (hasTags(tags, {"path", "conflict", "file_ancestor"}))
                throw SyncBackendError::server(409, "A file is in the way of the folders above " + path);
            if (namesTag(tags, "payload_too_large"))
                throw tooLargeToUpload(path);
            if (namesTag(tags, "content_hash_mismatch"))
                throw SyncBackendError::transport("upload of " + path +
                                                  ": the bytes arrived damaged and Dropbox refused them");
            if (pausedForWriteRetry(tags, attempt, path))
                continue;
        }
        validate(result);
        std::optional<std::string> rev = DropboxReplies::parseRev(view(result.body));
        // The rev is the parentRev of the next update, so an upload without one cannot count as
        // finished.
        if (!rev)
            throw SyncBackendError::server(200, "upload: missing rev");
        const std::optional<std::string> stored = DropboxReplies::parseContentHash(view(result.body));
        if (stored && *stored != hash)
            throw SyncBackendError::transport("upload of " + path +
                                              ": Dropbox holds other bytes than were sent");
        return std::move(*rev);
    }
}

void DropboxSyncBackend::deletePath(const std::string& path) {
    const std::string endpoint = "files/delete_v2";
    for (int attempt = 1;; ++attempt) {
        const HttpResult result = rpcRequest(endpoint, json{{"path", path}}.dump());
        if (result.status == 409) {
            // The wanted state is already reached, so deleting the same path twice succeeds both
            // times.
            if (result.body.contains("not_found"))
                return; // already gone
            // The attempt number goes up with each pass of the loop, which is what ends the
            // retries.
            if (pausedForWriteRetry(DropboxReplies::errorTags(view(result.body)), attempt, path))
                continue;
        }
        validate(result);
        if (!isJsonObject(result.body))
            throw unreadable(endpoint);
        return;
    }
}

std::string DropboxSyncBackend::fetchAccountEmail() {
    // Empty when the answer names no address; a failed request throws.
    return DropboxReplies::parseAccountEmail(rpcCall("users/get_current_account", std::nullopt));
}

// ---------------------------------------------------------------------------------------------
// Sign-in

std::string DropboxSyncBackend::authorize() {
    // Status 0 stands for no HTTP exchange at all: the sign-in callback has to be set before this
    // call.
    if (!authSession)
        throw SyncBackendError::server(0, "auth session not configured");
    // The verifier stays here until the token request, and the browser sees just its challenge. So
    // a code picked up from the redirect cannot be exchanged without the verifier.
    const std::string verifier = PKCE::verifier();
    const std::string state = Uuid::generate().toString();

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), QString::fromStdString(appKey()));
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri());
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromStdString(PKCE::challenge(verifier)));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
    query.addQueryItem(QStringLiteral("state"), QString::fromStdString(state));
    QUrl authorizeUrl(endpoints_.authorizeUrl);
    authorizeUrl.setQuery(query);

    // Blocks until authSession returns the redirect; what it throws, such as a cancelled sign-in,
    // passes through.
    const QUrlQuery redirect(authSession(authorizeUrl, redirectScheme()));
    const QString code = redirect.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // A redirect of another attempt, or one by which the user refused, ends here.
    if (redirect.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toStdString() != state ||
        code.isEmpty())
        throw SyncBackendError::authorizationCancelled();

    // The redirect address is sent again because OAuth requires it to equal the one in the
    // authorize request.
    const TokenResponse response = tokenRequest({{"grant_type", "authorization_code"},
                                                 {"code", code.toStdString()},
                                                 {"redirect_uri", redirectUri().toStdString()},
                                                 {"code_verifier", verifier},
                                                 {"client_id", appKey()}});
    // Offline access was asked for: without a refresh token the sign-in would last four hours.
    if (!response.refreshToken)
        throw SyncBackendError::server(200, "token: missing refresh_token");
    // Must come before the account request, which needs the access token stored here. It also
    // saves the refresh token, so from this point the sign-in lasts.
    apply(response);

    std::string email;
    try {
        email = fetchAccountEmail();
    } catch (...) {
        // The account is connected all the same; only its address stays unknown.
    }
    // After a failed lookup this is an empty string, so accountEmail() then holds a value without
    // text, unlike the absent value after a sign-out.
    cachedAccountEmail_ = email;
    return email;
}

} // namespace norvel
