/*
 * Plays Dropbox's HTTP API from memory on two loopback servers, one for sign-in and remote
 * procedure calls, one for file contents. A request passes through handle, which takes the mutex
 * and records the exchange, then answer, which applies a scripted fault if one is due, then
 * answerAsUsual, which routes it to the token, rpc or content code. Writes and deletions change
 * the node tree and append to a change log, and listing cursors are positions in that log or in a
 * stored snapshot. The private methods rely on the caller holding the mutex and do not take it
 * themselves.
 */
#include "support/qt/DropboxStandIn.h"

#include "core/Crypto.h"
#include "sync/transport/FakeSyncBackend.h"

#include <QDateTime>
#include <QLocale>
#include <QMutexLocker>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace {

using nlohmann::json;

const QString apiHost = QStringLiteral("api");
const QString contentHost = QStringLiteral("content");
// Both the highest limit a listing may ask for and the page size when it names none.
constexpr int largestPage = 2000;

QPair<QByteArray, QByteArray> header(const QByteArray& name, const QByteArray& value) {
    return qMakePair(name, value);
}

QByteArray bytesOf(const std::string& text) {
    return QByteArray::fromStdString(text);
}

std::string textOf(const QByteArray& bytes) {
    return bytes.toStdString();
}

// Dropbox compares paths without regard to case, in full Unicode.
std::string lowerPath(const std::string& path) {
    // The result keys nodes_, so "/Notes/A.txt" and "/notes/a.txt" are one entry. Every lookup by
    // path has to go through here first.
    return QString::fromStdString(path).toLower().toStdString();
}

std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The form PKCE uses for a code challenge. A SHA-256 digest of 32 bytes encodes to 44 characters
// with one '=' at the end, so 43 remain, which is the length checkedAuthorizeQuery insists on.
std::string base64url(const std::vector<std::uint8_t>& bytes) {
    std::string text = norvel::base64Encode(bytes.data(), bytes.size());
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

LoopbackHttpResponse jsonAnswer(int status, const json& body) {
    return LoopbackHttpResponse::json(status, bytesOf(body.dump()));
}

// Dropbox's shape of an endpoint's error: a summary and the tagged union it summarises.
LoopbackHttpResponse endpointError(const std::string& summary, const json& error) {
    return jsonAnswer(409, {{"error_summary", summary}, {"error", error}});
}

// A malformed call gets status 400 and plain text, whereas endpointError gives 409 and JSON. A
// client has to tell the two apart before it parses the body.
LoopbackHttpResponse badRequest(const QString& endpoint, const std::string& problem) {
    return LoopbackHttpResponse::text(
        400, bytesOf("Error in call to API function \"" + endpoint.toStdString() + "\": " + problem));
}

LoopbackHttpResponse oauthError(const std::string& error, const std::string& description) {
    return jsonAnswer(400, {{"error", error}, {"error_description", description}});
}

LoopbackHttpResponse unauthorized(const std::string& tag) {
    return jsonAnswer(401, {{"error_summary", tag + "/"}, {"error", {{".tag", tag}}}});
}

LoopbackHttpResponse conflictAnswer(const char* kind) {
    return endpointError(std::string("path/conflict/") + kind + "/..",
                         {{".tag", "path"},
                          {"reason", {{".tag", "conflict"}, {"conflict", {{".tag", kind}}}}},
                          {"upload_session_id", "pid_upload_session:stand-in"}});
}

// The argument as Dropbox reads it: a JSON object with exactly the members it knows.
struct Argument {
    json value;
    std::string problem; // empty when the argument is usable

    // Checks that the text is a JSON object and which names it holds. The types of the values are
    // left to the caller, which must look at ok() before it reads a member.
    static Argument parse(const std::string& text, std::initializer_list<const char*> required,
                          std::initializer_list<const char*> optional = {}) {
        Argument argument;
        // With exceptions turned off, bad JSON yields a discarded value. That is no object, so it
        // ends in the same problem as an array or a bare number.
        argument.value = json::parse(text, nullptr, false);
        if (!argument.value.is_object()) {
            argument.problem = "request body: could not decode input as JSON";
            return argument;
        }
        for (const char* name : required) {
            if (!argument.value.contains(name)) {
                argument.problem = std::string("request body: missing required field '") + name + "'";
                return argument;
            }
        }
        // A name in neither list is refused rather than ignored, so a misspelt option in the
        // client shows up as a 400.
        for (const auto& [name, member] : argument.value.items()) {
            const auto known = [&](std::initializer_list<const char*> names) {
                return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
            };
            if (!known(required) && !known(optional)) {
                argument.problem = "request body: unknown field '" + name + "'";
                return argument;
            }
        }
        return argument;
    }
    bool ok() const { return problem.empty(); }
};

// A header value Dropbox accepts: visible ASCII and blanks only.
bool isHeaderSafe(const QByteArray& value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
    });
}

QString formDecode(const QByteArray& text) {
    QByteArray plus = text;
    // Plus signs have to turn into blanks before the percent decoding. The other way round, an
    // encoded plus would be lost: "a%2Bb+c" must give "a+b c".
    plus.replace('+', ' ');
    return QUrl::fromPercentEncoding(plus);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Faults and requests

DropboxStandIn::Fault DropboxStandIn::Fault::http(int status, const QByteArray& body) {
    Fault fault;
    fault.status = status;
    fault.body = body;
    fault.headers.append(header("Content-Type", "application/json"));
    return fault;
}

DropboxStandIn::Fault DropboxStandIn::Fault::tooManyRequests(const QByteArray& retryAfter) {
    Fault fault = http(
        429, R"({"error_summary":"too_many_requests/..","error":{"reason":{".tag":"too_many_requests"}}})");
    fault.headers.append(header("Retry-After", retryAfter));
    return fault;
}

DropboxStandIn::Fault DropboxStandIn::Fault::unavailable() {
    Fault fault;
    fault.status = 503;
    fault.body = "Service Unavailable";
    fault.headers.append(header("Content-Type", "text/plain"));
    return fault;
}

DropboxStandIn::Fault DropboxStandIn::Fault::stall(int ms) {
    // The request is not carried out: after the delay the client gets an empty JSON object with
    // status 200, whatever the endpoint would have said.
    Fault fault = http(200, "{}");
    fault.delayMs = ms;
    return fault;
}

DropboxStandIn::Fault DropboxStandIn::Fault::closedConnection() {
    Fault fault;
    fault.dropConnection = true;
    return fault;
}

// With ownAnswer set the request is really carried out and only the reply suffers. An upload met
// by this fault is stored although the client sees a broken answer, which is the case a retry has
// to cope with.
DropboxStandIn::Fault DropboxStandIn::Fault::cutHalfwayThroughTheBody() {
    Fault fault;
    fault.ownAnswer = true;
    fault.cutHalfway = true;
    return fault;
}

// Harms the request, not the reply: answer flips one bit in the body before the endpoint sees it.
// A request with an empty body is answered as usual.
DropboxStandIn::Fault DropboxStandIn::Fault::damagedOnTheWay() {
    Fault fault;
    fault.ownAnswer = true;
    fault.damagesTheBody = true;
    return fault;
}

DropboxStandIn::Fault DropboxStandIn::Fault::stallAfterTheHeaders(int ms) {
    Fault fault;
    fault.ownAnswer = true;
    // Delays only the body, unlike stall, which sets delayMs for a made-up answer. Here the
    // endpoint has already done its work by the time the wait begins.
    fault.bodyDelayMs = ms;
    return fault;
}

QByteArray DropboxStandIn::Request::accessToken() const {
    const QByteArray authorization = http.header("Authorization");
    // 7 is the length of "Bearer ". A missing header or another scheme gives an empty token, which
    // refusedAccess finds in no table and so reports as invalid.
    return authorization.startsWith("Bearer ") ? authorization.mid(7) : QByteArray();
}

QByteArray DropboxStandIn::Request::apiArg() const {
    return http.header("Dropbox-API-Arg");
}

// The first pair with the name wins, and pairs without '=' are skipped. A missing name and an
// empty value both come back as an empty string, so callers cannot tell them apart.
QString DropboxStandIn::Request::formValue(const QString& name) const {
    for (const QByteArray& pair : http.body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals >= 0 && formDecode(pair.left(equals)) == name)
            return formDecode(pair.mid(equals + 1));
    }
    return {};
}

DropboxStandIn::DropboxStandIn(QString clientId)
    : clientId_(std::move(clientId)),
      api_(std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Threading::ownThread)),
      content_(std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Threading::ownThread)) {
    // Both servers end up in the same handle. The host passed along is what later separates api
    // calls from content calls, as the path alone does not say which server was asked.
    api_->setFallback([this](const LoopbackHttpRequest& request) { return handle(apiHost, request); });
    content_->setFallback(
        [this](const LoopbackHttpRequest& request) { return handle(contentHost, request); });
}

// The servers stop first: no handler runs on a half-destroyed stand-in.
DropboxStandIn::~DropboxStandIn() {
    api_.reset();
    content_.reset();
}

QString DropboxStandIn::authorizeUrl() const {
    return api_->baseUrl().toString() + QStringLiteral("/oauth2/authorize");
}

// There is no "/2/" in this address, so handle strips just the leading slash and the endpoint
// becomes "oauth2/token", the name answerAsUsual compares with.
QString DropboxStandIn::tokenUrl() const {
    return api_->baseUrl().toString() + QStringLiteral("/oauth2/token");
}

QString DropboxStandIn::apiBase() const {
    return api_->baseUrl().toString() + QStringLiteral("/2/");
}

QString DropboxStandIn::contentBase() const {
    return content_->baseUrl().toString() + QStringLiteral("/2/");
}

// The endpoint is named as handle leaves it, without "/2/", for example "files/upload". Faults for
// one endpoint queue up and are used in the order they were added, each for the given number of
// matching requests.
void DropboxStandIn::failNext(const QString& endpoint, const Fault& fault, int times) {
    QMutexLocker lock(&mutex_);
    faults_[endpoint].push_back({fault, times});
}

// Hands out a copy made under the lock, so a test can walk through it while the servers go on
// recording.
QList<DropboxStandIn::Request> DropboxStandIn::requests() const {
    QMutexLocker lock(&mutex_);
    return requests_;
}

QList<DropboxStandIn::Request> DropboxStandIn::requestsTo(const QString& endpoint) const {
    QList<Request> matching;
    // requests() does the locking and returns a copy, so the filtering runs without the mutex.
    for (const Request& request : requests()) {
        if (request.endpoint == endpoint)
            matching.append(request);
    }
    return matching;
}

int DropboxStandIn::countOf(const QString& endpoint) const {
    return static_cast<int>(requestsTo(endpoint).size());
}

void DropboxStandIn::clearRequests() {
    QMutexLocker lock(&mutex_);
    requests_.clear();
}

LoopbackHttpResponse DropboxStandIn::handle(const QString& host, const LoopbackHttpRequest& http) {
    // "/2/files/upload" becomes "files/upload" and "/oauth2/token" becomes "oauth2/token". Faults,
    // recorded requests and the routing all use this short form.
    QString path = http.path();
    if (path.startsWith(QStringLiteral("/2/")))
        path = path.mid(3);
    else if (path.startsWith(QLatin1Char('/')))
        path = path.mid(1);
    Request request{path, http, {}};

    // Held until the exchange is recorded. Requests reaching the two servers at once are therefore
    // handled one after the other, and the tree, log and tokens do not change halfway through an
    // answer.
    QMutexLocker lock(&mutex_);
    LoopbackHttpResponse response = answer(host, request);
    // As every HTTP server does, the store's clock as it answered.
    if (std::none_of(response.headers.begin(), response.headers.end(),
                     [](const auto& field) { return field.first.compare("Date", Qt::CaseInsensitive) == 0; }))
        response.headers.append({"Date", QLocale::c()
                                             .toString(QDateTime::currentDateTimeUtc(),
                                                       QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                                             .toLatin1()});
    // The body is recorded whole even when a fault cuts it, because the cut is only a position set
    // beside it. Recording comes before the return, so a client that has its answer can already
    // find the request in requests().
    request.answer = response.body;
    requests_.append(std::move(request));
    return response;
}

LoopbackHttpResponse DropboxStandIn::answer(const QString& host, const Request& request) {
    // A fault with an empty path suits any request to its endpoint. Otherwise the request's own
    // "path" must match without regard to case, and a request whose argument is not JSON or has no
    // path does not match.
    const auto aboutPath = [&](const std::string& path) {
        if (path.empty())
            return true;
        // Content calls carry their argument in the Dropbox-API-Arg header, remote procedure calls
        // in the body. Looking at the header first keeps file contents from being parsed as an
        // argument.
        const QByteArray argument = request.apiArg().isEmpty() ? request.http.body : request.apiArg();
        const json value = json::parse(argument.begin(), argument.end(), nullptr, false);
        return value.is_object() && value.contains("path") && value["path"].is_string() &&
               lowerPath(value["path"].get<std::string>()) == lowerPath(path);
    };
    // Only the first fault in the queue is considered. If it names another path the request is
    // answered normally, and the faults behind it wait until the first is used up.
    if (const auto scripted = faults_.find(request.endpoint);
        scripted != faults_.end() && !scripted->second.empty() &&
        aboutPath(scripted->second.front().fault.path)) {
        // A copy, because the erase below destroys the queued entry while its fields are still
        // needed.
        const Fault fault = scripted->second.front().fault;
        if (--scripted->second.front().remaining <= 0)
            scripted->second.erase(scripted->second.begin());
        LoopbackHttpResponse response;
        if (fault.damagesTheBody && !request.http.body.isEmpty()) {
            Request damaged = request;
            // Flips one bit of the first byte, so 'a' (0x61) arrives as 'A' (0x41). An upload with
            // a content_hash is then refused as a mismatch. The length stays the same, and the
            // change is made to a copy, so handle still records what the client sent.
            damaged.http.body[0] = char(damaged.http.body[0] ^ 0x20);
            response = answerAsUsual(host, damaged);
        } else if (fault.ownAnswer) {
            response = answerAsUsual(host, request);
        } else {
            // Nothing reaches the endpoint on this branch: the store stays as it was and the
            // client sees just the scripted answer.
            response.status = fault.status;
            response.body = fault.body;
            response.headers = fault.headers;
            response.delayMs = fault.delayMs;
            response.dropConnection = fault.dropConnection;
        }
        // For a body of 9 bytes the cut falls at 4. It is worked out here because the size is
        // known only once the endpoint has answered.
        if (fault.cutHalfway)
            response.bodyCutAt = response.body.size() / 2;
        response.bodyDelayMs = fault.bodyDelayMs;
        return response;
    }
    return answerAsUsual(host, request);
}

LoopbackHttpResponse DropboxStandIn::answerAsUsual(const QString& host, const Request& request) {
    if (request.http.method != "POST")
        return LoopbackHttpResponse::text(405, "POST only\n");
    if (host == apiHost)
        return request.endpoint == QStringLiteral("oauth2/token") ? token(request) : rpc(request);
    return content(request);
}

// ---------------------------------------------------------------------------------------------
// Sign-in

std::optional<QUrlQuery> DropboxStandIn::checkedAuthorizeQuery(const QUrl& authorizeUrl) const {
    // Returns the query if it is a complete PKCE request to this server's own authorize address,
    // else nothing. Takes no lock, as approve calls it with the mutex held.
    const QUrlQuery query(authorizeUrl);
    const auto value = [&](const char* name) { return query.queryItemValue(name, QUrl::FullyDecoded); };
    const QString challenge = value("code_challenge");
    const bool wellFormed =
        authorizeUrl.toString(QUrl::RemoveQuery) ==
            authorizeUrl.resolved(QUrl(this->authorizeUrl())).toString() &&
        value("client_id") == clientId_ && value("response_type") == QStringLiteral("code") &&
        !value("redirect_uri").isEmpty() && value("code_challenge_method") == QStringLiteral("S256") &&
        challenge.size() == 43 && !value("state").isEmpty();
    if (!wellFormed)
        return std::nullopt;
    return query;
}

// Acts as the user who agrees, and returns the address the browser would be sent to. The caller
// has to deliver it to the client's redirect listener.
QUrl DropboxStandIn::approve(const QUrl& authorizeUrl) {
    QMutexLocker lock(&mutex_);
    lastAuthorizeQuery_ = QUrlQuery(authorizeUrl);
    const QUrlQuery asked(authorizeUrl);
    // Read from the unchecked query, so that a malformed request can still be answered with an
    // error at the address it named.
    QUrl redirect(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QUrlQuery answer;
    const std::optional<QUrlQuery> query = checkedAuthorizeQuery(authorizeUrl);
    if (!query) {
        answer.addQueryItem(QStringLiteral("error"), QStringLiteral("invalid_request"));
    } else {
        const std::string code = "code-" + std::to_string(++counter_);
        // What token needs later to check the exchange: the challenge to hold against the
        // verifier, the redirect address that must be repeated, and whether offline access was
        // asked for.
        codes_[code] = {
            query->queryItemValue(QStringLiteral("code_challenge")).toStdString(),
            query->queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded).toStdString(),
            query->queryItemValue(QStringLiteral("token_access_type")) == QStringLiteral("offline")};
        answer.addQueryItem(QStringLiteral("code"), QString::fromStdString(code));
    }
    // The state goes back as it came, in success and in error, since the client matches the reply
    // to its own request by it.
    answer.addQueryItem(QStringLiteral("state"), asked.queryItemValue(QStringLiteral("state")));
    redirect.setQuery(answer);
    return redirect;
}

// Acts as the user who declines. The query is not checked here, and no code is stored.
QUrl DropboxStandIn::refuse(const QUrl& authorizeUrl) {
    QMutexLocker lock(&mutex_);
    lastAuthorizeQuery_ = QUrlQuery(authorizeUrl);
    const QUrlQuery asked(authorizeUrl);
    QUrl redirect(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QUrlQuery answer;
    answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
    answer.addQueryItem(QStringLiteral("error_description"),
                        QStringLiteral("The user chose not to give access"));
    answer.addQueryItem(QStringLiteral("state"), asked.queryItemValue(QStringLiteral("state")));
    redirect.setQuery(answer);
    return redirect;
}

QUrlQuery DropboxStandIn::lastAuthorizeQuery() const {
    QMutexLocker lock(&mutex_);
    return lastAuthorizeQuery_;
}

// Gives a test a working refresh token without the authorize and code steps, as if the sign-in had
// happened earlier.
std::string DropboxStandIn::issueRefreshToken() {
    QMutexLocker lock(&mutex_);
    refreshTokens_.push_back("refresh-" + std::to_string(++counter_));
    return refreshTokens_.back();
}

// Access tokens already handed out go on working. A client notices the loss at its next refresh,
// which fails with invalid_grant.
void DropboxStandIn::revokeRefreshTokens() {
    QMutexLocker lock(&mutex_);
    refreshTokens_.clear();
}

void DropboxStandIn::expireAccessTokens() {
    QMutexLocker lock(&mutex_);
    // Each access token remembers the generation it was made in, so one step makes all earlier
    // ones stale. They stay in the table, which is why refusedAccess can answer "expired" for them
    // and "invalid" for unknown ones.
    ++tokenGeneration_;
}

void DropboxStandIn::setAccessTokenLifetime(std::optional<int> seconds) {
    QMutexLocker lock(&mutex_);
    // Only what the token reply states in expires_in; without a value the field is left out.
    // Tokens do not run out by the clock here, but through expireAccessTokens.
    accessTokenLifetime_ = seconds;
}

void DropboxStandIn::setGrantsRefreshTokens(bool grants) {
    QMutexLocker lock(&mutex_);
    grantsRefreshTokens_ = grants;
}

void DropboxStandIn::setAccountEmail(std::optional<QString> email) {
    QMutexLocker lock(&mutex_);
    accountEmail_ = std::move(email);
}

std::string DropboxStandIn::newAccessToken() {
    std::string token = "sl.access-" + std::to_string(++counter_);
    accessTokens_[token] = tokenGeneration_;
    return token;
}

// Serves both grants. Any failed check returns before newAccessToken is called, so a refused
// request leaves no usable access token behind.
LoopbackHttpResponse DropboxStandIn::token(const Request& request) {
    if (request.http.header("Content-Type") != "application/x-www-form-urlencoded")
        return oauthError("invalid_request", "Content-Type must be application/x-www-form-urlencoded");
    if (request.formValue(QStringLiteral("client_id")) != clientId_)
        return oauthError("invalid_client", "Invalid client_id");

    json reply = {{"token_type", "bearer"}, {"uid", "12345"}, {"account_id", "dbid:stand-in"}};
    const QString grantType = request.formValue(QStringLiteral("grant_type"));
    if (grantType == QStringLiteral("authorization_code")) {
        const auto found = codes_.find(request.formValue(QStringLiteral("code")).toStdString());
        if (found == codes_.end())
            return oauthError("invalid_grant", "code doesn't exist or has expired");
        // Copied because the entry is erased on the next line, before the checks that still need
        // it.
        const PendingCode pending = found->second;
        codes_.erase(found); // one use, whatever comes of it
        if (request.formValue(QStringLiteral("redirect_uri")).toStdString() != pending.redirectUri)
            return oauthError("invalid_grant", "redirect_uri mismatch");
        // The PKCE check: the hash of the verifier, in base64url, must equal the challenge stored
        // by approve. Lengths outside 43 to 128, the range the standard allows, fail without
        // comparing.
        const std::string verifier = request.formValue(QStringLiteral("code_verifier")).toStdString();
        if (verifier.size() < 43 || verifier.size() > 128 ||
            base64url(norvel::sha256Bytes(verifier)) != pending.challenge)
            return oauthError("invalid_grant", "invalid code verifier");
        // A refresh token needs both a request for offline access and grantsRefreshTokens_.
        // Otherwise the sign-in still succeeds, just without that field.
        if (pending.offline && grantsRefreshTokens_) {
            refreshTokens_.push_back("refresh-" + std::to_string(++counter_));
            reply["refresh_token"] = refreshTokens_.back();
        }
    } else if (grantType == QStringLiteral("refresh_token")) {
        // The refresh token stays valid and is not replaced. The reply has no refresh_token, so
        // the client must keep the one it has.
        const std::string refreshToken = request.formValue(QStringLiteral("refresh_token")).toStdString();
        if (std::find(refreshTokens_.begin(), refreshTokens_.end(), refreshToken) == refreshTokens_.end())
            return oauthError("invalid_grant", "refresh token is invalid or revoked");
    } else {
        return oauthError("unsupported_grant_type", "grant_type is not supported");
    }
    reply["access_token"] = newAccessToken();
    if (accessTokenLifetime_)
        reply["expires_in"] = *accessTokenLifetime_;
    return jsonAnswer(200, reply);
}

// An empty result means access is granted; otherwise it holds the 401 to send.
std::optional<LoopbackHttpResponse> DropboxStandIn::refusedAccess(const Request& request) const {
    const auto found = accessTokens_.find(textOf(request.accessToken()));
    if (found == accessTokens_.end())
        return unauthorized("invalid_access_token");
    if (found->second != tokenGeneration_)
        return unauthorized("expired_access_token");
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Remote procedure calls

LoopbackHttpResponse DropboxStandIn::rpc(const Request& request) {
    if (request.http.header("Content-Type") != "application/json")
        return badRequest(request.endpoint,
                          "Bad HTTP \"Content-Type\" header: expecting \"application/json\"");
    if (auto refused = refusedAccess(request))
        return *refused;
    const std::string body = textOf(request.http.body);
    // Answered before the cache is consulted. setAccountEmail does not clear pageCache_, so a
    // cached account could show an old address.
    if (request.endpoint == QStringLiteral("users/get_current_account")) {
        if (body != "null")
            return badRequest(request.endpoint, "request body: expected null");
        return account();
    }
    // The body is part of the key, so another limit or cursor is another entry. A repeated
    // files/list_folder gets the same page and cursor back, and no second snapshot is made, until
    // logChange or resetCursors empties the cache.
    const std::string cacheKey = request.endpoint.toStdString() + "\n" + body;
    if (const auto cached = pageCache_.find(cacheKey); cached != pageCache_.end())
        return LoopbackHttpResponse::json(200, cached->second);

    // The two listing calls fall through to the caching below, while a deletion returns at once.
    // Cached, a repeated deletion would be told 200 again instead of not_found.
    LoopbackHttpResponse response;
    if (request.endpoint == QStringLiteral("files/list_folder"))
        response = listFolder(body);
    else if (request.endpoint == QStringLiteral("files/list_folder/continue"))
        response = listFolderContinue(body);
    else if (request.endpoint == QStringLiteral("files/delete_v2"))
        return deleteV2(body);
    else
        return LoopbackHttpResponse::text(404, "Unknown API function\n");
    // Pages are the same until something changes; a large listing is rendered once.
    if (response.status == 200)
        pageCache_[cacheKey] = response.body;
    return response;
}

LoopbackHttpResponse DropboxStandIn::account() {
    json reply = {{"account_id", "dbid:stand-in"},
                  {"name",
                   {{"given_name", "Test"},
                    {"surname", "Trader"},
                    {"familiar_name", "Test"},
                    {"display_name", "Test Trader"},
                    {"abbreviated_name", "TT"}}},
                  {"email_verified", true},
                  {"disabled", false},
                  {"locale", "en"},
                  {"is_paired", false},
                  {"account_type", {{".tag", "basic"}}},
                  {"country", "DE"}};
    if (accountEmail_)
        reply["email"] = accountEmail_->toStdString();
    return jsonAnswer(200, reply);
}

LoopbackHttpResponse DropboxStandIn::listFolder(const std::string& text) {
    const QString endpoint = QStringLiteral("files/list_folder");
    const Argument argument =
        Argument::parse(text, {"path"}, {"recursive", "include_deleted", "limit", "include_media_info"});
    if (!argument.ok())
        return badRequest(endpoint, argument.problem);
    const json& value = argument.value;
    if (!value["path"].is_string() || value["path"] != "")
        return badRequest(endpoint, "the stand-in lists the root \"\" only");
    if (!value.contains("recursive") || value["recursive"] != true)
        return badRequest(endpoint, "the stand-in lists recursively only");
    // Holds when the request names no limit. The limit is then written into the cursors, so later
    // pages keep the size chosen here.
    int limit = largestPage;
    if (value.contains("limit")) {
        // The unsigned test turns away negative numbers, fractions and strings before the
        // comparison, so the conversion to int below stays within 1 to 2000.
        if (!value["limit"].is_number_unsigned() || value["limit"] < 1 || value["limit"] > largestPage)
            return badRequest(endpoint, "request body: limit: out of range");
        limit = value["limit"].get<int>();
    }
    // A snapshot, rendered now. Pages fetched later come from it, so a change made between two
    // pages cannot shift the offsets and make an entry appear twice or be passed over.
    Listing listing;
    listing.entries.reserve(nodes_.size());
    for (const auto& [key, node] : nodes_)
        listing.entries.push_back(metadataOf(node));
    // The log position belonging to the snapshot. The last page turns it into a change cursor, so
    // whatever changed while the client was paging is reported afterwards.
    listing.endSequence = static_cast<int>(log_.size());
    const int id = ++counter_;
    listings_.emplace(id, std::move(listing));
    return listingPage(id, 0, limit);
}

// Joins entries that are already JSON text, without parsing them again. The cursor goes in
// unescaped, which holds as long as cursors consist of letters, digits and colons.
LoopbackHttpResponse DropboxStandIn::page(const std::vector<std::string>& entries, std::size_t begin,
                                          std::size_t end, const std::string& cursor, bool hasMore) {
    std::string body = "{\"entries\":[";
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin)
            body += ',';
        body += entries[i];
    }
    body += "],\"cursor\":\"" + cursor + "\",\"has_more\":" + (hasMore ? "true" : "false") + "}";
    return LoopbackHttpResponse::json(200, bytesOf(body));
}

// Cursors: "L:<listing>:<offset>:<limit>:<epoch>" within a full listing, "C:<sequence>:<limit>:<epoch>"
// for the changes after a log position.
LoopbackHttpResponse DropboxStandIn::listingPage(int listingID, std::size_t offset, int limit) {
    // at() throws for an unknown id, so callers must have checked it. With 5 entries and a limit
    // of 2, the pages are 0-2, 2-4 and 4-5: the first two end in "L" cursors with offsets 2 and 4,
    // the last in a "C" cursor.
    const Listing& listing = listings_.at(listingID);
    const std::size_t end = std::min(listing.entries.size(), offset + static_cast<std::size_t>(limit));
    const std::string tail = std::to_string(limit) + ":" + std::to_string(cursorEpoch_);
    if (end < listing.entries.size())
        return page(listing.entries, offset, end,
                    "L:" + std::to_string(listingID) + ":" + std::to_string(end) + ":" + tail, true);
    return page(listing.entries, offset, end, "C:" + std::to_string(listing.endSequence) + ":" + tail, false);
}

// With 5 log entries, position 3 and limit 1, the page holds entry 3, the cursor moves to 4 and
// has_more is true. At position 5 the page is empty and the cursor stays put, so a client can keep
// polling with it.
LoopbackHttpResponse DropboxStandIn::changesPage(std::size_t sequence, int limit) {
    const std::size_t end = std::min(log_.size(), sequence + static_cast<std::size_t>(limit));
    return page(log_, sequence, end,
                "C:" + std::to_string(end) + ":" + std::to_string(limit) + ":" + std::to_string(cursorEpoch_),
                end < log_.size());
}

LoopbackHttpResponse DropboxStandIn::listFolderContinue(const std::string& text) {
    const QString endpoint = QStringLiteral("files/list_folder/continue");
    const Argument argument = Argument::parse(text, {"cursor"});
    if (!argument.ok() || !argument.value["cursor"].is_string())
        return badRequest(endpoint,
                          argument.ok() ? "request body: cursor: expected string" : argument.problem);
    const QStringList parts = QString::fromStdString(argument.value["cursor"].get<std::string>()).split(':');
    // Gives -1 for a part that is missing, not a number or negative, so a single comparison at
    // each use covers all three.
    const auto number = [&](qsizetype index) {
        bool ok = false;
        const int value = index < parts.size() ? parts[index].toInt(&ok) : -1;
        return ok && value >= 0 ? value : -1;
    };
    const bool inListing = parts.value(0) == QStringLiteral("L") && parts.size() == 5;
    const bool afterListing = parts.value(0) == QStringLiteral("C") && parts.size() == 4;
    if (!inListing && !afterListing)
        return badRequest(endpoint, "Invalid \"cursor\" parameter");
    // Looked at before the other numbers, so a cursor from before resetCursors is answered with
    // "reset", which tells the client to list afresh, and not with a 400.
    if (number(parts.size() - 1) != cursorEpoch_)
        return endpointError("reset/..", {{".tag", "reset"}});
    // The limit is next to last in both forms of cursor, so counting from the end serves both.
    const int limit = number(parts.size() - 2);
    if (limit < 1 || limit > largestPage)
        return badRequest(endpoint, "Invalid \"cursor\" parameter");

    if (inListing) {
        if (!listings_.contains(number(1)) || number(2) < 0)
            return badRequest(endpoint, "Invalid \"cursor\" parameter");
        return listingPage(number(1), static_cast<std::size_t>(number(2)), limit);
    }
    const int sequence = number(1);
    // A position equal to the log's size is valid: it means nothing new yet. Only one beyond the
    // end is refused.
    if (sequence < 0 || sequence > static_cast<int>(log_.size()))
        return badRequest(endpoint, "Invalid \"cursor\" parameter");
    return changesPage(static_cast<std::size_t>(sequence), limit);
}

LoopbackHttpResponse DropboxStandIn::deleteV2(const std::string& text) {
    const QString endpoint = QStringLiteral("files/delete_v2");
    const Argument argument = Argument::parse(text, {"path"}, {"parent_rev"});
    if (!argument.ok() || !argument.value["path"].is_string())
        return badRequest(endpoint, argument.ok() ? "request body: path: expected string" : argument.problem);
    const std::string key = lowerPath(argument.value["path"].get<std::string>());
    const auto found = nodes_.find(key);
    if (found == nodes_.end())
        return endpointError("path_lookup/not_found/..",
                             {{".tag", "path_lookup"}, {"path_lookup", {{".tag", "not_found"}}}});
    // Both the metadata and the display path are taken before the erase, as the node is gone when
    // the reply and the log entry are written.
    const json metadata = json::parse(metadataOf(found->second));
    const std::string display = found->second.displayPath;
    for (auto it = found; it != nodes_.end() && (it->first == key || it->first.starts_with(key + "/"));)
        it = nodes_.erase(it);
    // One deletion for the path, none for what was below it.
    logChange(json{
        {".tag", "deleted"}, {"name", lastComponent(display)}, {"path_lower", key}, {"path_display", display}}
                  .dump());
    return jsonAnswer(200, {{"metadata", metadata}});
}

// ---------------------------------------------------------------------------------------------
// Content calls

LoopbackHttpResponse DropboxStandIn::content(const Request& request) {
    if (request.endpoint != QStringLiteral("files/upload") &&
        request.endpoint != QStringLiteral("files/download"))
        return LoopbackHttpResponse::text(404, "Unknown API function\n");
    if (request.http.header("Content-Type") != "application/octet-stream")
        return badRequest(request.endpoint,
                          "Bad HTTP \"Content-Type\" header: expecting \"application/octet-stream\"");
    const QByteArray argument = request.apiArg();
    // Tested before the token and before parsing, so raw UTF-8 in the header is refused even where
    // the JSON would be valid.
    if (!isHeaderSafe(argument))
        return badRequest(request.endpoint,
                          "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON");
    if (auto refused = refusedAccess(request))
        return *refused;
    if (request.endpoint == QStringLiteral("files/upload"))
        return upload(textOf(argument), request.http.body);
    if (!request.http.body.isEmpty())
        return badRequest(request.endpoint, "a download has no body");
    return download(textOf(argument));
}

// Checks the argument first, then the hash, then conflicts, and writes last. A refused upload
// leaves tree and log untouched.
LoopbackHttpResponse DropboxStandIn::upload(const std::string& text, const QByteArray& data) {
    const QString endpoint = QStringLiteral("files/upload");
    const Argument argument =
        Argument::parse(text, {"path"},
                        {"mode", "autorename", "mute", "strict_conflict", "client_modified", "content_hash"});
    if (!argument.ok())
        return badRequest(endpoint, argument.problem);
    const json& value = argument.value;
    if (!value["path"].is_string() || !value["path"].get<std::string>().starts_with('/'))
        return badRequest(endpoint, "path: must start with \"/\"");
    if (value.value("autorename", false) != false)
        return badRequest(endpoint, "the stand-in does not rename");
    // Without a mode an upload is an "add". A mode given as a plain string has no tag here and is
    // refused, so the client must send the object form.
    const json mode = value.value("mode", json{{".tag", "add"}});
    const std::string tag = mode.is_object() ? mode.value(".tag", "") : "";
    if (tag != "add" && tag != "overwrite" &&
        !(tag == "update" && mode.contains("update") && mode["update"].is_string()))
        return badRequest(endpoint, "mode: expected add, overwrite or update with a revision");
    const bool strict = value.value("strict_conflict", false) == true;
    // Bytes that are not the ones hashed by the sender are refused before anything is stored.
    if (value.contains("content_hash")) {
        const json& hash = value["content_hash"];
        if (!hash.is_string() || hash.get<std::string>().size() != 64)
            return badRequest(endpoint, "content_hash: must be 64 characters");
        // The hash is taken over the bytes that arrived. This is where damagedOnTheWay shows, and
        // an upload without content_hash skips the check.
        if (hash.get<std::string>() != norvel::dropboxStyleContentHash(textOf(data)))
            return endpointError("content_hash_mismatch/..", {{".tag", "content_hash_mismatch"}});
    }

    const std::string path = value["path"].get<std::string>();
    const std::string key = lowerPath(path);
    // Dropbox's write modes, in its order: a folder or a file in the way is always a conflict,
    // a path holding nothing is always written, the same contents are no write at all, and
    // only then do "add" and "update" decide.
    for (std::size_t slash = key.find('/', 1); slash != std::string::npos; slash = key.find('/', slash + 1)) {
        if (const auto parent = nodes_.find(key.substr(0, slash));
            parent != nodes_.end() && !parent->second.folder)
            return conflictAnswer("file_ancestor");
    }
    const auto existing = nodes_.find(key);
    if (existing != nodes_.end()) {
        const Node& node = existing->second;
        if (node.folder)
            return conflictAnswer("folder");
        // The present metadata goes back with its old revision and no log entry, even for "add" or
        // an outdated revision. With strict_conflict the same bytes go on to the mode check.
        if (!strict && node.contentHash == norvel::dropboxStyleContentHash(textOf(data)))
            return LoopbackHttpResponse::json(200, bytesOf(metadataOf(node)));
        // "overwrite" passes both conditions and replaces the file. "update" does so only with the
        // current revision, so a client that missed a change gets a conflict instead of
        // overwriting it.
        if (tag == "add" || (tag == "update" && mode["update"].get<std::string>() != node.rev))
            return conflictAnswer("file");
    }
    // Takes the path as sent, not the lower-case key, so that a new file keeps its spelling in
    // path_display.
    writeFile(path, data);
    return LoopbackHttpResponse::json(200, bytesOf(metadataOf(nodes_.at(key))));
}

LoopbackHttpResponse DropboxStandIn::download(const std::string& text) {
    const QString endpoint = QStringLiteral("files/download");
    const Argument argument = Argument::parse(text, {"path"}, {"rev"});
    if (!argument.ok() || !argument.value["path"].is_string())
        return badRequest(endpoint, argument.ok() ? "request body: path: expected string" : argument.problem);
    const auto found = nodes_.find(lowerPath(argument.value["path"].get<std::string>()));
    if (found == nodes_.end())
        return endpointError("path/not_found/..", {{".tag", "path"}, {"path", {{".tag", "not_found"}}}});
    if (found->second.folder)
        return endpointError("path/not_file/..", {{".tag", "path"}, {"path", {{".tag", "not_file"}}}});
    // The body is the file's bytes and nothing else, so the metadata has to travel in a header.
    LoopbackHttpResponse response;
    response.body = found->second.data;
    response.headers.append(header("Content-Type", "application/octet-stream"));
    // Header values are ASCII: Dropbox escapes the rest.
    response.headers.append(
        header("Dropbox-API-Result", bytesOf(json::parse(metadataOf(found->second)).dump(-1, ' ', true))));
    return response;
}

// ---------------------------------------------------------------------------------------------
// The tree

std::string DropboxStandIn::metadataOf(const Node& node) const {
    const std::string key = lowerPath(node.displayPath);
    json metadata = {{".tag", node.folder ? "folder" : "file"},
                     {"name", lastComponent(node.displayPath)},
                     {"path_lower", key},
                     {"path_display", node.displayPath},
                     {"id", node.id}};
    // Folders carry no revision, size or hash, so a client must look at ".tag" before it reads
    // these.
    if (!node.folder) {
        metadata["client_modified"] = "2024-05-01T08:00:00Z";
        metadata["server_modified"] = node.storedAt;
        metadata["rev"] = node.rev;
        metadata["size"] = node.data.size();
        metadata["is_downloadable"] = true;
        metadata["content_hash"] = node.contentHash;
    }
    return metadata.dump();
}

// Each change to the tree has to pass through here. Without the log entry a change cursor would
// not report it, and without clearing the cache a repeated call would get a page from before it.
void DropboxStandIn::logChange(std::string metadata) {
    log_.push_back(std::move(metadata));
    pageCache_.clear();
}

// Works from the outermost folder inwards, so for "/a/b/c.txt" the log shows "/a", then "/a/b",
// and a client can create them in that order. The last part has no slash after it and is left to
// writeFile.
void DropboxStandIn::ensureParents(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string display = path.substr(0, slash);
        const std::string key = lowerPath(display);
        if (nodes_.contains(key))
            continue;
        Node folder;
        folder.folder = true;
        folder.displayPath = display;
        folder.id = "id:folder-" + std::to_string(++counter_);
        logChange(metadataOf(folder));
        nodes_.emplace(key, std::move(folder));
    }
}

std::string DropboxStandIn::writeFile(const std::string& path, const QByteArray& data) {
    ensureParents(path);
    const std::string key = lowerPath(path);
    // Creates the node if the key is new, and the empty id then marks it as such. An existing file
    // keeps its id and display path and gets a new revision, time and contents.
    Node& node = nodes_[key];
    if (node.id.empty()) {
        node.id = "id:file-" + std::to_string(++counter_);
        node.displayPath = path; // Dropbox keeps the case of the first write
    }
    char rev[32];
    // The counter moves on with each write, so even the same bytes written again get a new
    // revision. With the counter at 1 after the step, the text is "000005f10001".
    std::snprintf(rev, sizeof rev, "%012x", 0x5f10000 + ++counter_);
    node.rev = rev;
    node.storedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    node.data = data;
    node.contentHash = norvel::dropboxStyleContentHash(textOf(data));
    // Comes last because the log keeps rendered text: a field set after this would be missing from
    // the change.
    logChange(metadataOf(node));
    return node.rev;
}

// Writes without upload's hash, mode and conflict checks, like a change made from another device.
// It is logged, so the next call with a change cursor reports it.
void DropboxStandIn::putFile(const std::string& path, const QByteArray& data) {
    QMutexLocker lock(&mutex_);
    writeFile(path, data);
}

// Nothing for a missing path or a folder; an empty file gives an empty array, so test the optional
// and not the size.
std::optional<QByteArray> DropboxStandIn::fileData(const std::string& path) const {
    QMutexLocker lock(&mutex_);
    const auto found = nodes_.find(lowerPath(path));
    if (found == nodes_.end() || found->second.folder)
        return std::nullopt;
    return found->second.data;
}

std::optional<std::string> DropboxStandIn::revOf(const std::string& path) const {
    QMutexLocker lock(&mutex_);
    const auto found = nodes_.find(lowerPath(path));
    if (found == nodes_.end() || found->second.folder)
        return std::nullopt;
    return found->second.rev;
}

bool DropboxStandIn::isFolder(const std::string& path) const {
    QMutexLocker lock(&mutex_);
    const auto found = nodes_.find(lowerPath(path));
    return found != nodes_.end() && found->second.folder;
}

// Returns the lower-case keys, not the display paths, so expected values in a test must be lower
// case too.
std::vector<std::string> DropboxStandIn::filePaths() const {
    QMutexLocker lock(&mutex_);
    std::vector<std::string> paths;
    for (const auto& [key, node] : nodes_) {
        if (!node.folder)
            paths.push_back(key);
    }
    return paths;
}

void DropboxStandIn::resetCursors() {
    QMutexLocker lock(&mutex_);
    // Cursors carry the epoch they were made in, so those handed out before no longer match. The
    // cache must go as well: rpc consults it before the epoch is checked and would still serve a
    // page for an old cursor. Files and log stay as they are.
    ++cursorEpoch_;
    pageCache_.clear();
}
