#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <optional>
#include <string>

#include "app/account/AccountConfiguration.h"
#include "app/account/AccountCredentialStore.h"
#include "app/account/AccountError.h"
#include "app/account/AccountRecords.h"
#include "platform/common/Identifiers.h"
#include "platform/crypto/Crypto.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "support/TempHome.h"
#include "trusted-store/AppKeychain.h"

#include "AccountTestSupport.h"

namespace tandril {
namespace account_records_test {

using account_test::failure;
using account_test::Json;
using account_test::Kind;

Json validConfig() {
    return {{"firebaseApiKey", "AIza" + std::string(35, 'k')},
            {"firebaseProjectId", "tandril-test"},
            {"googleDesktopClientId", "1234-desk.apps.googleusercontent.com"},
            {"googleDesktopClientSecret", "GOCSPX-secret"},
            {"googleWebClientId", "1234-web_1.apps.googleusercontent.com"}};
}

std::optional<Kind> configFailure(const Json& object) {
    const std::string text = object.dump();
    return failure([&] { AccountConfiguration::load(asBytes(text)); });
}

TEST(AccountConfiguration, LoadsAValidResourceAndIgnoresExtraKeys) {
    auto object = validConfig();
    object["comment"] = "ignored";
    const std::string text = object.dump();
    const auto config = AccountConfiguration::load(asBytes(text));
    EXPECT_EQ(config.firebaseProjectId, "tandril-test");
    EXPECT_EQ(config.googleDesktopClientSecret, "GOCSPX-secret");
}

TEST(AccountConfiguration, SizeLimitComesBeforeParsing) {
    std::string text = validConfig().dump();
    text.insert(text.size() - 1, std::string(16384 - text.size(), ' '));
    ASSERT_EQ(text.size(), 16384u);
    EXPECT_NO_THROW(AccountConfiguration::load(asBytes(text)));
    text.insert(text.size() - 1, " ");
    EXPECT_EQ(failure([&] { AccountConfiguration::load(asBytes(text)); }), Kind::setupRequired);
}

TEST(AccountConfiguration, EveryRefusedValueIsSetupRequired) {
    const struct {
        const char* key;
        Json value;
    } cases[] = {
        {"googleWebClientId", nullptr},  // removed below
        {"firebaseApiKey", "AIza" + std::string(35, 'k') + " "},
        {"firebaseApiKey", "AIza" + std::string(34, 'k')},
        {"firebaseApiKey", "AIzb" + std::string(35, 'k')},
        {"firebaseApiKey", 42},
        {"googleDesktopClientSecret", "REPLACE_ME_later"},
        {"googleDesktopClientSecret", "line\nbreak"},
        {"googleDesktopClientSecret", "no\u00A0break"},
        {"googleDesktopClientSecret", ""},
        {"googleDesktopClientSecret", std::string(513, 's')},
        {"firebaseProjectId", "abcde"},
        {"firebaseProjectId", std::string("a") + std::string(30, 'b')},
        {"firebaseProjectId", "tandril-"},
        {"firebaseProjectId", "1andril"},
        {"firebaseProjectId", "Tandril"},
        {"googleDesktopClientId", "-desk.apps.googleusercontent.com"},
        {"googleDesktopClientId", "1234-.apps.googleusercontent.com"},
        {"googleDesktopClientId", "1234-desk.apps.example.com"},
        {"googleWebClientId", "12a4-web.apps.googleusercontent.com"},
    };
    for (const auto& c : cases) {
        auto object = validConfig();
        if (c.value.is_null()) object.erase(c.key);
        else object[c.key] = c.value;
        EXPECT_EQ(configFailure(object), Kind::setupRequired) << c.key << " " << c.value.dump();
    }
    auto object = validConfig();
    object["googleDesktopClientSecret"] = "replace-is-fine-in-lower-case";
    EXPECT_EQ(configFailure(object), std::nullopt);
    object["firebaseProjectId"] = "abcdef";
    EXPECT_EQ(configFailure(object), std::nullopt);
    object["firebaseProjectId"] = "a" + std::string(29, '0');
    EXPECT_EQ(configFailure(object), std::nullopt);
    EXPECT_EQ(failure([] { AccountConfiguration::load(asBytes(std::string("[1]"))); }), Kind::setupRequired);
    EXPECT_EQ(failure([] { AccountConfiguration::load(asBytes(std::string("{"))); }), Kind::setupRequired);
}

TEST(AccountConfiguration, ResourceFolder) {
    test::TempFolder folder;
    EXPECT_EQ(failure([&] { AccountConfiguration::load(folder.path()); }), Kind::setupRequired);
    std::ofstream(folder / "account-config.json") << validConfig().dump();
    EXPECT_EQ(AccountConfiguration::load(folder.path()).firebaseProjectId, "tandril-test");

    // Something that is there but is not a readable file is a reading error, not an absent
    // configuration; a pipe is refused without waiting for a writer.
    test::TempFolder folderInstead;
    std::filesystem::create_directory(folderInstead / "account-config.json");
    test::TempFolder pipeInstead;
    ASSERT_EQ(::mkfifo((pipeInstead / "account-config.json").c_str(), 0600), 0);
    for (const auto* place : {&folderInstead, &pipeInstead}) {
        try {
            AccountConfiguration::load(place->path());
            ADD_FAILURE() << "loaded";
        } catch (const std::filesystem::filesystem_error& error) {
            EXPECT_EQ(error.path1(), place->path() / "account-config.json");
        } catch (...) {
            ADD_FAILURE() << "not a reading error";
        }
    }
}

Bytes freshKey() { return crypto::P256SigningKey::generate().publicKey().x963Representation(); }

TEST(AccountDevice, CreationRefusesEveryBadField) {
    const Bytes key = freshKey();
    const auto device = AccountDevice::make(key, "Pixel", "android");
    EXPECT_EQ(device.fingerprint, toHex(crypto::sha256(key)));
    EXPECT_EQ(device.firestoreFields().size(), 4u);

    Bytes compressed = key;
    compressed[0] = 0x02;
    Bytes offCurve = key;
    offCurve[64] ^= 0x01;
    std::string emoji;
    for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_NO_THROW(AccountDevice::make(key, emoji, "mac"));

    const struct {
        Bytes key;
        std::string name;
        std::string platform;
        std::optional<std::string> fingerprint;
        std::optional<std::string> host;
        std::optional<std::int64_t> port;
        bool remote;
    } refused[] = {
        {compressed, "n", "mac", {}, {}, {}, false},
        {offCurve, "n", "mac", {}, {}, {}, false},
        {Bytes(key.begin(), key.end() - 1), "n", "mac", {}, {}, {}, false},
        {key, emoji + "\xF0\x9F\x98\x80", "mac", {}, {}, {}, false},
        {key, "   ", "mac", {}, {}, {}, false},
        {key, "a\tb", "mac", {}, {}, {}, false},
        {key, "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", "mac", {}, {}, {}, false},  // joined with ZWJ
        {key, "n", "Mac", {}, {}, {}, false},
        {key, "n", "mac", std::string(64, 'A'), {}, {}, false},
        {key, "n", "mac", {}, std::string("10.0.0.1"), {}, false},
        {key, "n", "mac", {}, {}, 1023, false},
        {key, "n", "mac", {}, {}, 65536, false},
        {key, "n", "mac", {}, {}, 5000, true},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(failure([&] { AccountDevice::make(c.key, c.name, c.platform, c.fingerprint, c.host, c.port, c.remote); }),
                  Kind::malformed)
            << c.name;
    }
    const auto upper = [&] {
        std::string fp = device.fingerprint;
        for (auto& c : fp) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return fp;
    }();
    EXPECT_EQ(failure([&] { AccountDevice::make(key, "n", "mac", upper); }), Kind::malformed);

    const auto remoteOff = AccountDevice::make(key, "n", "mac", std::nullopt, std::string("100.64.1.2"), 65535, false);
    EXPECT_EQ(remoteOff.firestoreFields()["remoteEnabled"], (Json{{"booleanValue", false}}));
    EXPECT_EQ(remoteOff.firestoreFields()["controlPort"], (Json{{"integerValue", "65535"}}));
}

TEST(AccountDevice, ParseReadsOnlyTheCanonicalDocument) {
    const std::string collection = "projects/p/databases/(default)/documents/accounts/u/devices";
    const auto device = AccountDevice::make(freshKey(), "Pixel", "android", std::nullopt, std::string("100.64.0.9"),
                                            50278, true);
    const Json document{{"name", collection + "/" + device.fingerprint}, {"fields", device.firestoreFields()},
                        {"createTime", "ignored"}};
    EXPECT_EQ(AccountDevice::parse(document, collection), device);

    const auto changed = [&](const std::function<void(Json&)>& change) {
        Json copy = document;
        change(copy);
        return failure([&] { AccountDevice::parse(copy, collection); });
    };
    std::string unpadded = toBase64(device.publicKey);
    while (unpadded.back() == '=') unpadded.pop_back();
    std::string urlSafe = toBase64(device.publicKey);
    for (auto& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;

    EXPECT_EQ(changed([&](Json& d) { d["name"] = collection + "/" + std::string(64, 'a'); }), Kind::malformed);
    EXPECT_EQ(changed([](Json& d) { d["fields"]["extra"] = {{"stringValue", "x"}}; }), Kind::malformed);
    EXPECT_EQ(changed([](Json& d) { d["fields"].erase("platform"); }), Kind::malformed);
    EXPECT_EQ(changed([&](Json& d) { d["fields"]["publicKey"]["stringValue"] = unpadded; }), Kind::malformed);
    if (urlSafe != toBase64(device.publicKey)) {
        EXPECT_EQ(changed([&](Json& d) { d["fields"]["publicKey"]["stringValue"] = urlSafe; }), Kind::malformed);
    }
    EXPECT_EQ(changed([](Json& d) { d["fields"]["controlPort"]["integerValue"] = "050278"; }), Kind::malformed);
    EXPECT_EQ(changed([](Json& d) { d["fields"]["controlPort"]["integerValue"] = "+50278"; }), Kind::malformed);
    EXPECT_EQ(changed([](Json& d) { d["fields"]["controlPort"]["integerValue"] = 50278; }), Kind::malformed);
    EXPECT_EQ(changed([](Json& d) { d["fields"]["remoteEnabled"]["booleanValue"] = 1; }), Kind::malformed);
    EXPECT_EQ(changed([](Json& d) { d["fields"]["name"] = "Pixel"; }), Kind::malformed);
    EXPECT_EQ(changed([](Json& d) { d["fields"] = Json::array(); }), Kind::malformed);
}

TEST(AccountRestoreRetry, RetriesOnlyServiceTroubleWithBackOff) {
    const auto unavailable = AccountError::service(503);
    EXPECT_EQ(AccountRestoreRetry::delay(0, AccountError::transport()), std::nullopt);
    EXPECT_EQ(AccountRestoreRetry::delay(1, unavailable), 2.0);
    EXPECT_EQ(AccountRestoreRetry::delay(4, AccountError::service(429)), 16.0);
    EXPECT_EQ(AccountRestoreRetry::delay(5, AccountError::transport()), 30.0);
    EXPECT_EQ(AccountRestoreRetry::delay(7, unavailable), 30.0);
    EXPECT_EQ(AccountRestoreRetry::delay(1, AccountError::service(404)), std::nullopt);
    EXPECT_EQ(AccountRestoreRetry::delay(1, AccountError::unauthorized()), std::nullopt);
    EXPECT_EQ(AccountRestoreRetry::delay(1, std::runtime_error("other")), std::nullopt);
    EXPECT_EQ(std::string(AccountError::service(503).what()),
              "The account service could not complete the request (HTTP 503).");
}

struct CredentialStoreTest : ::testing::Test {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<MemoryDefaultsStore>());
    CredentialStoreTest() { AppKeychain::useStoresForTesting(keychain, keychain); }
    ~CredentialStoreTest() override { AppKeychain::useStoresForTesting(nullptr, nullptr); }
    const AccountCredential credential{{"uid-1", "Ada"}, "refresh-1", "tandril-test"};
};

TEST_F(CredentialStoreTest, ReadWriteClear) {
    KeychainAccountCredentialStore store(defaults);
    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_NO_THROW(store.clear());
    store.write(credential);
    auto second = credential;
    second.refreshToken = "refresh-2";
    store.write(second);
    const auto read = store.read();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->refreshToken, "refresh-2");
    EXPECT_EQ(read->user, credential.user);
    store.clear();
    store.clear();
    EXPECT_EQ(store.read(), std::nullopt);
}

TEST_F(CredentialStoreTest, RefusesOversizedOrUndecodableItemsAndKeepsThem) {
    KeychainAccountCredentialStore store(defaults);
    const std::string service = store.service();
    EXPECT_EQ(service, "dev.tandril.corvane.account.v1");
    const std::string big = credential.encode() + std::string(32769 - credential.encode().size(), ' ');
    ASSERT_EQ(AppKeychain::write({service, "firebase-refresh", false, std::nullopt}, asBytes(big)).status, 0);
    EXPECT_EQ(failure([&] { store.read(); }), Kind::malformed);
    const std::string partial = R"({"user":{"uid":"u"},"refreshToken":"r","projectId":"p"})";
    ASSERT_EQ(AppKeychain::write({service, "firebase-refresh", false, std::nullopt}, asBytes(partial)).status, 0);
    EXPECT_EQ(failure([&] { store.read(); }), Kind::malformed);
    EXPECT_TRUE(AppKeychain::read({service, "firebase-refresh", false, std::nullopt}).data);  // left in place

    keychain->setFailure(KeychainStatus::interactionNotAllowed);
    try {
        store.read();
        FAIL();
    } catch (const AccountError& error) {
        EXPECT_EQ(error, AccountError::storage(-25308));
    }
    keychain->setFailure(std::nullopt);
}

TEST_F(CredentialStoreTest, StorageProfileKeepsASeparateItem) {
    KeychainAccountCredentialStore store(defaults);
    store.write(credential);
    defaults->set("pellion.storageProfile", "work-2");
    EXPECT_EQ(store.service(), "dev.tandril.corvane.account.v1.profile.work-2");
    EXPECT_EQ(store.read(), std::nullopt);
    auto other = credential;
    other.user.uid = "uid-2";
    store.write(other);
    EXPECT_EQ(store.read()->user.uid, "uid-2");
    defaults->set("pellion.storageProfile", "bad profile");
    EXPECT_EQ(store.read()->user.uid, "uid-1");
}

// The account's item in the app follows the profile of the app's own settings file, and a settings
// file that cannot be read keeps the item last used: the person stays signed in.
TEST_F(CredentialStoreTest, ASettingsFileThatCannotBeReadKeepsTheItemInUse) {
    const test::TempHome home;
    const auto settings = FileDefaultsStore().fileFor(identifiers::appIdentifier());
    std::filesystem::create_directories(settings.parent_path());
    std::ofstream(settings) << R"({"pellion.storageProfile": "work-2"})";
    KeychainAccountCredentialStore store;
    store.write(credential);
    EXPECT_EQ(store.service(), "dev.tandril.corvane.account.v1.profile.work-2");
    std::ofstream(settings, std::ios::trunc) << "{ garbage";
    EXPECT_EQ(store.service(), "dev.tandril.corvane.account.v1.profile.work-2");
    ASSERT_TRUE(store.read());
    EXPECT_EQ(store.read()->user.uid, "uid-1");
}

}  // namespace account_records_test
}  // namespace tandril
