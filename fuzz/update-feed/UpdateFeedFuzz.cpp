// Any bytes as the update feed a server or a man in the middle might serve: the reader must never
// crash, and a feed it accepts keeps its limits and orders its builds consistently.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/updates/UpdateFeed.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto feed = UpdateFeed::parse(text, &why);
    if (!feed) {
        if (why.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    if (feed->items.size() > UpdateFeed::maxItems) __builtin_trap();
    for (const auto& item : feed->items) {
        if (!item.informationOnly && (item.signature.size() != 64 || item.sha256.size() != 64 ||
                                      item.contentLength == 0 || item.contentLength > UpdateFeed::maxArchiveBytes))
            __builtin_trap();
        for (const auto& other : feed->items) {
            const auto forward = compareBuilds(item.version, other.version);
            const auto backward = compareBuilds(other.version, item.version);
            if (!forward || !backward || *forward != -*backward) __builtin_trap();
        }
        // The newest build above an item's own is newer than it.
        if (const auto newer = feed->newest(item.version)) {
            const auto order = compareBuilds(newer->version, item.version);
            if (!order || *order <= 0) __builtin_trap();
        }
    }
    (void)feed->newest("0");
    return 0;
}
