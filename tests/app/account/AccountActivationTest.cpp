// The central model's account: start-up with and without a configuration, the saved-account
// restore with its back-off (on a manual clock), activation of the account route, the registry
// refresh loop, sign-in through the browser and sign-out, against the tests' own HTTPS server.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "AccountTestSupport.h"
#include "app/account/GoogleAccount.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/account-route/AccountRoute.h"
#include "app/local-link/LocalRoute.h"
#include "app/devices/Devices.h"
#include "control-link/ControlRuntime.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Uuid.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/http/HttpTransport.h"
#include "platform/log/Log.h"
#include "platform/net/Socket.h"
#include "platform/notify/MemoryNotificationCenter.h"
#include "support/TempHome.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {
namespace account_activation_test {

using namespace account_test;

std::mutex logMutex;
std::string logged;
void captureLog(LogLevel, std::string_view, std::string_view category, std::string_view message) {
    std::lock_guard lock(logMutex);
    logged += std::string(category) + ": " + std::string(message) + "\n";
}

Json androidDocument(const std::string& name, std::string* fingerprint = nullptr) {
    const auto device =
        AccountDevice::make(crypto::P256SigningKey::generate().publicKey().x963Representation(), name, "android");
    if (fingerprint) *fingerprint = device.fingerprint;
    return {{"name", std::string(collectionPath) + "/" + device.fingerprint}, {"fields", device.firestoreFields()}};
}

struct AccountModelTest : ::testing::Test {
    test::TempHome home;
    ManualClock clock;
    MainQueue main{clock};
    SerialQueue timers{"test.control-timers"};
    ControlRuntime runtime{systemClock(), timers, main};
    std::string localNamespace = Uuid::random().upper();
    std::string accountNamespace = Uuid::random().upper();
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<FileDefaultsStore>());
    test::TestAuthority authority;
    test::HttpsServer server{authority};
    test::TempFolder resources;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::string hostName = "Studio\tMac\n";
    bool browserOpens = true;
    std::mutex browserMutex;
    std::vector<std::thread> browsers;
    std::shared_ptr<BridgeModel> model;

    // The registry: this Mac's document as last written, and the Android devices listed with it.
    std::mutex registryMutex;
    std::optional<Json> macDocument;
    std::vector<Json> androids;
    bool listMac = true;
    std::string phoneFingerprint;
    // When set, the second write of this Mac's document (the publication of its route) waits here.
    Gate* holdPublication = nullptr;
    int macWrites = 0;

    AccountModelTest() {
        setLogSink(captureLog);
        androids.push_back(androidDocument("Pixel", &phoneFingerprint));
        server.route("PATCH", devicesPath, Reply::withStatus(404));
        server.route("POST", "/v1/token", json(refreshReply()));
        server.route("GET", devicesPath, [this](const test::ReceivedRequest&) {
            std::lock_guard lock(registryMutex);
            Json documents = Json::array();
            if (macDocument && listMac) documents.push_back(*macDocument);
            for (const auto& d : androids) documents.push_back(d);
            return json({{"documents", documents}});
        });
    }

    ~AccountModelTest() override {
        if (model) model->quit();
        model.reset();
        for (auto& browser : browsers) browser.join();
        main.drain();
        setLogSink(nullptr);
        ProtectedConnectionStore(accountNamespace, std::string("uid-1")).cleanupCreatedTestStorage();
    }

    // Every PATCH of a document of this account is stored and echoed.
    void routeRegistration(const std::string& fingerprint) {
        server.route("PATCH", devicesPath + "/" + fingerprint, [this](const test::ReceivedRequest& request) {
            Gate* hold = nullptr;
            {
                std::lock_guard lock(registryMutex);
                if (++macWrites == 2) hold = holdPublication;
            }
            if (hold) hold->pass();
            const auto body = Json::parse(request.body);
            Json document{{"name", request.path.substr(4)}, {"fields", body["fields"]}};
            std::lock_guard lock(registryMutex);
            macDocument = document;
            return json(document);
        });
    }

    std::string macFingerprint() {
        auto key = ProtectedConnectionStore(accountNamespace, std::string("uid-1")).identity();
        return toHex(crypto::sha256(key.publicKey().x963Representation()));
    }

    void start(bool configured = true, bool saved = false) {
        if (configured) std::ofstream(resources / "account-config.json") << Json::parse(config().json()).dump();
        if (saved) store->write({{"uid-1", "Ada"}, "fb-refresh-1", "tandril-test"});
        routeRegistration(macFingerprint());
        AccountSetup setup;
        setup.resources = resources.path();
        setup.store = store;
        setup.transport = std::make_shared<AccountCurlTransport>(http::makeCurlTransport({authority.caFile(), "Tandril"}));
        setup.endpoints = AccountEndpoints::all(server.url(""));
        setup.openBrowser = [this](const std::string& url) {
            if (!browserOpens) return false;
            std::lock_guard lock(browserMutex);
            browsers.emplace_back([this, url] { followRedirect(url); });
            return true;
        };
        setup.hostName = [this] { return hostName; };
        setup.openIdentityStore = [this](const std::string& uid) {
            return std::make_shared<ProtectedConnectionStore>(accountNamespace, uid);
        };
        setup.netBirdHost = [] { return std::optional<std::string>(); };
        setup.advertise = false;
        model = BridgeModel::create({main, runtime, defaults, std::make_shared<notify::MemoryNotificationCenter>(),
                                     std::make_shared<notify::UnavailableFocusStatus>(),
                                     [this] { return std::make_shared<ProtectedConnectionStore>(localNamespace); }, 0,
                                     false, {}, setup});
        model->accountRoute().startAccount();
    }

    std::map<std::string, std::string> authorization;
    void followRedirect(const std::string& url) {
        auto items = query(url.substr(url.find('?') + 1));
        {
            std::lock_guard lock(browserMutex);
            authorization = items;
        }
        answerRedirect(items, "auth-code-7");
    }

    bool pump(const std::function<bool()>& done, double seconds = 30) { return main.runUntil(done, seconds); }
    bool routeUp() {
        return pump([&] { return model->accountRoute().state().server != nullptr && model->accountRoute().state().accountName.get(); });
    }
    std::size_t requests(const std::string& prefix) {
        std::size_t n = 0;
        for (const auto& r : server.received()) n += r.path.rfind(prefix, 0) == 0;
        return n;
    }
    // Gives the workers and the main queue a moment to do what they would without the clock moving,
    // so a test can see that nothing happened.
    void settle() { main.runUntil([] { return false; }, 0.3); }
};

TEST_F(AccountModelTest, WithoutAConfigurationTheAccountIsOffAndTheLogSaysWhy) {
    start(false);
    EXPECT_FALSE(model->accountRoute().state().configured);
    EXPECT_EQ(model->accountRoute().state().client, nullptr);
    EXPECT_NE(model->localRoute().state().server, nullptr);  // local pairing keeps working
    EXPECT_EQ(model->accountRoute().state().message.get(), "USB works without an account or internet connection.");
    {
        std::lock_guard lock(logMutex);
        EXPECT_NE(logged.find("account off: Google sign-in needs a configured Firebase project and bundled "
                              "account-config.json."),
                  std::string::npos);
    }
    model->accountRoute().signIn();
    model->accountRoute().signOut();
    model->accountRoute().cancelSignIn();
    EXPECT_FALSE(model->accountRoute().state().busy.get());
    EXPECT_TRUE(server.received().empty());
}

TEST_F(AccountModelTest, NoSavedAccountMeansNoRequestAndNoSentence) {
    start();
    EXPECT_TRUE(model->accountRoute().state().configured);
    settle();
    EXPECT_TRUE(server.received().empty());
    EXPECT_EQ(model->accountRoute().state().message.get(), "USB works without an account or internet connection.");
    EXPECT_FALSE(model->accountRoute().state().restoreRunning);
}

TEST_F(AccountModelTest, ASavedAccountComesBackWithItsRouteAndLeavesWhenRemoved) {
    hostName = "Studio\tMac\n" + std::string(90, 'x');
    start(true, true);
    ASSERT_TRUE(routeUp());
    EXPECT_EQ(model->accountRoute().state().message.get(), "Your Android devices appear here on the same Wi-Fi.");
    EXPECT_EQ(model->accountRoute().state().accountName.get(), std::optional<std::string>("Ada"));
    EXPECT_EQ(model->accountRoute().state().ownFingerprint, macFingerprint());
    // A port of the system's choosing: a person's app, which does not run as root, may listen on none
    // below 1024.
    ASSERT_TRUE(model->accountRoute().state().controlPort);
    EXPECT_GE(*model->accountRoute().state().controlPort, 1024);
    EXPECT_EQ(model->accountRoute().state().ownName, "StudioMac" + std::string(71, 'x'));  // no controls, 80 scalars
    EXPECT_EQ(model->accountRoute().state().deviceNames, (std::map<std::string, std::string>{{phoneFingerprint, "Pixel"}}));
    const auto& rows = model->devices().rows().get();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, phoneFingerprint);
    const Uuid epoch = model->accountRoute().state().epoch;
    EXPECT_TRUE(model->isCurrent(epoch));
    // First registration without a route, then the publication after the server started.
    pump([&] { return model->accountRoute().state().remoteMessage.get() == "Remote Mac is off."; });
    EXPECT_EQ(requests(devicesPath + "/"), 2u);

    // The next pass of the registry refresh no longer finds this Mac.
    {
        std::lock_guard lock(registryMutex);
        listMac = false;
    }
    const auto listings = requests(devicesPath + "?");
    clock.advance(59);
    settle();
    EXPECT_EQ(requests(devicesPath + "?"), listings);
    clock.advance(1);
    ASSERT_TRUE(pump([&] { return model->accountRoute().state().server == nullptr; }));
    EXPECT_EQ(model->accountRoute().state().message.get(), "This Mac was removed from your account. Sign in again.");
    EXPECT_EQ(model->accountRoute().state().accountName.get(), std::nullopt);
    EXPECT_FALSE(model->isCurrent(epoch));
    EXPECT_TRUE(model->devices().rows().get().empty());
    EXPECT_TRUE(store->item);  // the client stays signed in; only the route went
}

TEST_F(AccountModelTest, AFailedRegistryRefreshKeepsTheRouteAndTriesAgain) {
    start(true, true);
    ASSERT_TRUE(routeUp());
    std::atomic<bool> failing{true};
    server.route("GET", devicesPath, [&](const test::ReceivedRequest&) {
        if (failing) return Reply::withStatus(503);
        std::lock_guard lock(registryMutex);
        return json({{"documents", {*macDocument}}});
    });
    clock.advance(60);
    ASSERT_TRUE(pump([&] {
        return model->accountRoute().state().message.get() ==
               "Cannot refresh device access. Connections close if verification is unavailable for three minutes.";
    }));
    EXPECT_NE(model->accountRoute().state().server, nullptr);
    EXPECT_EQ(model->accountRoute().state().deviceNames.size(), 1u);
    failing = false;
    clock.advance(60);
    ASSERT_TRUE(pump([&] { return model->accountRoute().state().message.get() == "Your Android devices appear here on the same Wi-Fi."; }));
    EXPECT_TRUE(model->accountRoute().state().deviceNames.empty());  // the phone left the registry
    EXPECT_NE(model->accountRoute().state().server, nullptr);
}

TEST_F(AccountModelTest, RestoreRetriesServiceTroubleOnItsSchedule) {
    server.routeSequence("POST", "/v1/token",
                         {Reply::withStatus(503), Reply::withStatus(503), Reply::withStatus(503), json(refreshReply())});
    start(true, true);
    const auto tokenRequests = [&] { return requests("/v1/token"); };
    for (const double wait : {2.0, 4.0, 8.0}) {
        ASSERT_TRUE(pump([&] {
            return model->accountRoute().state().message.get() ==
                       "Google account is temporarily unreachable. Retrying; local pairing and USB remain available." &&
                   model->accountRoute().state().restoreWait.isScheduled();
        }));
        const auto before = tokenRequests();
        clock.advance(wait - 0.5);
        settle();
        EXPECT_EQ(tokenRequests(), before) << wait;
        clock.advance(0.5);
        ASSERT_TRUE(pump([&] { return tokenRequests() == before + 1; })) << wait;
    }
    ASSERT_TRUE(routeUp());
    EXPECT_EQ(model->accountRoute().state().message.get(), "Your Android devices appear here on the same Wi-Fi.");
    EXPECT_FALSE(model->accountRoute().state().restoreRunning);
}

TEST_F(AccountModelTest, ARefusedRestoreIsNotRetried) {
    server.route("POST", "/v1/token", Reply::withStatus(401));
    start(true, true);
    ASSERT_TRUE(pump([&] {
        return model->accountRoute().state().message.get() ==
               "Saved Google connection could not resume. Local pairing and USB remain available.";
    }));
    clock.advance(60);
    settle();
    EXPECT_EQ(requests("/v1/token"), 1u);
    EXPECT_FALSE(model->accountRoute().state().restoreRunning);
}

TEST_F(AccountModelTest, SignInThroughTheBrowserThenSignOut) {
    server.route("POST", "/token", [this](const test::ReceivedRequest&) {
        std::lock_guard lock(browserMutex);
        return json({{"id_token", jwt({{"nonce", authorization["nonce"]}})}});
    });
    server.route("POST", "/v1/accounts:signInWithIdp", json(firebaseReply()));
    start();
    model->accountRoute().signIn();
    EXPECT_TRUE(model->accountRoute().state().busy.get());
    EXPECT_EQ(model->accountRoute().state().message.get(), "Finish signing in with Google in your browser.");
    model->accountRoute().signIn();  // busy: nothing
    ASSERT_TRUE(routeUp());
    ASSERT_TRUE(pump([&] { return !model->accountRoute().state().busy.get(); }));
    EXPECT_EQ(model->accountRoute().state().message.get(), "Your Android devices appear here on the same Wi-Fi.");
    ASSERT_TRUE(store->item);
    const std::string own = *model->accountRoute().state().ownFingerprint;

    server.route("DELETE", devicesPath + "/" + own, Reply::withStatus(200));
    model->accountRoute().signOut();
    EXPECT_EQ(model->accountRoute().state().server, nullptr);
    EXPECT_EQ(model->accountRoute().state().accountName.get(), std::nullopt);
    ASSERT_TRUE(pump([&] { return !model->accountRoute().state().busy.get(); }));
    EXPECT_EQ(model->accountRoute().state().message.get(), "Signed out. USB and locally paired devices remain available.");
    EXPECT_EQ(requests(devicesPath + "/" + own), 3u);  // two writes and the removal
    EXPECT_FALSE(store->item);

    // Nothing secret reached the diagnostic log or the system log.
    AppDiagnostics::flush();
    const std::string diagnostics = test::readFile(AppDiagnostics::file());
    std::lock_guard lock(logMutex);
    for (const std::string secret : {"auth-code-7", "fb-refresh-1", "fb-refresh-2", "fb-id-1", "fb-id-2", "desk-secret",
                                     "AIzakkkkkkkk"}) {
        EXPECT_EQ(diagnostics.find(secret), std::string::npos) << secret;
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
}

TEST_F(AccountModelTest, ABrowserThatCannotOpenEndsTheSignIn) {
    browserOpens = false;
    start();
    model->accountRoute().signIn();
    ASSERT_TRUE(pump([&] { return !model->accountRoute().state().busy.get(); }));
    EXPECT_EQ(model->accountRoute().state().message.get(), "The account service could not be reached.");
    EXPECT_EQ(model->accountRoute().state().server, nullptr);
}

TEST_F(AccountModelTest, SignOutWhileActivationWaitsForTheRegistryLeavesNoServer) {
    Gate gate;
    server.route("GET", devicesPath, [&](const test::ReceivedRequest&) {
        gate.pass();
        return json({{"documents", Json::array()}});
    });
    start(true, true);
    ASSERT_TRUE(pump([&] { return gate.arrived() >= 1; }));
    model->accountRoute().signOut();
    gate.release();
    ASSERT_TRUE(pump([&] { return !model->accountRoute().state().busy.get(); }));
    settle();
    EXPECT_EQ(model->accountRoute().state().server, nullptr);
    EXPECT_EQ(model->accountRoute().state().message.get(), "Signed out. USB and locally paired devices remain available.");
}

TEST_F(AccountModelTest, APublicationThatFinishesAfterSignOutWritesNoSentence) {
    Gate gate;
    holdPublication = &gate;
    start(true, true);
    ASSERT_TRUE(pump([&] { return gate.arrived() >= 1; }));
    const std::string before = model->accountRoute().state().remoteMessage.get();
    model->accountRoute().signOut();
    gate.release();
    ASSERT_TRUE(pump([&] { return !model->accountRoute().state().busy.get(); }));
    settle();
    EXPECT_EQ(model->accountRoute().state().message.get(), "Signed out. USB and locally paired devices remain available.");
    EXPECT_EQ(model->accountRoute().state().remoteMessage.get(), before);
    EXPECT_NE(before, "Remote Mac is off.");
}

}  // namespace account_activation_test
}  // namespace tandril
