// The sign-in: the authorize page, the redirect's checks, the code exchange with PKCE.
#include "DropboxTestRig.h"

#include "core/JournalModels.h"

namespace norvel {
namespace {

using test::backendErrorOf;
using Fault = DropboxStandIn::Fault;
using Kind = SyncBackendError::Kind;

// Each test gets its own rig, and the backend writes to `rig.store`, so the store's counters show
// what a sign-in did. The backend starts with no `authSession` hook; a test sets one with
// `approveWith` or directly before it calls `authorize`.
class DropboxSignInTest : public ::testing::Test {
  protected:
    test::DropboxRig rig;
    // Declared after `rig`, because members are initialised in order and this one uses the rig's
    // endpoints and store.
    std::unique_ptr<DropboxSyncBackend> backend = rig.backendOn(rig.store);
    DropboxStandIn& standIn = rig.standIn;
    QList<QUrl> visited;
    QList<QString> schemes;

    // The browser: the user approves; `edit` may tamper with the redirect.
    void approveWith(std::function<QUrl(QUrl)> edit = [](QUrl url) { return url; }) {
        // `edit` is captured by value because the hook runs after `approveWith` has returned. A
        // second call replaces the hook, while `visited` and `schemes` keep growing across
        // sign-ins.
        backend->authSession = [this, edit](const QUrl& authorizeUrl, const QString& scheme) {
            visited << authorizeUrl;
            schemes << scheme;
            return edit(standIn.approve(authorizeUrl));
        };
    }
    static QUrl withQueryItem(QUrl url, const QString& name, const QString& value) {
        QUrlQuery query(url);
        // `addQueryItem` appends, so without the removal the URL would hold both values and a
        // lookup by name would find the old one first.
        query.removeAllQueryItems(name);
        query.addQueryItem(name, value);
        url.setQuery(query);
        return url;
    }
};

TEST_F(DropboxSignInTest, ASignInStoresTheRefreshTokenAndLearnsTheAddress) {
    approveWith();
    EXPECT_EQ(backend->authorize(), "trader@example.com");
    EXPECT_EQ(backend->accountEmail(), "trader@example.com");
    EXPECT_TRUE(backend->isAuthorized());
    ASSERT_TRUE(rig.store->value);
    EXPECT_EQ(rig.store->saves, 1);

    // The authorize page: its items in order, a S256 challenge and a fresh state.
    ASSERT_EQ(visited.size(), 1);
    EXPECT_EQ(visited[0].toString(QUrl::RemoveQuery), standIn.authorizeUrl());
    // Read as a list, since a lookup by name could not show the order of the items.
    const QList<QPair<QString, QString>> items = QUrlQuery(visited[0]).queryItems(QUrl::FullyDecoded);
    QStringList names;
    for (const auto& [name, value] : items)
        names << name;
    EXPECT_EQ(names, (QStringList{"client_id", "response_type", "redirect_uri", "code_challenge",
                                  "code_challenge_method", "token_access_type", "state"}));
    const QUrlQuery query(visited[0]);
    EXPECT_EQ(query.queryItemValue("client_id").toStdString(), DropboxSyncBackend::appKey());
    EXPECT_EQ(query.queryItemValue("response_type"), "code");
    // The default decoding may leave reserved characters such as `%3A` and `%2F` escaped, so the
    // comparison with `://2/token` asks for full decoding.
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded),
              QString("db-%1://2/token").arg(QString::fromStdString(DropboxSyncBackend::appKey())));
    // A SHA-256 digest is 32 bytes, or 256 bits. At 6 bits a character that makes 43 characters
    // without padding.
    EXPECT_EQ(query.queryItemValue("code_challenge").size(), 43);
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(query.queryItemValue("token_access_type"), "offline");
    const std::string state = query.queryItemValue("state").toStdString();
    ASSERT_TRUE(Uuid::parse(state));
    // The round trip shows that the state is already spelled as `toString` spells it, which a
    // successful parse alone would not prove.
    EXPECT_EQ(Uuid::parse(state)->toString(), state);
    EXPECT_EQ(schemes, QList<QString>{QString("db-%1").arg(QString::fromStdString(DropboxSyncBackend::appKey()))});

    // The exchange: the form in order, fully escaped; the stand-in checked the verifier.
    const auto exchanges = standIn.requestsTo("oauth2/token");
    ASSERT_EQ(exchanges.size(), 1);
    const QByteArray body = exchanges[0].http.body;
    EXPECT_TRUE(body.startsWith("grant_type=authorization_code&code=code-")) << body.toStdString();
    // The form must escape the redirect's reserved characters: `://2/token` becomes
    // `%3A%2F%2F2%2Ftoken`.
    EXPECT_TRUE(body.contains(QByteArray("&redirect_uri=db-") + QByteArray::fromStdString(DropboxSyncBackend::appKey()) +
                              "%3A%2F%2F2%2Ftoken&code_verifier="))
        << body.toStdString();
    EXPECT_TRUE(body.endsWith(QByteArray("&client_id=") + QByteArray::fromStdString(DropboxSyncBackend::appKey())));
    EXPECT_EQ(exchanges[0].formValue("code_verifier").size(), 43);

    const auto account = standIn.requestsTo("users/get_current_account");
    ASSERT_EQ(account.size(), 1);
    // The call takes no arguments, and its JSON body is the literal `null`, not an empty body.
    EXPECT_EQ(account[0].http.body, "null");
    EXPECT_EQ(account[0].http.header("Content-Type"), "application/json");

    // The new sign-in works for files straight away, with the access token of the exchange.
    EXPECT_NO_THROW(backend->listChanges(std::nullopt));
    // Still one token request after a file call: the access token from the exchange was used and
    // no refresh was needed.
    EXPECT_EQ(standIn.countOf("oauth2/token"), 1);
}

TEST_F(DropboxSignInTest, EverySignInMakesANewVerifierAndState) {
    approveWith();
    backend->authorize();
    // The second sign-in runs on the same backend object, so the verifier and state have to be
    // made in each call and not once per backend.
    backend->authorize();
    ASSERT_EQ(visited.size(), 2);
    const QUrlQuery first(visited[0]), second(visited[1]);
    EXPECT_NE(first.queryItemValue("state"), second.queryItemValue("state"));
    EXPECT_NE(first.queryItemValue("code_challenge"), second.queryItemValue("code_challenge"));
    const auto exchanges = standIn.requestsTo("oauth2/token");
    ASSERT_EQ(exchanges.size(), 2);
    EXPECT_NE(exchanges[0].formValue("code_verifier"), exchanges[1].formValue("code_verifier"));
}

TEST_F(DropboxSignInTest, ARedirectThatIsNotOursNeverReachesTheTokenEndpoint) {
    // Puts a refresh token straight into the store, so that the failing attempts below have an
    // earlier sign-in they could damage.
    const std::string earlier = rig.signedInEarlier();
    struct Case {
        const char* name;
        std::function<QUrl(QUrl)> edit;
    };
    const Case cases[] = {
        {"another attempt's state",
         [](QUrl url) {
             // A well-formed state that this attempt did not send, so a check of the format alone
             // would let it through.
             return withQueryItem(url, "state", QString::fromStdString(Uuid::generate().toString()));
         }},
        {"the state in lower case",
         [](QUrl url) {
             // The same UUID in another spelling: the state has to match character by character,
             // not by parsed value.
             return withQueryItem(url, "state", QUrlQuery(url).queryItemValue("state").toLower());
         }},
        {"no state",
         [](QUrl url) {
             QUrlQuery query(url);
             query.removeAllQueryItems("state");
             url.setQuery(query);
             return url;
         }},
        {"no code",
         [](QUrl url) {
             // The state stays correct here, so the missing code is the only reason to stop.
             QUrlQuery query(url);
             query.removeAllQueryItems("code");
             url.setQuery(query);
             return url;
         }},
    };
    for (const Case& c : cases) {
        // All cases share one backend, so each also shows that a cancelled attempt does not block
        // the next one from starting.
        approveWith(c.edit);
        const auto error = backendErrorOf([&] { backend->authorize(); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind, Kind::authorizationCancelled) << c.name;
    }
    // The user refuses: Dropbox's redirect carries an error and the state, but no code.
    backend->authSession = [this](const QUrl& url, const QString&) { return standIn.refuse(url); };
    EXPECT_EQ(backendErrorOf([&] { backend->authorize(); })->kind, Kind::authorizationCancelled);

    // Counts over all five attempts, the four edited redirects and the refusal: each has to stop
    // before the exchange.
    EXPECT_EQ(standIn.countOf("oauth2/token"), 0);
    EXPECT_EQ(rig.store->value, earlier);
    EXPECT_FALSE(backend->accountEmail());
}

TEST_F(DropboxSignInTest, AnExchangeWithoutARefreshTokenIsAFailedSignIn) {
    // The exchange itself still succeeds; only the refresh token is missing from its answer.
    standIn.setGrantsRefreshTokens(false);
    approveWith();
    const auto error = backendErrorOf([&] { backend->authorize(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::server);
    EXPECT_FALSE(std::string(error->what()).empty());
    EXPECT_EQ(rig.store->saves, 0);
    EXPECT_FALSE(backend->isAuthorized());
    EXPECT_FALSE(backend->accountEmail());
    // The address is asked for only once a refresh token has arrived, so this failure ends before
    // the account call.
    EXPECT_EQ(standIn.countOf("users/get_current_account"), 0);
}

TEST_F(DropboxSignInTest, ARejectedCodeIsNeedsAuthAndSignsNothingOut) {
    const std::string earlier = rig.signedInEarlier();
    // The state is left alone, so the redirect passes the backend's checks and it is the token
    // endpoint that rejects the code.
    approveWith([](QUrl url) { return withQueryItem(url, "code", "code-never-issued"); });
    EXPECT_EQ(backendErrorOf([&] { backend->authorize(); })->kind, Kind::needsAuth);
    EXPECT_EQ(rig.store->value, earlier);
    // The rejection concerns the new code, not the stored token, so `needsAuth` must not clear the
    // earlier sign-in here.
    EXPECT_EQ(rig.store->clears, 0);

    // A server failure during the exchange has to keep the earlier token too, and its HTTP status
    // reaches the caller.
    standIn.failNext("oauth2/token", Fault::unavailable());
    approveWith();
    const auto error = backendErrorOf([&] { backend->authorize(); });
    EXPECT_EQ(error->kind, Kind::server);
    EXPECT_EQ(error->httpStatus, 503);
    EXPECT_EQ(rig.store->value, earlier);
}

TEST_F(DropboxSignInTest, AnAddressThatCannotBeLearntIsEmpty) {
    approveWith();
    standIn.failNext("users/get_current_account", Fault::unavailable());
    EXPECT_EQ(backend->authorize(), "");
    // An empty string means signed in with an unknown address. After a failed first sign-in the
    // value is absent instead.
    EXPECT_EQ(backend->accountEmail(), "");
    EXPECT_TRUE(backend->isAuthorized());

    standIn.setAccountEmail(std::nullopt);
    EXPECT_EQ(backend->authorize(), "");
    EXPECT_EQ(backend->accountEmail(), "");
}

TEST_F(DropboxSignInTest, WithoutAHookNothingHappens) {
    const auto error = backendErrorOf([&] { backend->authorize(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::server);
    // Status 0, because the failure comes before any HTTP request is sent.
    EXPECT_EQ(error->httpStatus, 0);
    EXPECT_STREQ(error->what(), "auth session not configured");
    EXPECT_EQ(standIn.requests().size(), 0);
}

} // namespace
} // namespace norvel
