#include "control-link/DeviceIdentityLink.h"

#include <gtest/gtest.h>

#include "control-link/IdentityWire.h"
#include "secure-frame/LinkLabels.h"

namespace tandril {
namespace {

using nlohmann::json;

struct LinkFixture {
    crypto::P256SigningKey account = crypto::P256SigningKey::generate();
    crypto::P256SigningKey local = crypto::P256SigningKey::generate();
    Bytes accountPoint = account.publicKey().x963Representation();
    Bytes localPoint = local.publicKey().x963Representation();
    std::string accountFp = IdentityWire::fingerprint(accountPoint);
    std::string localFp = IdentityWire::fingerprint(localPoint);

    json message() const {
        Bytes statement = IdentityWire::label(LinkLabels::identityDeviceLink);
        statement.insert(statement.end(), accountPoint.begin(), accountPoint.end());
        statement.insert(statement.end(), localPoint.begin(), localPoint.end());
        return {{"type", "device-identity-link"},
                {"version", 2},
                {"accountPoint", toBase64(accountPoint)},
                {"localPoint", toBase64(localPoint)},
                {"accountSignature", toBase64(account.signature(statement))},
                {"localSignature", toBase64(local.signature(statement))}};
    }
    std::optional<DeviceIdentityLink::Linked> verify(const json& m, const std::string& channel) const {
        return DeviceIdentityLink::verify(m, channel, {accountFp}, {localFp});
    }
};

TEST(DeviceIdentityLink, VerifiesALinkFromEitherProvenIdentity) {
    LinkFixture f;
    const auto linked = f.verify(f.message(), f.localFp);
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->local, f.localFp);
    EXPECT_EQ(linked->account, f.accountFp);
    EXPECT_TRUE(f.verify(f.message(), f.accountFp));
    EXPECT_FALSE(f.verify(f.message(), std::string(64, 'e')));  // a third channel
    EXPECT_FALSE(DeviceIdentityLink::verify(f.message(), f.localFp, {}, {f.localFp}));
    EXPECT_FALSE(DeviceIdentityLink::verify(f.message(), f.localFp, {f.accountFp}, {}));
}

TEST(DeviceIdentityLink, RefusesEveryDefect) {
    LinkFixture f;
    const auto good = f.message();
    std::vector<std::pair<std::string, json>> cases;
    auto with = [&](const std::string& what, auto change) {
        json m = good;
        change(m);
        cases.emplace_back(what, m);
    };
    with("seventh member", [](json& m) { m["extra"] = 1; });
    with("version true", [](json& m) { m["version"] = true; });
    with("version text", [](json& m) { m["version"] = "2"; });
    with("version 1", [](json& m) { m["version"] = 1; });
    with("unpadded point", [](json& m) {
        auto text = m["localPoint"].get<std::string>();
        text.pop_back();
        m["localPoint"] = text;
    });
    with("line break", [](json& m) {
        auto text = m["accountPoint"].get<std::string>();
        text.insert(40, 1, '\n');
        text.pop_back();
        m["accountPoint"] = text;
    });
    with("swapped signatures", [](json& m) { std::swap(m["accountSignature"], m["localSignature"]); });
    with("wrong type", [](json& m) { m["type"] = "device-identity-link-request"; });
    with("signature as number", [](json& m) { m["localSignature"] = 5; });
    with("long signature", [](json& m) { m["localSignature"] = std::string(100, 'A'); });
    for (const auto& [what, message] : cases) EXPECT_FALSE(f.verify(message, f.localFp)) << what;
}

TEST(DeviceIdentityLink, MayRequestOnlyWhenUseful) {
    EXPECT_TRUE(DeviceIdentityLink::mayRequest(true, true, false, false, true, true));
    EXPECT_TRUE(DeviceIdentityLink::mayRequest(true, false, true, false, true, true));
    EXPECT_FALSE(DeviceIdentityLink::mayRequest(true, true, false, true, true, true));
    EXPECT_FALSE(DeviceIdentityLink::mayRequest(true, true, false, false, false, true));
    EXPECT_FALSE(DeviceIdentityLink::mayRequest(true, true, false, false, true, false));
    EXPECT_FALSE(DeviceIdentityLink::mayRequest(true, false, false, false, true, true));
    EXPECT_FALSE(DeviceIdentityLink::mayRequest(false, true, true, false, true, true));
    EXPECT_EQ(DeviceIdentityLink::request(), (json{{"type", "device-identity-link-request"}, {"version", 1}}));
}

}  // namespace
}  // namespace tandril
