#include "app/updates/UpdateFeed.h"

#include <nlohmann/json.hpp>

#include "platform/common/JsonFields.h"
#include "platform/http/HttpTransport.h"

namespace tandril {
namespace {

std::optional<std::vector<unsigned long long>> components(const std::string& build) {
    std::vector<unsigned long long> parts;
    if (build.empty() || build.size() > 64) return std::nullopt;
    unsigned long long value = 0;
    bool digits = false;
    for (char c : build) {
        if (c >= '0' && c <= '9') {
            if (value > 1'000'000'000'000ull) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
            digits = true;
        } else if (c == '.' && digits) {
            parts.push_back(value);
            value = 0;
            digits = false;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    parts.push_back(value);
    return parts;
}

bool isHex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::optional<int> compareBuilds(const std::string& a, const std::string& b) {
    auto x = components(a), y = components(b);
    if (!x || !y) return std::nullopt;
    const std::size_t n = std::max(x->size(), y->size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto p = i < x->size() ? (*x)[i] : 0, q = i < y->size() ? (*y)[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

std::string UpdateFeed::signedMessage(const std::string& version, const std::string& sha256Hex) {
    return "tandril-update-v1\n" + version + "\n" + sha256Hex + "\n";
}

std::optional<UpdateFeed> UpdateFeed::parse(const std::string& text, std::string* why) {
    auto fail = [&](const std::string& reason) -> std::optional<UpdateFeed> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (text.size() > maxBytes) return fail("feed too large");
    const auto root = nlohmann::json::parse(text, nullptr, false);
    if (!root.is_object()) return fail("feed is not a JSON object");
    const auto items = root.find("items");
    if (items == root.end() || !items->is_array()) return fail("feed has no item list");
    if (items->size() > maxItems) return fail("feed has too many items");
    UpdateFeed feed;
    for (const auto& entry : *items) {
        if (!entry.is_object()) return fail("feed item is not an object");
        // A required text member, or nothing.
        auto field = [&](const char* key) { return jsonText(entry, key); };
        UpdateItem item;
        const auto version = field("version");
        const auto display = field("displayVersion");
        if (!version || !display || !compareBuilds(*version, *version)) return fail("feed item has no valid version");
        item.version = *version;
        item.displayVersion = *display;
        if (display->empty() || display->size() > 64) return fail("feed item has no valid display version");
        if (auto it = entry.find("notes"); it != entry.end() && !it->is_null()) {
            if (!it->is_string()) return fail("feed item notes are not text");
            item.description = it->get<std::string>();
        }
        if (auto it = entry.find("notesFormat"); it != entry.end() && !it->is_null()) {
            if (!it->is_string()) return fail("feed item notes format is not text");
            item.descriptionFormat = it->get<std::string>();
        }
        if (auto it = entry.find("releaseNotesURL"); it != entry.end() && !it->is_null()) {
            if (!it->is_string() || !http::isHttpsUrl(it->get<std::string>())) return fail("release notes are not https");
            item.releaseNotesUrl = it->get<std::string>();
        }
        if (auto it = entry.find("informationOnly"); it != entry.end()) {
            if (!it->is_boolean()) return fail("feed item flag is not a boolean");
            item.informationOnly = it->get<bool>();
        }
        if (!item.informationOnly) {
            const auto url = field("url");
            const auto sha = field("sha256");
            const auto signature = field("signature");
            const auto length = entry.find("length");
            if (!url || !http::isHttpsUrl(*url)) return fail("feed item archive is not https");
            if (!sha || !isHex64(*sha)) return fail("feed item has no valid sha256");
            if (!signature || !fromBase64(*signature, item.signature) || item.signature.size() != 64)
                return fail("feed item has no valid signature");
            if (length == entry.end() || !length->is_number_unsigned() || length->get<std::uint64_t>() == 0 ||
                length->get<std::uint64_t>() > maxArchiveBytes)
                return fail("feed item has no valid length");
            item.url = *url;
            item.sha256 = *sha;
            item.contentLength = length->get<std::uint64_t>();
        }
        feed.items.push_back(std::move(item));
    }
    return feed;
}

std::optional<UpdateItem> UpdateFeed::newest(const std::string& currentBuild) const {
    const UpdateItem* best = nullptr;
    for (const auto& item : items) {
        const auto newer = compareBuilds(item.version, currentBuild);
        if (!newer || *newer <= 0) continue;
        if (!best || compareBuilds(item.version, best->version).value_or(0) > 0) best = &item;
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace tandril
