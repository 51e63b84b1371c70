#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandril {

class UserDefaults;

// One link in a message text. Ranges count UTF-16 code units, as the views' text does.
struct MessageLink {
    enum class Kind { web, email, phone, address };
    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;
        bool operator==(const Range&) const = default;
    };
    Kind kind = Kind::web;
    Range range;
    std::string destination;

    std::optional<std::string> url() const;
    std::string help() const;
    bool operator==(const MessageLink&) const = default;
};

// Finds web and e-mail addresses, phone numbers and postal addresses in message texts, with a
// process-wide cache so a redraw never detects again.
struct MessageLinks {
    static std::vector<MessageLink> cached(const std::string& text);
    static std::vector<MessageLink> detect(const std::string& text);

    // The address-search service that postal-address links open, from the settings key below.
    static constexpr const char* mapsServiceKey = "messages.maps-service";
    static constexpr const char* defaultMapsService = "https://maps.apple.com";
    static std::string mapsService();
    // Where the setting is read (the app's standard defaults unless told otherwise).
    static void useDefaults(std::shared_ptr<UserDefaults> defaults);

    // How often detection has run in this process (the cache makes repeats free).
    static std::uint64_t detectorRuns();
    // The cache keeps this many texts, least recently used going first.
    static constexpr std::size_t cacheCapacity = 4096;

    // The detector's raw findings, before the rules choose which become links.
    struct Match {
        enum class Type { link, phone, address };
        Type type = Type::link;
        std::size_t location = 0;  // UTF-16
        std::size_t length = 0;    // UTF-16
        std::string url;           // links
        std::string number;        // phone numbers, as written
    };
    static std::vector<Match> scan(const std::string& text);
};

}  // namespace tandril
