// Decoding and sorting a folder of 200,000 entries (the browser's paging limit) as the phone sends
// them by name, beside the least that takes in the same run: decoding the same entries, making the
// names' collation keys and one std::sort of those keys.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "app/files/ManagedFileItem.h"
#include "platform/text/Collation.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

int main() {
    constexpr std::size_t count = 200'000;
    std::mt19937 random(7);
    nlohmann::json entries = nlohmann::json::array();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        char handle[37];
        std::snprintf(handle, sizeof handle, "%08x-0000-4000-8000-%012zx", static_cast<unsigned>(random()), i);
        const std::string name = "IMG_" + std::to_string(random() % 100'000) + (i % 7 == 0 ? ".mp4" : ".jpg");
        names.push_back(name);
        entries.push_back({{"handle", handle}, {"name", name}, {"folder", i % 50 == 0}, {"size", random() % 10'000'000},
                           {"modified", 1.7e12 + static_cast<double>(random() % 1'000'000'000)}, {"rename", true}});
    }
    double ours = 1e9, limit = 1e9, plain = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto start = Steady::now();
        std::vector<ManagedFileItem> items;
        items.reserve(count);
        for (const auto& e : entries) items.push_back(*ManagedFileItem::fromEntry(e));
        const double decoded = std::chrono::duration<double>(Steady::now() - start).count();
        const auto sorted = ManagedFileSort{}.sorted(std::move(items));
        ours = std::min(ours, std::chrono::duration<double>(Steady::now() - start).count());
        if (sorted.size() != count) return 1;
        if (round == 0) std::printf("decode %.3f s of the first round\n", decoded);

        start = Steady::now();
        std::vector<ManagedFileItem> decodedAgain;
        decodedAgain.reserve(count);
        for (const auto& e : entries) decodedAgain.push_back(*ManagedFileItem::fromEntry(e));
        std::vector<std::string> keys;
        keys.reserve(count);
        for (const auto& item : decodedAgain) keys.push_back(collation::localizedStandardSortKey(item.name));
        std::sort(keys.begin(), keys.end());
        limit = std::min(limit, std::chrono::duration<double>(Steady::now() - start).count());

        start = Steady::now();
        std::vector<std::string> copy = names;
        std::sort(copy.begin(), copy.end());
        plain = std::min(plain, std::chrono::duration<double>(Steady::now() - start).count());
    }
    std::printf("decode and sort %zu entries: %.3f s; decode, collation keys and std::sort of the keys: %.3f s; "
                "plain sort of the names alone: %.3f s\n",
                count, ours, limit, plain);
    std::printf("files-listing: ours=%.3f s limit=%.3f s ratio=%.3f\n", ours, limit, limit / ours);
    return 0;
}
