#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "trusted-store/AppKeychain.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "support/TempHome.h"

namespace tandril::testing {

// A keychain over the owner-only file store that can be made to fail.
class SwitchableKeychain final : public Keychain {
public:
    explicit SwitchableKeychain(std::filesystem::path folder) : inner_(std::move(folder)) {}
    KeychainStatus add(const std::string& s, const std::string& a, ByteView d) override { return failure_ ? *failure_ : inner_.add(s, a, d); }
    KeychainStatus update(const std::string& s, const std::string& a, ByteView d) override {
        return failure_ ? *failure_ : inner_.update(s, a, d);
    }
    KeychainStatus copy(const std::string& s, const std::string& a, Bytes& out) override { return failure_ ? *failure_ : inner_.copy(s, a, out); }
    KeychainStatus remove(const std::string& s, const std::string& a) override { return failure_ ? *failure_ : inner_.remove(s, a); }
    KeychainStatus holdsItems() override { return inner_.holdsItems(); }
    std::string location(const std::string& s) const override { return inner_.location(s); }
    void setFailure(std::optional<KeychainStatus> status) { failure_ = status; }

private:
    FileKeychain inner_;
    std::optional<KeychainStatus> failure_;
};

// A temporary HOME with XDG folders, and the app's two keychains as owner-only files inside it.
class PairingTestHome {
public:
    PairingTestHome() : home_("tandril-pairing") { reopenKeychains(); }
    ~PairingTestHome() { AppKeychain::useStoresForTesting(nullptr, nullptr); }
    PairingTestHome(const PairingTestHome&) = delete;
    PairingTestHome& operator=(const PairingTestHome&) = delete;

    // New store objects over the same files, as after a restart.
    void reopenKeychains() {
        protectedKeychain = std::make_shared<SwitchableKeychain>(root() / "keychain");
        fileKeychain = std::make_shared<SwitchableKeychain>(root() / "keychain-file");
        AppKeychain::useStoresForTesting(protectedKeychain, fileKeychain, root() / "keychain-store");
    }
    std::shared_ptr<UserDefaults> defaults(const std::string& domain = "test.pairing") const {
        return std::make_shared<UserDefaults>(domain, std::make_shared<FileDefaultsStore>(home_.config()));
    }
    const std::filesystem::path& root() const { return home_.root(); }

    std::shared_ptr<SwitchableKeychain> protectedKeychain;
    std::shared_ptr<SwitchableKeychain> fileKeychain;

private:
    test::TempHome home_;
};

inline std::string fingerprintOf(char digit) { return std::string(64, digit); }

}  // namespace tandril::testing
