#pragma once
// The phones as a test sets them for the cable's rules: no pairing controller, no allowed phone and
// no record, no phone holding a device key or speaking the base link, and no model code unless set.
// Header only.
#include <map>

#include "app/cable/CablePhones.h"

namespace tandril::test {

struct FakeCablePhones final : CablePhones {
    std::shared_ptr<LocalPairingController> controller;
    std::set<std::string> allowedIDs;
    std::map<std::string, TrustedConnectionPeer> records;
    bool keyed = false;
    std::set<std::string> speakers;
    std::optional<std::string> code;

    std::shared_ptr<LocalPairingController> pairing() const override { return controller; }
    std::set<std::string> allowed() const override { return allowedIDs; }
    std::optional<TrustedConnectionPeer> peer(const std::string& fingerprint) const override {
        const auto found = records.find(fingerprint);
        if (found == records.end()) return std::nullopt;
        return found->second;
    }
    bool keyedPhoneAllowed() const override { return keyed; }
    bool speaksBaseLink(const std::string& fingerprint) const override { return speakers.contains(fingerprint); }
    std::optional<std::string> modelCode(const std::string&, const std::optional<std::string>&) const override {
        return code;
    }
};

}  // namespace tandril::test
