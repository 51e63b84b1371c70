// The account client against HTTPS servers of the tests' own (a test authority that only these
// tests trust), playing the authorisation endpoint's redirect, the token endpoints and the
// registry. The browser is the test's own socket on the loopback listener.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "app/account/AccountCredentialStore.h"
#include "app/account/AccountError.h"
#include "app/account/AccountPolicy.h"
#include "app/account/GoogleAccount.h"
#include "platform/crypto/Crypto.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "trusted-store/AppKeychain.h"
#include "platform/http/HttpTransport.h"
#include "platform/log/Log.h"
#include "platform/net/Socket.h"
#include "support/OtherUser.h"
#include "support/TcpTable.h"
#include "support/Wait.h"
#include "support/https/HttpsServer.h"
#include "AccountTestSupport.h"

namespace tandril {
namespace google_account_test {

using namespace account_test;

struct GoogleAccountTest : ::testing::Test {
    test::TestAuthority authority;
    test::HttpsServer server{authority};
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::atomic<double> wall{1'700'000'000.0};
    std::shared_ptr<GoogleAccount> account = make();

    // What the browser saw and what the identity provider hands out.
    std::mutex browserMutex;
    std::map<std::string, std::string> authorization;
    std::string codeGiven = "auth-code-1";
    std::optional<std::string> nonceOverride;

    std::shared_ptr<GoogleAccount> make(std::string base = "") {
        GoogleAccount::Options options;
        options.endpoints = AccountEndpoints::all(base.empty() ? server.url("") : base);
        options.wallNow = [this] { return wall.load(); };
        return std::make_shared<GoogleAccount>(
            config(), store,
            std::make_shared<AccountCurlTransport>(http::makeCurlTransport({authority.caFile(), "Tandril"})), options);
    }

    void routeIdentityProvider(const Json& firebase = firebaseReply()) {
        server.route("POST", "/token", [this](const test::ReceivedRequest&) {
            std::lock_guard lock(browserMutex);
            return json({{"id_token", jwt({{"nonce", nonceOverride.value_or(authorization["nonce"])}})},
                         {"access_token", "ignored"}});
        });
        server.route("POST", "/v1/accounts:signInWithIdp", json(firebase));
    }

    // The browser: follows the authorisation address straight to the redirect, as the provider
    // would after the user chose an account.
    GoogleAccount::OpenBrowser browser(std::string extra = "") {
        return [this, extra](const std::string& url) {
            const auto question = url.find('?');
            ASSERT_NE(question, std::string::npos);
            auto items = query(url.substr(question + 1));
            {
                std::lock_guard lock(browserMutex);
                authorization = items;
            }
            answerRedirect(items, codeGiven + extra);
        };
    }

    void signedIn() {
        store->write({{"uid-1", "Ada"}, "fb-refresh-1", "tandril-test"});
        server.route("POST", "/v1/token", json(refreshReply()));
        ASSERT_TRUE(account->restore());
    }

    std::vector<test::ReceivedRequest> requestsTo(const std::string& path) {
        std::vector<test::ReceivedRequest> found;
        for (const auto& r : server.received()) {
            if (r.path.substr(0, r.path.find('?')) == path) found.push_back(r);
        }
        return found;
    }
};

// ---- Sign-in ----

std::vector<std::string> captured;
std::mutex capturedMutex;
void capture(LogLevel, std::string_view subsystem, std::string_view category, std::string_view message) {
    std::lock_guard lock(capturedMutex);
    captured.push_back(std::string(subsystem) + " " + std::string(category) + " " + std::string(message));
}

TEST_F(GoogleAccountTest, SignInRunsPkceAndNonceAndStoresTheFirebaseCredential) {
    setLogSink(capture);
    routeIdentityProvider();
    const auto user = account->signIn(browser());
    EXPECT_EQ(user, (AccountUser{"uid-1", "Ada"}));
    EXPECT_EQ(account->currentUser(), user);
    EXPECT_FALSE(account->signingIn());
    ASSERT_TRUE(store->item);
    EXPECT_EQ(store->item->refreshToken, "fb-refresh-1");
    EXPECT_EQ(store->item->projectId, "tandril-test");

    // The authorisation address: the hashed nonce, S256 and the account chooser.
    EXPECT_EQ(authorization["prompt"], "select_account");
    EXPECT_EQ(authorization["code_challenge_method"], "S256");
    EXPECT_EQ(authorization["response_type"], "code");
    EXPECT_EQ(authorization["scope"], "openid profile email");
    EXPECT_EQ(authorization["client_id"], "1234-desk.apps.googleusercontent.com");
    EXPECT_EQ(authorization["nonce"].size(), 64u);

    const auto exchange = requestsTo("/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    auto form = query(exchange[0].body);
    EXPECT_EQ(form["code"], "auth-code-1");
    EXPECT_EQ(form["grant_type"], "authorization_code");
    EXPECT_EQ(form["client_secret"], "desk-secret");
    EXPECT_EQ(form["redirect_uri"], authorization["redirect_uri"]);
    EXPECT_EQ(AccountPolicy::base64URL(crypto::sha256(asBytes(form["code_verifier"]))), authorization["code_challenge"]);

    const auto idp = requestsTo("/v1/accounts:signInWithIdp");
    ASSERT_EQ(idp.size(), 1u);
    EXPECT_EQ(idp[0].path, "/v1/accounts:signInWithIdp?key=AIza" + std::string(35, 'k'));
    const auto body = Json::parse(idp[0].body);
    EXPECT_EQ(body["returnSecureToken"], true);
    EXPECT_EQ(body["requestUri"], authorization["redirect_uri"]);
    auto post = query(body["postBody"].get<std::string>());
    EXPECT_EQ(post["providerId"], "google.com");
    EXPECT_EQ(toHex(crypto::sha256(asBytes(post["nonce"]))), authorization["nonce"]);  // raw here, hashed there

    setLogSink(nullptr);
    std::lock_guard lock(capturedMutex);
    for (const auto& line : captured) {
        for (const auto& secret : {std::string("auth-code-1"), std::string("fb-refresh-1"), std::string("fb-id-1"),
                                   form["code_verifier"], post["nonce"], std::string("desk-secret")})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(GoogleAccountTest, SignInRefusesBadIdentityReplies) {
    const auto without = [](const char* key) {
        auto reply = firebaseReply();
        reply.erase(key);
        return reply;
    };
    const auto with = [](const char* key, const Json& value) {
        auto reply = firebaseReply();
        reply[key] = value;
        return reply;
    };
    const struct {
        Json reply;
        Kind kind;
    } cases[] = {
        {with("needConfirmation", true), Kind::unauthorized},
        {with("providerId", "password"), Kind::unauthorized},
        {without("refreshToken"), Kind::unauthorized},
        {with("idToken", ""), Kind::unauthorized},
        {with("localId", "a.b"), Kind::unauthorized},
        {with("expiresIn", 3600), Kind::malformed},
    };
    for (const auto& c : cases) {
        routeIdentityProvider(c.reply);
        EXPECT_EQ(failure([&] { account->signIn(browser()); }), c.kind) << c.reply.dump();
        EXPECT_EQ(account->currentUser(), std::nullopt);
        EXPECT_FALSE(store->item);
        EXPECT_FALSE(account->signingIn());
    }
    routeIdentityProvider();
    nonceOverride = "someone-elses-nonce";
    EXPECT_EQ(failure([&] { account->signIn(browser()); }), Kind::unauthorized);
    nonceOverride.reset();
    EXPECT_EQ(failure([&] { account->signIn(browser("&error=access_denied")); }), Kind::cancelled);
    EXPECT_EQ(failure([&] { account->signIn([](const std::string&) { throw AccountError::transport(); }); }),
              Kind::transport);
    EXPECT_EQ(requestsTo("/v1/accounts:signInWithIdp").size(), 6u);  // none after a refused token or redirect
}

// Another user of this computer finds the listener's port in the kernel's table and hands over a
// callback of its own, closing at once so that its socket has no owner left to name: the person's
// sign-in goes on and completes with their own callback.
TEST_F(GoogleAccountTest, AnotherUsersCallbackThatLeavesAtOnceEndsNoSignIn) {
    routeIdentityProvider();
    auto person = browser();
    const auto user = account->signIn([&](const std::string& url) {
        auto items = query(url.substr(url.find('?') + 1));
        const std::string redirect = items["redirect_uri"];
        const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(std::string("http://127.0.0.1:").size())));
        for (const char* state : {"guessed", "", "%zz"}) {
            SCOPED_TRACE(state);
            const std::string request = "GET /oauth/callback?state=" + std::string(state) +
                                        "&code=theirs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
            test::OtherUser stranger(port, {.say = request});
            ASSERT_TRUE(stranger.awaitClosed(1));
            // The listener has taken the connection and let it go before the person's browser comes.
            ASSERT_TRUE(test::waitUntil([&] { return test::connectionsOn(port) == 0; }, 20));
        }
        person(url);
    });
    EXPECT_EQ(user, (AccountUser{"uid-1", "Ada"}));
    const auto exchange = requestsTo("/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(query(exchange[0].body)["code"], "auth-code-1");
}

TEST_F(GoogleAccountTest, DisplayNameFallsBackAndIsCut) {
    auto reply = firebaseReply();
    reply.erase("displayName");
    routeIdentityProvider(reply);
    EXPECT_EQ(account->signIn(browser()).displayName, "Google account");
    reply["displayName"] = std::string(200, 'n');
    routeIdentityProvider(reply);
    EXPECT_EQ(account->signIn(browser()).displayName, std::string(160, 'n'));
}

TEST_F(GoogleAccountTest, CancelAndBusyWhileWaitingForTheBrowser) {
    routeIdentityProvider();
    std::promise<void> opened;
    auto running = std::async(std::launch::async, [&] {
        return failure([&] { account->signIn([&](const std::string&) { opened.set_value(); }); });
    });
    opened.get_future().wait();
    EXPECT_EQ(failure([&] { account->signIn(browser()); }), Kind::busy);
    EXPECT_EQ(failure([&] { account->refresh(); }), Kind::busy);
    EXPECT_EQ(failure([&] { account->listDevices(); }), Kind::busy);
    account->cancelSignIn();
    EXPECT_EQ(running.get(), Kind::cancelled);
    EXPECT_FALSE(account->signingIn());
    EXPECT_EQ(server.count("/token"), 0u);
}

TEST_F(GoogleAccountTest, CancelDuringTheCodeExchangeStoresNothing) {
    Gate gate;
    routeIdentityProvider();
    server.route("POST", "/token", [&](const test::ReceivedRequest&) {
        gate.pass();
        std::lock_guard lock(browserMutex);
        return json({{"id_token", jwt({{"nonce", authorization["nonce"]}})}});
    });
    auto running = std::async(std::launch::async, [&] { return failure([&] { account->signIn(browser()); }); });
    ASSERT_TRUE(gate.awaitWaiting(1));
    account->cancelSignIn();
    gate.release();
    EXPECT_EQ(running.get(), Kind::cancelled);
    EXPECT_FALSE(store->item);
    EXPECT_EQ(account->currentUser(), std::nullopt);
}

// ---- Session ----

TEST_F(GoogleAccountTest, RestoreRefreshesTheStoredCredential) {
    EXPECT_EQ(account->restore(), std::nullopt);
    EXPECT_TRUE(server.received().empty());

    store->write({{"uid-1", "Ada"}, "fb-refresh-1", "other-project"});
    EXPECT_EQ(failure([&] { account->restore(); }), Kind::unauthorized);
    EXPECT_TRUE(store->item);  // left in place

    signedIn();
    EXPECT_EQ(account->currentUser(), (AccountUser{"uid-1", "Ada"}));
    EXPECT_EQ(store->item->refreshToken, "fb-refresh-2");
    const auto refresh = requestsTo("/v1/token");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].path, "/v1/token?key=AIza" + std::string(35, 'k'));
    EXPECT_EQ(refresh[0].body, "grant_type=refresh_token&refresh_token=fb-refresh-1");
}

TEST_F(GoogleAccountTest, AStoredCredentialThatDoesNotDecodeIsRefusedAndKept) {
    auto keychain = std::make_shared<MemoryKeychain>();
    AppKeychain::useStoresForTesting(keychain, keychain);
    auto keychainStore = std::make_shared<KeychainAccountCredentialStore>(
        std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<MemoryDefaultsStore>()));
    const KeychainQuery item{keychainStore->service(), KeychainAccountCredentialStore::account, false, std::nullopt};
    ASSERT_EQ(AppKeychain::write(item, asBytes(std::string("{\"user\": 7}"))).status, 0);
    GoogleAccount::Options options;
    options.endpoints = AccountEndpoints::all(server.url(""));
    GoogleAccount fromKeychain(config(), keychainStore,
                               std::make_shared<AccountCurlTransport>(http::makeCurlTransport({authority.caFile(), "Tandril"})),
                               options);
    EXPECT_EQ(failure([&] { fromKeychain.restore(); }), Kind::malformed);
    EXPECT_TRUE(server.received().empty());
    const auto kept = AppKeychain::read(item);
    ASSERT_TRUE(kept.data);
    EXPECT_EQ(asString(kept.data->view()), "{\"user\": 7}");
    AppKeychain::useStoresForTesting(nullptr, nullptr);
}

TEST_F(GoogleAccountTest, ConcurrentCallersShareOneRefresh) {
    signedIn();
    wall = wall + 3600;  // the id token has expired
    Gate gate;
    server.route("POST", "/v1/token", [&](const test::ReceivedRequest&) {
        gate.pass();
        return json(refreshReply("3"));
    });
    server.route("GET", devicesPath, json(Json::object()));
    auto first = std::async(std::launch::async, [&] { return account->listDevices().size(); });
    ASSERT_TRUE(gate.awaitWaiting(1));
    auto second = std::async(std::launch::async, [&] { return account->listDevices().size(); });
    gate.release();
    EXPECT_EQ(first.get(), 0u);
    EXPECT_EQ(second.get(), 0u);
    EXPECT_EQ(server.count("/v1/token?key=AIza" + std::string(35, 'k')), 2u);  // restore's and the one shared
    for (const auto& list : requestsTo(devicesPath)) EXPECT_EQ(list.headers.at("authorization"), "Bearer fb-id-3");
}

TEST_F(GoogleAccountTest, SignOutDuringARefreshLeavesItSignedOut) {
    signedIn();
    Gate gate;
    server.route("POST", "/v1/token", [&](const test::ReceivedRequest&) {
        gate.pass();
        return json(refreshReply("3"));
    });
    auto carrying = std::async(std::launch::async, [&] { return failure([&] { account->refresh(); }); });
    ASSERT_TRUE(gate.awaitWaiting(1));
    account->signOut();
    gate.release();
    EXPECT_EQ(carrying.get(), Kind::cancelled);
    EXPECT_EQ(account->currentUser(), std::nullopt);
    EXPECT_FALSE(store->item);
    EXPECT_EQ(store->writes, 2);  // the restore's write only; the late reply stored nothing
    EXPECT_EQ(failure([&] { account->refresh(); }), Kind::signedOut);
}

TEST_F(GoogleAccountTest, ARefusedRefreshSignsOutInMemoryButKeepsTheCredential) {
    signedIn();
    server.route("POST", "/v1/token", json(refreshReply("3", "uid-other")));
    EXPECT_EQ(failure([&] { account->refresh(); }), Kind::unauthorized);
    EXPECT_EQ(account->currentUser(), std::nullopt);
    EXPECT_EQ(failure([&] { account->listDevices(); }), Kind::unauthorized);  // tries again
    const auto refresh = requestsTo("/v1/token");
    ASSERT_EQ(refresh.size(), 3u);
    EXPECT_EQ(refresh[2].body, refresh[1].body);
    EXPECT_EQ(store->item->refreshToken, "fb-refresh-2");
}

TEST_F(GoogleAccountTest, LifetimeOfTheIdToken) {
    signedIn();
    const struct {
        Json expiresIn;
        bool accepted;
    } cases[] = {{"60", false}, {"61", true}, {"86400", true}, {"86401", false}, {"abc", false}, {3600, false},
                 {" 3600", false}, {"inf", false}};
    for (const auto& c : cases) {
        auto reply = refreshReply();
        reply["expires_in"] = c.expiresIn;
        server.route("POST", "/v1/token", json(reply));
        EXPECT_EQ(failure([&] { account->refresh(); }), c.accepted ? std::nullopt : std::optional(Kind::malformed))
            << c.expiresIn.dump();
    }

    server.route("POST", "/v1/token", json(refreshReply()));
    server.route("GET", devicesPath, json(Json::object()));
    account->refresh();  // valid for 3600 seconds from `wall`
    const auto refreshes = [&] { return requestsTo("/v1/token").size(); };
    const auto before = refreshes();
    wall = wall + 3600 - 61;
    account->listDevices();
    EXPECT_EQ(refreshes(), before);
    wall = wall + 2;  // 59 seconds left
    account->listDevices();
    EXPECT_EQ(refreshes(), before + 1);
}

// ---- Registry ----

Bytes freshKey() { return crypto::P256SigningKey::generate().publicKey().x963Representation(); }

Json document(const AccountDevice& device) {
    return {{"name", std::string(collectionPath) + "/" + device.fingerprint}, {"fields", device.firestoreFields()}};
}

Json page(std::size_t count, const std::optional<std::string>& next = std::nullopt) {
    Json documents = Json::array();
    for (std::size_t i = 0; i < count; ++i)
        documents.push_back(document(AccountDevice::make(freshKey(), "Phone " + std::to_string(i), "android")));
    Json reply{{"documents", documents}};
    if (next) reply["nextPageToken"] = *next;
    return reply;
}

TEST_F(GoogleAccountTest, RegisterWritesTheWholeDocumentAndChecksTheEcho) {
    signedIn();
    const Bytes key = freshKey();
    const auto expected = AccountDevice::make(key, "Studio", "mac");
    const std::string path = devicesPath + "/" + expected.fingerprint;
    server.route("PATCH", path, [](const test::ReceivedRequest& request) {
        const auto body = Json::parse(request.body);
        const std::string name = request.path.substr(4);
        return json({{"name", name}, {"fields", body["fields"]}, {"updateTime", "t"}});
    });
    EXPECT_EQ(account->registerDevice(key, "Studio"), expected);
    const auto sent = requestsTo(path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, path);  // no update mask, no query
    const auto body = Json::parse(sent[0].body);
    EXPECT_EQ(body.size(), 1u);
    EXPECT_EQ(body["fields"], expected.firestoreFields());
    EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer fb-id-2");
    EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");

    server.route("PATCH", path, [](const test::ReceivedRequest& request) {
        auto fields = Json::parse(request.body)["fields"];
        fields["name"]["stringValue"] = "Renamed";
        return json({{"name", request.path.substr(4)}, {"fields", fields}});
    });
    EXPECT_EQ(failure([&] { account->registerDevice(key, "Studio"); }), Kind::malformed);
    EXPECT_EQ(failure([&] { account->registerDevice(key, "Stu\tdio"); }), Kind::malformed);
    EXPECT_EQ(requestsTo(path).size(), 2u);  // the refused record was never sent
}

TEST_F(GoogleAccountTest, ListingFollowsPagesWithinItsLimits) {
    signedIn();
    server.route("GET", devicesPath, json(Json::object()));
    EXPECT_TRUE(account->listDevices().empty());

    std::vector<Reply> tenFull;
    for (int i = 1; i <= 10; ++i) tenFull.push_back(json(page(100, i < 10 ? std::optional("t" + std::to_string(i)) : std::nullopt)));
    server.routeSequence("GET", devicesPath, tenFull);
    EXPECT_EQ(account->listDevices().size(), 1000u);
    const auto pages = requestsTo(devicesPath);
    EXPECT_EQ(pages[1].path, devicesPath + "?pageSize=100");
    EXPECT_EQ(pages[3].path, devicesPath + "?pageSize=100&pageToken=t2");

    const auto limit = [&](std::vector<Reply> replies) {
        server.routeSequence("GET", devicesPath, std::move(replies));
        return failure([&] { account->listDevices(); });
    };
    std::vector<Reply> endless;
    for (int i = 1; i <= 10; ++i) endless.push_back(json(page(1, "t" + std::to_string(i))));
    EXPECT_EQ(limit(endless), Kind::registryLimit);
    EXPECT_EQ(limit({json(page(101))}), Kind::registryLimit);
    EXPECT_EQ(limit({json(page(1, "same")), json(page(1, "same"))}), Kind::registryLimit);
    EXPECT_EQ(limit({json(page(1, std::string(4097, 'x')))}), Kind::registryLimit);
    EXPECT_EQ(limit({json(page(1, std::string(4096, 'x'))), json(page(1))}), std::nullopt);

    const auto twice = document(AccountDevice::make(freshKey(), "Twin", "android"));
    EXPECT_EQ(limit({json({{"documents", {twice}}, {"nextPageToken", "n"}}), json({{"documents", {twice}}})}),
              Kind::malformed);
    EXPECT_EQ(limit({json({{"documents", {1, 2}}})}), Kind::malformed);
    EXPECT_EQ(limit({json({{"documents", Json::object()}})}), Kind::malformed);
    EXPECT_EQ(limit({json({{"nextPageToken", 7}})}), Kind::malformed);
}

TEST_F(GoogleAccountTest, RemoveChecksTheFingerprintFirst) {
    signedIn();
    const std::string fingerprint(64, 'a');
    server.route("DELETE", devicesPath + "/" + fingerprint, Reply::withStatus(200));
    EXPECT_NO_THROW(account->removeDevice(fingerprint));
    const auto before = server.received().size();
    EXPECT_EQ(failure([&] { account->removeDevice(std::string(64, 'A')); }), Kind::malformed);
    EXPECT_EQ(failure([&] { account->removeDevice(std::string(63, 'a')); }), Kind::malformed);
    EXPECT_EQ(server.received().size(), before);
}

TEST_F(GoogleAccountTest, SignOutWhileAListingWaitsForItsSecondPage) {
    signedIn();
    Gate gate;
    std::atomic<int> calls{0};
    server.route("GET", devicesPath, [&](const test::ReceivedRequest&) {
        if (++calls == 2) gate.pass();
        return json(page(1, calls == 1 ? std::optional<std::string>("p2") : std::nullopt));
    });
    auto listing = std::async(std::launch::async, [&] { return failure([&] { account->listDevices(); }); });
    ASSERT_TRUE(gate.awaitWaiting(1));
    account->signOut();
    gate.release();
    EXPECT_EQ(listing.get(), Kind::cancelled);
    EXPECT_EQ(failure([&] { account->listDevices(); }), Kind::signedOut);
}

// ---- The exchange itself ----

TEST_F(GoogleAccountTest, RepliesMapToErrorsAsTheyShould) {
    signedIn();
    const std::string path = devicesPath + "/" + std::string(64, 'b');
    const auto removing = [&](Reply reply) {
        server.route("DELETE", path, std::move(reply));
        return failure([&] { account->removeDevice(std::string(64, 'b')); });
    };
    EXPECT_EQ(removing(Reply::redirect(server.url("/elsewhere"))), Kind::service);
    EXPECT_EQ(server.count("/elsewhere"), 0u);
    for (int status : {401, 403}) EXPECT_EQ(removing(Reply::withStatus(status)), Kind::unauthorized) << status;
    for (int status : {400, 404, 429, 503}) {
        server.route("DELETE", path, Reply::withStatus(status));
        try {
            account->removeDevice(std::string(64, 'b'));
            ADD_FAILURE();
        } catch (const AccountError& error) {
            EXPECT_EQ(error, AccountError::service(status));
        }
    }
    EXPECT_EQ(removing(Reply::withStatus(204)), std::nullopt);
    EXPECT_EQ(removing(json(Json::array())), Kind::malformed);

    const auto listing = [&](std::string body) {
        Reply reply;
        reply.body = std::move(body);
        server.route("GET", devicesPath, reply);
        return failure([&] { account->listDevices(); });
    };
    EXPECT_EQ(listing(""), Kind::malformed);
    EXPECT_EQ(listing("null"), Kind::malformed);
    EXPECT_EQ(listing("not json"), Kind::malformed);
    std::string exact = "{}";
    exact.insert(1, std::string(1'048'576 - exact.size(), ' '));
    EXPECT_EQ(listing(exact), std::nullopt);
    exact.insert(1, " ");
    EXPECT_EQ(listing(exact), Kind::malformed);
}

TEST_F(GoogleAccountTest, PlainHttpOrAnUntrustedServerNeverGetsARequest) {
    store->write({{"uid-1", "Ada"}, "fb-refresh-1", "tandril-test"});
    auto plain = make("http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(failure([&] { plain->restore(); }), Kind::malformed);
    EXPECT_TRUE(server.received().empty());

    // A server whose certificate this client's authority did not sign.
    GoogleAccount::Options options;
    options.endpoints = AccountEndpoints::all(server.url(""));
    auto untrusting = std::make_shared<GoogleAccount>(config(), store, std::make_shared<AccountCurlTransport>(), options);
    EXPECT_EQ(failure([&] { untrusting->restore(); }), Kind::transport);
    EXPECT_TRUE(server.received().empty());
    EXPECT_EQ(store->item->refreshToken, "fb-refresh-1");
}

}  // namespace google_account_test
}  // namespace tandril
