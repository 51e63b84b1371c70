#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/account/AccountError.h"
#include "app/account/AccountPolicy.h"
#include "platform/common/Bytes.h"

namespace tandril {
namespace account_policy_test {

using Kind = AccountError::Kind;

std::optional<Kind> failure(std::string_view target, std::string_view state) {
    try {
        AccountPolicy::callbackCode(target, state);
        return std::nullopt;
    } catch (const AccountError& error) {
        return error.kind();
    }
}

std::string jwt(const std::string& payload) {
    return "eyJhbGciOiJSUzI1NiJ9." + AccountPolicy::base64URL(asBytes(payload)) + ".c2ln";
}

TEST(AccountPolicy, RandomValuesAreBase64UrlOf32Bytes) {
    const auto a = AccountPolicy::random();
    const auto b = AccountPolicy::random();
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    const Bytes bytes{0xfb, 0xff, 0xfe};
    EXPECT_EQ(AccountPolicy::base64URL(bytes), "-__-");
}

TEST(AccountPolicy, FormSortsNamesAndEncodesReservedCharacters) {
    EXPECT_EQ(AccountPolicy::form({{"b", "x y"}, {"a", "http://h/p?q=1"}, {"c", "~-._+"}}),
              "a=http%3A%2F%2Fh%2Fp%3Fq%3D1&b=x%20y&c=~-._%2B");
    EXPECT_EQ(AccountPolicy::form({}), "");
    EXPECT_EQ(AccountPolicy::form({{"n", "\xC3\xA9"}}), "n=%C3%A9");
}

TEST(AccountPolicy, CallbackCodeChecksStateFirstThenErrorThenCode) {
    EXPECT_EQ(AccountPolicy::callbackCode("/oauth/callback?state=S&code=abc", "S"), "abc");
    EXPECT_EQ(AccountPolicy::callbackCode("/oauth/callback?code=abc&state=S", "S"), "abc");
    EXPECT_EQ(AccountPolicy::callbackCode("/oauth/callback?code=a%2Fb%20c&state=S", "S"), "a/b c");
    EXPECT_EQ(AccountPolicy::callbackCode("/oauth/callback?code=a+b&state=S", "S"), "a+b");  // no plus-as-space

    const struct {
        const char* target;
        Kind kind;
    } cases[] = {
        {"/oauth/callback?state=T&code=abc", Kind::unauthorized},
        {"/oauth/callback?code=abc", Kind::unauthorized},
        {"/oauth/callback?state=S&state=S&code=abc", Kind::unauthorized},
        {"/oauth/callback?state&code=abc", Kind::unauthorized},
        {"/oauth/callbackx?state=S&code=abc", Kind::unauthorized},
        {"/oauth/callback/x?state=S&code=abc", Kind::unauthorized},
        {"/other?state=S&code=abc", Kind::unauthorized},
        {"/oauth/callback?state=S&code=abc#frag", Kind::unauthorized},
        {"/oauth/callback?state=S&code=a%zz", Kind::unauthorized},
        // Escapes that decode to bytes no UTF-8 text holds refuse the callback, in any item.
        {"/oauth/callback?state=S&code=%FF", Kind::unauthorized},
        {"/oauth/callback?state=S&code=abc&extra=%C3", Kind::unauthorized},
        {"/oauth/callback?state=S&code=a b", Kind::unauthorized},
        {"/oauth/callback?state=S&error=access_denied&code=abc", Kind::cancelled},
        {"/oauth/callback?error&state=S", Kind::cancelled},
        {"/oauth/callback?state=S", Kind::malformed},
        {"/oauth/callback?state=S&code=", Kind::malformed},
        {"/oauth/callback?state=S&code", Kind::malformed},
        {"/oauth/callback?state=S&code=a&code=b", Kind::malformed},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.target, "S"), c.kind) << c.target;

    const std::string longCode(4096, 'c');
    EXPECT_EQ(AccountPolicy::callbackCode("/oauth/callback?state=S&code=" + longCode, "S"), longCode);
    EXPECT_EQ(failure("/oauth/callback?state=S&code=" + longCode + "c", "S"), Kind::malformed);
}

TEST(AccountPolicy, NonceMatchesReadsOnlyThePayloadsNonce) {
    EXPECT_TRUE(AccountPolicy::nonceMatches(jwt(R"({"nonce":"n1","sub":"x"})"), "n1"));
    EXPECT_FALSE(AccountPolicy::nonceMatches(jwt(R"({"nonce":"n2"})"), "n1"));
    EXPECT_FALSE(AccountPolicy::nonceMatches(jwt(R"({"nonce":1})"), "1"));
    EXPECT_FALSE(AccountPolicy::nonceMatches(jwt(R"(["n1"])"), "n1"));
    EXPECT_FALSE(AccountPolicy::nonceMatches(jwt("not json"), "n1"));
    EXPECT_FALSE(AccountPolicy::nonceMatches("a..b", "n1"));
    EXPECT_FALSE(AccountPolicy::nonceMatches("a.b.c.d", "n1"));
    EXPECT_FALSE(AccountPolicy::nonceMatches("a.abcde.c", "n1"));  // a remainder of one never decodes
    EXPECT_FALSE(AccountPolicy::nonceMatches(jwt(R"({"nonce":")" + std::string(33000, 'n') + "\"}"),
                                             std::string(33000, 'n')));
}

TEST(AccountPolicy, UserIdentifiers) {
    EXPECT_TRUE(AccountPolicy::validUID(std::string(128, 'a')));
    EXPECT_TRUE(AccountPolicy::validUID("Ab_9-z"));
    for (const auto* uid : {"", "a.b", "a\n", "a b", "\xC3\xA9"}) EXPECT_FALSE(AccountPolicy::validUID(uid)) << uid;
    EXPECT_FALSE(AccountPolicy::validUID(std::string(129, 'a')));
}

TEST(AccountPolicy, NetBirdHostsLieIn100_64Over10) {
    for (const auto* host : {"100.64.0.0", "100.127.255.255", "100.100.7.1"})
        EXPECT_TRUE(AccountPolicy::validNetBirdHost(host)) << host;
    for (const auto* host : {"100.63.255.255", "100.128.0.0", "100.064.0.1", "100.64.0.1.", "100.64.0", "100.64.0.256",
                             "100.64.+1.1", " 100.64.0.1", "100.64..1", "101.64.0.1"})
        EXPECT_FALSE(AccountPolicy::validNetBirdHost(host)) << host;
}

}  // namespace account_policy_test
}  // namespace tandril
