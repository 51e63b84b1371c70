#pragma once
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <cstdint>

#include "platform/defaults/UserDefaults.h"

namespace tandril {

// The persistent memory of which local, account and USB identities belong to one device. Main
// thread only; facts come only from proofs the caller has already checked.
class RememberedDeviceAssociations {
public:
    using Map = std::map<std::string, std::string>;

    explicit RememberedDeviceAssociations(std::shared_ptr<UserDefaults> defaults);
    RememberedDeviceAssociations();

    const Map& localToAccount() const { return record_.localToAccount; }
    const Map& usbToLocal() const { return record_.usbToLocal; }
    Map cableSuccessor() const { return record_.cableSuccessor.value_or(Map{}); }

    bool rememberAccountLink(const std::string& local, const std::string& account, const std::set<std::string>& allowedLocal,
                             const std::set<std::string>& registeredAccounts);
    bool rememberUSBProof(const std::string& usb, const std::string& local, const std::set<std::string>& allowedLocal);
    void reassign(const std::string& local, const std::string& to);
    void forget(const std::string& local);
    std::set<std::string> prune(const std::set<std::string>& keepLocal);

    static constexpr const char* key = "device-associations.v1";
    static constexpr const char* cableOwnerPrefix = "cable-owner.";
    // Where an unreadable stored record is kept when the first save replaces it.
    static constexpr const char* unreadableKey = "device-associations.v1.unreadable";

private:
    struct Record {
        Map localToAccount;
        Map usbToLocal;
        std::optional<Map> cableSuccessor;
    };
    // The record, with `alongside` (the cable owners a change moves or drops), in one write.
    void save(UserDefaults::Changes alongside = {});

    std::shared_ptr<UserDefaults> defaults_;
    Record record_;
    std::optional<std::vector<std::uint8_t>> unreadable_;
};

}  // namespace tandril
