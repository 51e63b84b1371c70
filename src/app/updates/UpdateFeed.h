#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/updates/UpdaterFramework.h"

namespace tandril {

// The update feed: one JSON object {"items": [...]}, each item
//   {"version": "105", "displayVersion": "2.1", "url": "https://…", "length": 1234,
//    "sha256": "<64 hex>", "signature": "<base64 of 64 bytes>", "notes": "…", "notesFormat": "html",
//    "releaseNotesURL": "https://…", "informationOnly": false}
// The signature is Ed25519 over signedMessage(version, sha256): the build is bound into it, so an
// older signed archive cannot be offered under a newer version.
struct UpdateFeed {
    static constexpr std::size_t maxBytes = 1024 * 1024;
    static constexpr std::size_t maxItems = 64;
    static constexpr std::uint64_t maxArchiveBytes = 2ull * 1024 * 1024 * 1024;

    std::vector<UpdateItem> items;

    // Nothing when the text is not a feed as above (every item is checked; one bad item refuses
    // the whole feed, so a damaged feed never half-applies).
    static std::optional<UpdateFeed> parse(const std::string& text, std::string* why = nullptr);
    // The newest item whose build is newer than `currentBuild`, if any.
    std::optional<UpdateItem> newest(const std::string& currentBuild) const;

    static std::string signedMessage(const std::string& version, const std::string& sha256Hex);
};

// Dotted build numbers ("105", "2.1.3"): components compared as numbers, missing ones as 0.
// Nothing when either is not such a number.
std::optional<int> compareBuilds(const std::string& a, const std::string& b);

}  // namespace tandril
