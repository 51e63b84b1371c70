#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "app/compatibility/AppCompatibilityPolicy.h"
#include "platform/common/Bytes.h"

namespace tandril {

// The compatibility notices already posted, so each is posted at most once per device, side, scope
// and revision across launches. `pending` holds reservations in flight and is never stored.
struct CompatibilityNoticeLedger {
    struct Key {
        std::string deviceID;
        std::string side;
        std::string scope;
        std::int64_t minimumRevision = 0;

        // 64 lower-case hex digits, "local" or "peer", "control" or a compatibility feature's wire
        // name, and a revision within 1...65535.
        bool valid() const;
        auto operator<=>(const Key&) const = default;
        bool operator==(const Key&) const = default;
    };

    static constexpr std::size_t limit = 256;
    static constexpr std::size_t maximumStoredBytes = 131072;

    std::set<Key> delivered;
    std::set<Key> pending;
    bool invalidStorage = false;

    // Never fails: unusable bytes give an empty ledger with `invalidStorage` set.
    explicit CompatibilityNoticeLedger(const std::optional<Bytes>& data = std::nullopt);

    // The notice key of a resolution the user ran into: only for a deliberate blocked action whose
    // resolution is an update, and only when the key is valid.
    static std::optional<Key> key(const std::string& deviceID, const AppCompatibilityPolicy::Resolution& resolution,
                                  bool deliberateBlockedAction);

    bool reserve(const Key& key, bool authorized, bool currentMismatch);
    void complete(const Key& key, bool delivered);
    // Nothing while `invalidStorage` is set.
    std::optional<Bytes> encoded() const;
};

}  // namespace tandril
