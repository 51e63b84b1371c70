#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/beacon/MacBackBook.h"
#include "platform/common/Bytes.h"

namespace tandril {

class ChannelDirectory;
class HostState;
class Keychain;
class Queue;
class UserDefaults;

// The phones registered for the Mac-back beacon: a phone's registration over its control link and
// the key it gets back, forgetting a phone, and the beacon sent to every paired phone without a
// link when this computer wakes, launches or finds a network. The book lives in the defaults (hosts
// and ports) and the keychain (keys). Main queue only.
class MacBackBeacons {
public:
    // This computer's pairing as the beacon needs it.
    struct Pairing {
        std::string macFingerprint;
        std::set<std::string> allowed;  // the paired phones' fingerprints
    };

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        UserDefaults& defaults;
        // Beacons wait while the app quits or this computer sleeps (this computer's state); the
        // phones that have a control link now (the channel directory) get none.
        HostState& host;
        ChannelDirectory& channels;
        // The pairing now; none before the local route has one.
        std::function<std::optional<Pairing>()> pairing = {};
        // Seconds since 1970.
        std::function<double()> wallNow = {};
        // One line to the diagnostic log.
        std::function<void(const std::string& category, const std::string& message)> record = {};
    };

    explicit MacBackBeacons(Services services);
    MacBackBeacons(const MacBackBeacons&) = delete;
    MacBackBeacons& operator=(const MacBackBeacons&) = delete;

    // Reads the book from the defaults and `keychain`, and sends through `sender` from now on.
    // Until then registrations are kept in memory only and no beacon goes out.
    void load(std::shared_ptr<Keychain> keychain, std::shared_ptr<MacBackSender> sender);
    // A phone's "mac-back-listen" from `host`: the key to send back, none when it is refused.
    std::optional<Bytes> listen(const std::string& fingerprint, const std::string& host, std::int64_t port);
    void forget(const std::string& fingerprint);
    // Tells every registered, paired phone without a link that this computer is back.
    void announce(MacBackTrigger trigger);

    const MacBackBook& book() const { return book_; }

    // A fresh 256-bit key for a phone's beacon; throws when the secure random source fails.
    static Bytes freshKey();

private:
    void replace(MacBackBook book);

    Services services_;
    MacBackBook book_;
    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<MacBackSender> sender_;
};

}  // namespace tandril
