// Two phones linked at once over different routes, one over the local network and one over the
// account route (against the tests' own HTTPS account service): a route that goes down takes its
// own phone's link and leaves the other route's phone linked.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/account/AccountTestSupport.h"
#include "app/account/AccountHTTPTransport.h"
#include "app/account/AccountRecords.h"
#include "app/model/ModelFixture.h"
#include "platform/crypto/Crypto.h"
#include "platform/http/HttpTransport.h"

namespace tandril::model_test {
namespace {

using account_test::collectionPath;
using account_test::devicesPath;

struct TwoRoutes : ModelFixture {
    test::TestAuthority authority;
    test::HttpsServer service{authority};
    test::TempFolder resources{"two-routes"};
    std::shared_ptr<account_test::MemoryCredentialStore> credentials =
        std::make_shared<account_test::MemoryCredentialStore>();
    std::string accountNamespace = Uuid::random().upper();
    std::mutex registryMutex;
    std::optional<Json> macDocument;

    test::DeviceIdentity wifiPhone = trust("Phone");
    test::DeviceIdentity accountPhone;  // known to the account's registry only
    std::optional<test::DeviceControlChannel> wifiChannel;
    std::optional<test::DeviceControlChannel> accountChannel;

    TwoRoutes() {
        const auto macKey = ProtectedConnectionStore(accountNamespace, std::string("uid-1")).identity();
        const std::string macFingerprint = toHex(crypto::sha256(macKey.publicKey().x963Representation()));
        const auto phone = AccountDevice::make(accountPhone.publicKey(), "Tablet", "android");
        const Json phoneDocument{{"name", std::string(collectionPath) + "/" + phone.fingerprint},
                                 {"fields", phone.firestoreFields()}};
        service.route("POST", "/v1/token", account_test::json(account_test::refreshReply()));
        service.route("PATCH", devicesPath + "/" + macFingerprint, [this](const test::ReceivedRequest& request) {
            Json document{{"name", request.path.substr(4)}, {"fields", Json::parse(request.body)["fields"]}};
            std::lock_guard lock(registryMutex);
            macDocument = document;
            return account_test::json(document);
        });
        service.route("GET", devicesPath, [this, phoneDocument](const test::ReceivedRequest&) {
            std::lock_guard lock(registryMutex);
            Json documents = Json::array({phoneDocument});
            if (macDocument) documents.push_back(*macDocument);
            return account_test::json({{"documents", documents}});
        });

        std::ofstream(resources / "account-config.json") << Json::parse(account_test::config().json()).dump();
        credentials->write({{"uid-1", "Owner"}, "fb-refresh-1", "tandril-test"});
        account.resources = resources.path();
        account.store = credentials;
        account.transport =
            std::make_shared<AccountCurlTransport>(http::makeCurlTransport({authority.caFile(), "Tandril"}));
        account.endpoints = AccountEndpoints::all(service.url(""));
        account.hostName = [] { return std::string("Desk"); };
        account.openIdentityStore = [this](const std::string& uid) {
            return std::make_shared<ProtectedConnectionStore>(accountNamespace, uid);
        };
        account.netBirdHost = [] { return std::optional<std::string>(); };
        account.advertise = false;
    }

    ~TwoRoutes() override {
        stopModel();
        ProtectedConnectionStore(accountNamespace, std::string("uid-1")).cleanupCreatedTestStorage();
    }

    // The model up with its saved account restored, then each phone linked over its route.
    void linkBoth() {
        start();
        model->accountRoute().startAccount();
        ASSERT_TRUE(main.runUntil([&] { return model->accountRoute().state().server && row(accountPhone.fingerprint()); },
                                  30));
        wifiChannel = link(wifiPhone);
        ASSERT_TRUE(wifiChannel);
        const auto accountPort = *model->accountRoute().state().controlPort;
        auto attempt = onPhone([&] { return test::linkDevice(accountPort, accountPhone, std::nullopt, 15); });
        ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
        accountChannel = std::move(attempt.channel);
        ASSERT_TRUE(main.runUntil([&] { return linked(accountPhone); }, 15));
        ASSERT_TRUE(linked(wifiPhone));
        EXPECT_NE(log().find("up device=" + accountPhone.fingerprint().substr(0, 8) + " route=account"), std::string::npos);
    }

    bool linked(const test::DeviceIdentity& phone) const {
        return model->controlChannels().state().current.count(phone.fingerprint()) > 0;
    }

    // The phone's link still carries the model's answers.
    bool answers(test::DeviceControlChannel& channel) {
        return channel.send({{"type", "mode-resume-capabilities"}}) && next(channel).has_value();
    }
};

TEST_F(TwoRoutes, SigningOutOfTheAccountLeavesThePhoneOnTheLocalNetworkLinked) {
    linkBoth();
    model->accountRoute().signOut();
    ASSERT_TRUE(main.runUntil([&] { return !model->accountRoute().state().busy.get(); }, 30));

    EXPECT_FALSE(linked(accountPhone));
    EXPECT_EQ(row(accountPhone.fingerprint()), nullptr) << "an account phone leaves with the account";
    EXPECT_TRUE(onPhone([&] { return accountChannel->closedByMac(10); }));

    ASSERT_TRUE(linked(wifiPhone));
    ASSERT_TRUE(row(wifiPhone.fingerprint()));
    EXPECT_TRUE(row(wifiPhone.fingerprint())->available);
    EXPECT_TRUE(answers(*wifiChannel));
}

TEST_F(TwoRoutes, TheLocalRouteGoingDownLeavesThePhoneOnTheAccountRouteLinked) {
    linkBoth();
    model->localRoute().shutdownLocal();
    main.drain();

    EXPECT_FALSE(linked(wifiPhone));
    ASSERT_TRUE(row(wifiPhone.fingerprint()));
    EXPECT_FALSE(row(wifiPhone.fingerprint())->available);
    EXPECT_TRUE(onPhone([&] { return wifiChannel->closedByMac(10); }));

    ASSERT_TRUE(linked(accountPhone));
    ASSERT_TRUE(row(accountPhone.fingerprint()));
    EXPECT_TRUE(row(accountPhone.fingerprint())->available);
    EXPECT_TRUE(answers(*accountChannel));
}

}  // namespace
}  // namespace tandril::model_test
