// Requests, tokens and the errors each answer becomes.
#include "DropboxTestRig.h"

#include "sync/transport/FakeSyncBackend.h"

#include <QTimer>

#include <chrono>
#include <functional>

namespace norvel {
namespace {

using test::backendErrorOf;
using Fault = DropboxStandIn::Fault;
using Kind = SyncBackendError::Kind;

// Starts signed out with an empty store. Tests that need an account call rig.signedInEarlier()
// first, which works although the backend already exists, because it doesn't read the store until
// it first needs the token.
class DropboxRequestsTest : public ::testing::Test {
  protected:
    test::DropboxRig rig;
    std::unique_ptr<DropboxSyncBackend> backend = rig.backendOn(rig.store);
    DropboxStandIn& standIn = rig.standIn;

    QStringList endpointsAsked() const {
        QStringList asked;
        for (const auto& request : standIn.requests())
            asked << request.endpoint;
        return asked;
    }
};

TEST_F(DropboxRequestsTest, RequestsHaveDropboxsShapes) {
    // Kept because the token request below has to name exactly this refresh token.
    const std::string refreshToken = rig.signedInEarlier();
    backend->listChanges(std::nullopt);
    const std::string rev = backend->upload("/journals/j/entries/e.json", "{\"a\":1}", std::nullopt);
    backend->upload("/journals/j/entries/e.json", "{\"a\":2}", rev);
    backend->download("/journals/j/entries/e.json");
    backend->deletePath("/journals/j/entries/e.json");

    const QList<DropboxStandIn::Request> requests = standIn.requests();
    // Five calls, six requests: the first call fetches an access token and the other four reuse
    // it. A fatal check, since the fixed indexes below would run past a shorter list.
    ASSERT_EQ(endpointsAsked(), (QStringList{"oauth2/token", "files/list_folder", "files/upload",
                                             "files/upload", "files/download", "files/delete_v2"}));
    for (const auto& request : requests)
        EXPECT_EQ(request.http.method, "POST") << request.endpoint.toStdString();

    // The token request is a form and carries no bearer, as there is no access token yet. The body
    // is compared as text, so the order of its fields counts too.
    const auto& token = requests[0].http;
    EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(token.hasHeader("Authorization"));
    EXPECT_EQ(token.body, QByteArray::fromStdString("grant_type=refresh_token&refresh_token=" + refreshToken +
                                                    "&client_id=" + DropboxSyncBackend::appKey()));

    // Taken from the listing and then required of the later requests. Were the token empty, the
    // comparisons would still agree with each other, hence the check that it isn't.
    const QByteArray bearer = "Bearer " + requests[1].accessToken();
    EXPECT_FALSE(requests[1].accessToken().isEmpty());
    const auto& list = requests[1].http;
    EXPECT_EQ(list.header("Authorization"), bearer);
    EXPECT_EQ(list.header("Content-Type"), "application/json");
    // A listing without a cursor starts at the root, written as an empty path, and leaves
    // deletions out. The text is compared exactly, with its keys in alphabetical order.
    EXPECT_EQ(list.body, R"({"include_deleted":false,"limit":2000,"path":"","recursive":true})");

    // Two uploads and the download: their arguments travel in a header, which leaves the body to
    // the file's bytes. The download names the same content type although its body is empty.
    for (int i : {2, 3, 4}) {
        EXPECT_EQ(requests[i].http.header("Authorization"), bearer);
        EXPECT_EQ(requests[i].http.header("Content-Type"), "application/octet-stream");
    }
    // Each upload names the hash of its bytes, so Dropbox refuses bytes damaged on the way.
    const auto hashOf = [](const char* bytes) { return QByteArray::fromStdString(dropboxStyleContentHash(bytes)); };
    // Without a revision the mode is "add"; the second upload passes the revision the first one
    // returned and so becomes an "update" of exactly that one.
    EXPECT_EQ(requests[2].apiArg(), R"({"autorename":false,"content_hash":")" + hashOf(R"({"a":1})") +
                                        R"(","mode":{".tag":"add"},"mute":true,"path":"/journals/j/entries/e.json"})");
    EXPECT_EQ(requests[2].http.body, R"({"a":1})");
    EXPECT_EQ(requests[3].apiArg(), R"({"autorename":false,"content_hash":")" + hashOf(R"({"a":2})") +
                                        R"(","mode":{".tag":"update","update":")" + rev.c_str() +
                                        R"("},"mute":true,"path":"/journals/j/entries/e.json"})");
    EXPECT_EQ(requests[4].apiArg(), R"({"path":"/journals/j/entries/e.json"})");
    EXPECT_TRUE(requests[4].http.body.isEmpty());
    // A deletion has no file bytes to carry, so its path goes in the body as JSON, as a listing's
    // arguments do.
    EXPECT_EQ(requests[5].http.header("Content-Type"), "application/json");
    EXPECT_EQ(requests[5].http.body, R"({"path":"/journals/j/entries/e.json"})");
}

TEST_F(DropboxRequestsTest, HeaderArgumentsAreAsciiWhateverThePath) {
    rig.signedInEarlier();
    // CJK, an accent, a character beyond the basic plane and DEL.
    const std::string path = "/journals/j/images/止损 café 📈\x7f.png";
    const std::string rev = backend->upload(path, "png bytes", std::nullopt);
    EXPECT_EQ(backend->download(path).data, "png bytes");
    EXPECT_EQ(backend->download(path).rev, rev);
    EXPECT_EQ(standIn.requestsTo("files/upload").at(0).apiArg(),
              R"({"autorename":false,"content_hash":")" +
                  QByteArray::fromStdString(dropboxStyleContentHash("png bytes")) +
                  R"(","mode":{".tag":"add"},"mute":true,)"
                  R"("path":"/journals/j/images/\u6b62\u635f caf\u00e9 \ud83d\udcc8\u007f.png"})");

    const RemoteChangeList listed = backend->listChanges(std::nullopt);
    ASSERT_EQ(listed.changes.size(), 1u);
    EXPECT_EQ(listed.changes[0].path, path);

    // Works on finished JSON text: \/ loses its needless backslash, while an escaped backslash and
    // an escaped quote stay as they are. So \\\/ becomes \\/, and only the é gains an escape.
    EXPECT_EQ(DropboxSyncBackend::apiArg(R"({"path":"/a\/b","q":"\\\/","t":"\"é\""})"),
              R"({"path":"/a/b","q":"\\/","t":"\"\u00e9\""})");
}

TEST_F(DropboxRequestsTest, AnAccessTokenServesUntilFiveMinutesBeforeItExpires) {
    struct Case {
        const char* name;
        std::optional<int> lifetime;
        int tokenRequests; // for three listings
    };
    // A token serves for its lifetime less 300 seconds. At 300 or 120 nothing is left, so each of
    // the three listings fetches its own; at 301 one second is left, and the three listings have
    // to fit into it.
    const Case cases[] = {{"four hours", 14400, 1},
                          {"no lifetime given", std::nullopt, 1},
                          {"five minutes", 300, 3},
                          {"under five minutes", 120, 3},
                          {"five minutes and a second", 301, 1}};
    for (const Case& c : cases) {
        // A rig for each case, so that the counts start at zero and no access token is left over
        // from the case before.
        test::DropboxRig fresh;
        fresh.signedInEarlier();
        fresh.standIn.setAccessTokenLifetime(c.lifetime);
        auto dropbox = fresh.backendOn(fresh.store);
        // An access token already past its margin still serves the listing it was fetched for:
        // even the short lifetimes end in three listings, not in a loop of renewals.
        for (int i = 0; i < 3; ++i)
            dropbox->listChanges(std::nullopt);
        EXPECT_EQ(fresh.standIn.countOf("oauth2/token"), c.tokenRequests) << c.name;
        EXPECT_EQ(fresh.standIn.countOf("files/list_folder"), 3) << c.name;
    }
}

TEST_F(DropboxRequestsTest, ARejectedAccessTokenIsRenewedOnceAndTheRequestRepeatedOnce) {
    const std::string refreshToken = rig.signedInEarlier();
    backend->listChanges(std::nullopt);
    standIn.expireAccessTokens();
    standIn.clearRequests();

    backend->listChanges(std::nullopt);
    EXPECT_EQ(endpointsAsked(), (QStringList{"files/list_folder", "oauth2/token", "files/list_folder"}));

    // Still refused after the renewal: the sign-in is needed, and the stored token stays.
    standIn.clearRequests();
    // Two faults, one for the first try and one for the repeat, so that the renewed token is
    // refused as well. A third listing in the list below would mean the repeat isn't limited to
    // one.
    standIn.failNext("files/list_folder", Fault::http(401, R"({"error_summary":"invalid_access_token/"})"),
                     2);
    standIn.expireAccessTokens();
    const auto error = backendErrorOf([&] { backend->listChanges(std::nullopt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::needsAuth);
    EXPECT_EQ(endpointsAsked(), (QStringList{"files/list_folder", "oauth2/token", "files/list_folder"}));
    // The token endpoint accepted the refresh token, so the refusals say nothing against it.
    // needsAuth alone must not clear the store; that is left to a refused refresh token.
    EXPECT_EQ(rig.store->value, refreshToken);
    EXPECT_EQ(rig.store->clears, 0);
    EXPECT_TRUE(backend->isAuthorized());
}

TEST_F(DropboxRequestsTest, ARejectedRefreshTokenSignsOut) {
    rig.signedInEarlier();
    standIn.revokeRefreshTokens();
    // The capture ends before the first ASSERT. A failed ASSERT returns from the test, and a
    // capture left open would break the next test that starts one.
    testing::internal::CaptureStderr();
    const auto error = backendErrorOf([&] { backend->listChanges(std::nullopt); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Norvel sync: Dropbox refresh token rejected (invalid_grant); clearing stored credentials\n");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::needsAuth);
    // invalid_grant means the refresh token itself is no longer good, so it goes from the store
    // and from this instance, and the listing is never sent.
    EXPECT_FALSE(rig.store->value);
    EXPECT_FALSE(backend->isAuthorized());
    EXPECT_EQ(standIn.countOf("files/list_folder"), 0);
}

TEST_F(DropboxRequestsTest, ARejectedRefreshTokenLeavesANewSignInAlone) {
    rig.signedInEarlier();
    // Without this early read the backend would first look at the store after the new token is in
    // it, and the refused token would never be used.
    ASSERT_TRUE(backend->isAuthorized()); // the old token is read now
    standIn.revokeRefreshTokens();
    // Meanwhile the user signs in again on the GUI thread, through another instance.
    const std::string fresh = standIn.issueRefreshToken();
    rig.store->value = fresh;

    // The message is checked in the test before; here the capture only keeps it out of the output.
    testing::internal::CaptureStderr();
    const auto error = backendErrorOf([&] { backend->listChanges(std::nullopt); });
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::needsAuth);
    // Only the token that was refused may be cleared. By now the store holds another one, and
    // clearing it blindly would undo the user's new sign-in.
    EXPECT_EQ(rig.store->value, fresh);
    EXPECT_FALSE(backend->isAuthorized()) << "not before the next pass reloads";

    backend->reloadFromStore();
    EXPECT_TRUE(backend->isAuthorized());
    EXPECT_NO_THROW(backend->listChanges(std::nullopt));
}

TEST_F(DropboxRequestsTest, OtherTokenEndpointFailuresKeepTheSignIn) {
    const std::string refreshToken = rig.signedInEarlier();
    // Faults on one endpoint are used up in the order they were queued, one for each request, so
    // the three calls below meet 400, 401 and 200 in turn.
    standIn.failNext("oauth2/token",
                     Fault::http(400, R"({"error":"invalid_request","error_description":"bad"})"));
    standIn.failNext("oauth2/token", Fault::http(401, R"({"error":"invalid_client"})"));
    // A success without an access token is still a failure. It keeps its status, so the error is a
    // server error with httpStatus 200.
    standIn.failNext("oauth2/token", Fault::http(200, R"({"token_type":"bearer"})"));
    for (const int status : {400, 401, 200}) {
        // Each pass asks the token endpoint again, because a failed grant leaves no access token
        // behind to reuse.
        const auto error = backendErrorOf([&] { backend->listChanges(std::nullopt); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, Kind::server) << status;
        EXPECT_EQ(error->httpStatus, status);
    }
    EXPECT_EQ(rig.store->value, refreshToken);
    EXPECT_TRUE(backend->isAuthorized());
    // The faults are used up, so the kept refresh token gets a real answer and works without a new
    // sign-in.
    EXPECT_NO_THROW(backend->listChanges(std::nullopt));
}

TEST_F(DropboxRequestsTest, ASignOutWhileARequestWaitsEndsWithNeedsAuth) {
    rig.signedInEarlier();
    // Delivered by the local event loop while the token request waits, as the worker's queued
    // sign-out is.
    QTimer::singleShot(0, [&] { backend->signOut(); });
    // The timer can't fire before listChanges waits in its event loop, so signOut runs in the
    // middle of the call. The call must look at its state again after the wait: the token it gets
    // belongs to a sign-in that is over.
    const auto error = backendErrorOf([&] { backend->listChanges(std::nullopt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::needsAuth);
    EXPECT_EQ(standIn.countOf("files/list_folder"), 0);
    EXPECT_FALSE(rig.store->value);
}

TEST_F(DropboxRequestsTest, SignOutAndReloadFollowTheStore) {
    // This question is also the one read of the store. It finds nothing, and that answer is kept
    // until a reload.
    EXPECT_FALSE(backend->isAuthorized());
    EXPECT_EQ(backendErrorOf([&] { backend->listChanges(std::nullopt); })->kind, Kind::needsAuth);
    // With no refresh token there is nothing to ask for, so not even the token endpoint is called.
    EXPECT_EQ(standIn.requests().size(), 0);

    // Read once: a token saved by someone else stays unseen until a reload.
    rig.signedInEarlier();
    EXPECT_FALSE(backend->isAuthorized());
    backend->reloadFromStore();
    EXPECT_TRUE(backend->isAuthorized());
    EXPECT_FALSE(backend->accountEmail()) << "only a sign-in of this instance learns the address";

    backend->signOut();
    EXPECT_EQ(rig.store->clears, 1);
    rig.signedInEarlier();
    // Signing out counts as having read the store: the token saved since then stays unseen, as it
    // did before the first reload.
    EXPECT_FALSE(backend->isAuthorized());
    backend->reloadFromStore();
    EXPECT_TRUE(backend->isAuthorized());

    // Without a store nothing is read, kept or cleared.
    auto storeless = rig.backendOn(nullptr);
    EXPECT_FALSE(storeless->isAuthorized());
    storeless->signOut();
    // The rig's store still holds its token, so signing out the instance without a store reached
    // no other store.
    EXPECT_TRUE(rig.store->value);
}

TEST_F(DropboxRequestsTest, EachAnswerBecomesItsError) {
    struct Case {
        const char* name;
        QString endpoint; // where the fault goes; empty: none
        Fault fault;
        std::function<void(DropboxSyncBackend&)> call;
        Kind kind;
        // Only a server error carries the HTTP status; the other kinds in the table leave it at 0,
        // even where the answer was a 409 or a 429.
        std::int32_t status = 0;
        std::string message; // checked when not empty
        // Compared in every case, so leaving it out of a row also asserts that the error names no
        // delay.
        std::optional<double> retryAfter = std::nullopt;
    };
    const auto list = [](DropboxSyncBackend& b) { b.listChanges(std::nullopt); };
    // The inner listing runs undisturbed and yields a cursor; only the outer one reaches the
    // continue endpoint, where the fault waits.
    const auto listFrom = [](DropboxSyncBackend& b) { b.listChanges(b.listChanges(std::nullopt).cursor); };
    const auto upload = [](DropboxSyncBackend& b) { b.upload("/a/Day.json", "x", std::nullopt); };
    // Far longer than an error message may be: the last row expects 157 bytes of it and the three
    // bytes of an ellipsis, 160 in all.
    const std::string longBody(5000, 'x');
    // Many rows share the status 409, and the summary in the body decides the kind. A Retry-After
    // given as a date yields no delay, and one found only in the body still counts.
    const Case cases[] = {
        {"503", "files/list_folder", Fault::unavailable(), list, Kind::server, 503, "Service Unavailable"},
        {"429 with seconds", "files/list_folder", Fault::tooManyRequests("7"), list, Kind::rateLimited, 0,
         "rateLimited", 7.0},
        {"429 with a date", "files/upload", Fault::tooManyRequests("Wed, 21 Oct 2015 07:28:00 GMT"), upload,
         Kind::rateLimited, 0, "rateLimited", std::nullopt},
        {"429 with the delay only in the body", "files/upload",
         Fault::http(429, R"({"error_summary":"too_many_write_operations/..","error":{"reason":)"
                          R"({".tag":"too_many_write_operations"},"retry_after":2}})"),
         upload, Kind::rateLimited, 0, "rateLimited", 2.0},
        {"reset cursor", "files/list_folder/continue",
         Fault::http(409, R"({"error_summary":"reset/..","error":{".tag":"reset"}})"), listFrom,
         Kind::cursorExpired, 0, "cursorExpired"},
        {"other 409 of a listing", "files/list_folder/continue",
         Fault::http(409, R"({"error_summary":"path/not_found/.."})"), listFrom, Kind::server, 409,
         "path/not_found/.."},
        {"upload conflict", "files/upload", Fault::http(409, R"({"error_summary":"path/conflict/file/.."})"),
         upload, Kind::writeConflict, 0, "writeConflict:/a/Day.json"},
        {"upload into a folder", "files/upload",
         Fault::http(409, R"({"error_summary":"path/conflict/folder/..","error":{".tag":"path","reason":)"
                          R"({".tag":"conflict","conflict":{".tag":"folder"}},"upload_session_id":"u"}})"),
         upload, Kind::server, 409, "A folder is in the way of /a/Day.json"},
        {"upload below a file", "files/upload",
         Fault::http(409, R"({"error_summary":"path/conflict/file_ancestor/.."})"), upload, Kind::server, 409,
         "A file is in the way of the folders above /a/Day.json"},
        {"upload answer naming other bytes", "files/upload",
         Fault::http(200, R"({"name":"Day.json","rev":"015a","content_hash":")" +
                              QByteArray::fromStdString(dropboxStyleContentHash("y")) + R"("})"),
         upload, Kind::transport, 0, "upload of /a/Day.json: Dropbox holds other bytes than were sent"},
        {"upload refused as damaged", "files/upload",
         Fault::http(409, R"({"error_summary":"content_hash_mismatch/..","error":{".tag":"content_hash_mismatch"}})"),
         upload, Kind::transport, 0, "upload of /a/Day.json: the bytes arrived damaged and Dropbox refused them"},
        {"upload refused as too large", "files/upload",
         Fault::http(409, R"({"error_summary":"payload_too_large/..","error":{".tag":"payload_too_large"}})"),
         upload, Kind::tooLarge, 0, "Too large for Dropbox, which takes at most 150 MB in one upload: Day.json"},
        {"upload without space", "files/upload",
         Fault::http(409, R"({"error_summary":"path/insufficient_space/.."})"), upload, Kind::server, 409,
         "path/insufficient_space/.."},
        {"upload answer without rev", "files/upload", Fault::http(200, R"({"name":"Day.json"})"), upload,
         Kind::server, 200, "upload: missing rev"},
        {"listing not JSON", "files/list_folder", Fault::http(200, "<html>"), list, Kind::server, 200,
         "files/list_folder: unreadable response"},
        {"listing without cursor", "files/list_folder",
         Fault::http(200, R"({"entries":[],"has_more":false})"), list, Kind::server, 200,
         "list_folder: missing cursor"},
        {"missing download",
         "",
         {},
         [](DropboxSyncBackend& b) { b.download("/nothing.json"); },
         Kind::server,
         409,
         "path/not_found/.."},
        {"closed connection", "files/download", Fault::closedConnection(),
         [](DropboxSyncBackend& b) { b.download("/x"); }, Kind::transport, 0, ""},
        {"stall", "files/upload", Fault::stall(3000), upload, Kind::transport, 0, ""},
        {"long body", "files/list_folder", Fault::http(500, QByteArray::fromStdString(longBody)), list,
         Kind::server, 500, std::string(157, 'x') + "\xE2\x80\xA6"},
    };
    for (const Case& c : cases) {
        // A rig for each case, so that an unused fault, a cached token or a stored file can't
        // change the outcome of the next.
        test::DropboxRig fresh;
        fresh.signedInEarlier();
        auto dropbox = fresh.backendOn(fresh.store);
        dropbox->setTransferTimeout(std::chrono::milliseconds(250));
        // Qt sends a request again once when a kept-alive connection closes under it.
        if (!c.endpoint.isEmpty())
            fresh.standIn.failNext(c.endpoint, c.fault, c.fault.dropConnection ? 2 : 1);
        const auto error = backendErrorOf([&] { c.call(*dropbox); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind, c.kind) << c.name << ": " << error->what();
        EXPECT_EQ(error->httpStatus, c.status) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(error->what(), c.message) << c.name;
        }
        // The text for a broken connection or a timeout isn't fixed in the table, so it only has
        // to be there.
        if (c.kind == Kind::transport) {
            EXPECT_FALSE(std::string(error->what()).empty()) << c.name;
        }
        // These two kinds concern one file, so the error names it by its whole path, even where
        // the message gives only the file name.
        if (c.kind == Kind::writeConflict || c.kind == Kind::tooLarge) {
            EXPECT_EQ(error->path, "/a/Day.json");
        }
        EXPECT_EQ(error->retryAfter, c.retryAfter) << c.name;
        // None of these answers is a refused refresh token, so none may cost the user the sign-in.
        EXPECT_TRUE(fresh.store->value) << c.name << ": the sign-in survives";
    }
}

TEST_F(DropboxRequestsTest, WritesDropboxAsksForAgainAreSentAgainThenOffline) {
    rig.signedInEarlier();
    // Shortens the wait between attempts, which this test goes through many times.
    backend->setWriteRetryPause(std::chrono::milliseconds(5));
    // An upload's error holds the tag one level down, as the reason of a "path" error; a
    // deletion's has it at the top. Both places have to be recognised as busy.
    const QByteArray busyUpload =
        R"({"error_summary":"path/too_many_write_operations/..","error":{".tag":"path","reason":)"
        R"({".tag":"too_many_write_operations"},"upload_session_id":"u"}})";
    const QByteArray busyDelete =
        R"({"error_summary":"too_many_write_operations/..","error":{".tag":"too_many_write_operations"}})";

    // One fault fewer than there are attempts: the last attempt gets through, and the caller sees
    // a plain success.
    standIn.failNext("files/upload", Fault::http(409, busyUpload), DropboxSyncBackend::writeAttempts - 1);
    const std::string rev = backend->upload("/a.json", "a", std::nullopt);
    EXPECT_EQ(rev, standIn.revOf("/a.json"));
    EXPECT_EQ(standIn.countOf("files/upload"), DropboxSyncBackend::writeAttempts);
    standIn.failNext("files/delete_v2", Fault::http(409, busyDelete), DropboxSyncBackend::writeAttempts - 1);
    backend->deletePath("/a.json");
    EXPECT_FALSE(standIn.fileData("/a.json"));

    // Still busy after every attempt: offline for this pass, never a server error.
    standIn.clearRequests();
    // As many faults as attempts, so each call uses up its own and nothing is left for a later
    // request.
    standIn.failNext("files/upload", Fault::http(409, busyUpload), DropboxSyncBackend::writeAttempts);
    standIn.failNext("files/delete_v2", Fault::http(409, busyDelete), DropboxSyncBackend::writeAttempts);
    EXPECT_EQ(backendErrorOf([&] { backend->upload("/b.json", "b", std::nullopt); })->kind,
              Kind::rateLimited);
    EXPECT_EQ(backendErrorOf([&] { backend->deletePath("/b.json"); })->kind, Kind::rateLimited);
    // The count shows that the attempts end there. The 409 then turns into rateLimited, where
    // another 409 of an upload may be a server error.
    EXPECT_EQ(standIn.countOf("files/upload"), DropboxSyncBackend::writeAttempts);
    EXPECT_EQ(standIn.countOf("files/delete_v2"), DropboxSyncBackend::writeAttempts);
    EXPECT_FALSE(standIn.fileData("/b.json"));
}

TEST_F(DropboxRequestsTest, APayloadOverTheSingleUploadLimitIsNeverSent) {
    rig.signedInEarlier();
    // One byte over, the smallest payload that has to be refused. The string really takes up that
    // much memory while the test runs.
    const std::string huge(DropboxSyncBackend::uploadLimit + 1, 'x');
    const auto error =
        backendErrorOf([&] { backend->upload("/journals/j/images/大图.png", huge, std::nullopt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::tooLarge);
    // The error keeps the whole path for the caller, while the message shows only its last part,
    // 大图.png.
    EXPECT_EQ(error->path, "/journals/j/images/大图.png");
    EXPECT_STREQ(error->what(), "Too large for Dropbox, which takes at most 150 MB in one upload: 大图.png");
    // Not even a token request: the size is checked before the backend turns to the network at
    // all.
    EXPECT_EQ(standIn.requests().size(), 0);

    // Dropbox's own refusal of a payload reads the same.
    standIn.failNext("files/upload", Fault::http(409, R"({"error_summary":"payload_too_large/..",)"
                                                      R"("error":{".tag":"payload_too_large"}})"));
    EXPECT_EQ(backendErrorOf([&] { backend->upload("/c.png", "c", std::nullopt); })->kind, Kind::tooLarge);
}

TEST_F(DropboxRequestsTest, AnAccessTokenOutlivesReloadsWhileItsSignInIsStored) {
    const std::string first = rig.signedInEarlier();
    for (int pass = 0; pass < 3; ++pass) {
        backend->reloadFromStore(); // as the worker does before every pass
        backend->listChanges(std::nullopt);
    }
    // A reload that finds the same refresh token keeps the access token. Dropping it would cost
    // one more token request before every pass.
    EXPECT_EQ(standIn.countOf("oauth2/token"), 1);

    // Signed in again elsewhere: the new sign-in's own access token.
    const std::string second = standIn.issueRefreshToken();
    rig.store->value = second;
    // The access token at hand has time left but belongs to the first sign-in. A reload that finds
    // another refresh token must drop it, or the listing would run under the old one.
    backend->reloadFromStore();
    backend->listChanges(std::nullopt);
    const auto grants = standIn.requestsTo("oauth2/token");
    ASSERT_EQ(grants.size(), 2);
    EXPECT_EQ(grants[1].formValue("refresh_token").toStdString(), second);

    // Signed out elsewhere: nothing more is sent.
    rig.store->value.reset();
    // The access token would still be accepted, so it is the empty store alone that stops the next
    // listing.
    backend->reloadFromStore();
    standIn.clearRequests();
    EXPECT_EQ(backendErrorOf([&] { backend->listChanges(std::nullopt); })->kind, Kind::needsAuth);
    EXPECT_EQ(standIn.requests().size(), 0);
    // Were the two tokens equal, the check of the second grant above would prove nothing.
    EXPECT_NE(first, second);
}

TEST_F(DropboxRequestsTest, DeletingWhatIsGoneSucceeds) {
    rig.signedInEarlier();
    // Nothing was ever stored there. What the caller wants already holds, so a deletion can be
    // repeated without harm.
    EXPECT_NO_THROW(backend->deletePath("/journals/nothing"));
    // A failed path lookup alone doesn't mean that the path is gone: a locked one is still there,
    // so its 409 has to reach the caller.
    standIn.failNext("files/delete_v2", Fault::http(409, R"({"error_summary":"path_lookup/locked/.."})"));
    EXPECT_EQ(backendErrorOf([&] { backend->deletePath("/x"); })->httpStatus, 409);
}

} // namespace
} // namespace norvel
