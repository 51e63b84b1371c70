#pragma once
// The General page's sources as the benchmarks show them: a signed-in account and open at login
// switched on, with the build's version.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/settings/GeneralPane.h"
#include "app/settings/LoginItemSwitch.h"
#include "app/settings/SettingsAccount.h"

namespace tandril::test {

struct SignedInAtLogin final : SettingsAccount, LoginItemSwitch {
    std::optional<std::string> name() const override { return std::string("someone@example.org"); }
    bool busy() const override { return false; }
    bool configured() const override { return true; }
    void signIn() override {}
    void cancelSignIn() override {}
    void signOut() override {}
    GeneralLoginRow row() const override { return {"Starts when you log in.", false, true, "Open Login Items"}; }
    void set(bool) override {}
    void refresh() override {}
    void openLoginItems() override {}
};

inline GeneralPageSource signedInGeneralPage() {
    const auto facts = std::make_shared<SignedInAtLogin>();
    GeneralPageSource source;
    source.account = facts;
    source.login = facts;
    source.bundleInfo = [] { return nlohmann::json{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"}}; };
    return source;
}

}  // namespace tandril::test
