#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

class Keychain;
class SerialQueue;
class UserDefaults;

// Why the Mac announces that it is back.
enum class MacBackTrigger { wake, launch, network };
std::string_view rawValue(MacBackTrigger trigger);
std::optional<MacBackTrigger> macBackTriggerFromRaw(std::string_view raw);

// The phones registered for Mac-back beacons, by fingerprint.
class MacBackBook {
public:
    struct Phone {
        std::string host;
        std::uint16_t port = 0;
        Bytes key;  // 32 random bytes, made once per phone
        bool operator==(const Phone&) const = default;
    };

    static constexpr const char* defaultsKey = "mac-back.v1";
    static constexpr std::uint16_t lowestPort = 1024;

    MacBackBook() = default;
    // `keyOf` gives a phone's stored key (current form); an entry of the earlier form carries its
    // key itself. Entries that cannot be read are dropped.
    MacBackBook(const std::map<std::string, std::string>& persisted,
                const std::function<std::optional<Bytes>(const std::string& fingerprint)>& keyOf);

    // Host and port per phone, "host|port"; never a key.
    std::map<std::string, std::string> persisted() const;
    // Whether the persisted form it was read from held a key (and must be written again).
    bool readEarlierForm() const { return readEarlierForm_; }

    // Registers a phone; the key to send back, none when the registration is refused. A later
    // registration keeps the key and replaces host and port.
    std::optional<Bytes> listen(const std::string& fingerprint, const std::string& host, std::int64_t port,
                                const std::function<Bytes()>& newKey);
    void forget(const std::string& fingerprint);
    // Registered phones that are paired and have no link now, by fingerprint.
    std::vector<std::pair<std::string, Phone>> targets(const std::set<std::string>& paired,
                                                       const std::set<std::string>& linked) const;

    const std::map<std::string, Phone>& phones() const { return phones_; }
    bool operator==(const MacBackBook& other) const { return phones_ == other.phones_; }

private:
    std::map<std::string, Phone> phones_;
    bool readEarlierForm_ = false;
};

// Where the book lives: hosts and ports in the defaults, each phone's key as a keychain item.
namespace MacBackStore {
inline constexpr const char* service = "dev.tandril.mac-back";
MacBackBook load(UserDefaults& defaults, Keychain& keychain);
// Brings the defaults and the keychain in line with `next`, given what was stored before.
void save(const MacBackBook& previous, const MacBackBook& next, UserDefaults& defaults, Keychain& keychain);
}  // namespace MacBackStore

// Sends each beacon twice, 0.3 seconds apart, from a queue of its own; the socket is made on the
// caller's thread (so it belongs to the caller's network) and closed after the second send.
class MacBackSender {
public:
    static constexpr double repeatAfter = 0.3;
    MacBackSender();
    ~MacBackSender();
    MacBackSender(const MacBackSender&) = delete;
    MacBackSender& operator=(const MacBackSender&) = delete;
    void send(const Bytes& packet, const std::string& host, std::uint16_t port);

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Deadline> repeats_;
    // Last: it stops (running what is queued) before the members its work uses go.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace tandril
