// Lays out 2 to 16 device displays (records chained on screens and on each other, some fixed) as
// the arrangement pane does on every pass: read the arrangement store, then solve. The limit is
// reading the store's file alone, the part no solver can avoid.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extend/DisplayArrangement.h"

namespace {

using tandril::DisplayArrangement;
using Clock = std::chrono::steady_clock;

// Median seconds per call of each body, the two measured in alternating rounds so that a busy
// machine slows both alike.
template <typename F, typename G>
std::pair<double, double> medianSeconds(int rounds, int inner, F&& first, G&& second) {
    std::vector<double> a, b;
    auto time = [&](auto& body) {
        const auto start = Clock::now();
        for (int i = 0; i < inner; ++i) body();
        return std::chrono::duration<double>(Clock::now() - start).count() / inner;
    };
    for (int r = 0; r < rounds; ++r) {
        a.push_back(time(first));
        b.push_back(time(second));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

std::string key(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012d", i * 2654435761u, i);
    return text;
}

}  // namespace

int main() {
    char folderTemplate[] = "/tmp/tandril-bench-arrangement-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (!folder) return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);

    const std::vector<DisplayArrangement::Screen> screens{
        {"AAAAAAAA-0000-4000-8000-000000000001", 1, {0, 0, 1512, 982}, true},
        {"AAAAAAAA-0000-4000-8000-000000000002", 2, {1512, -300, 2560, 1440}, false},
        {"AAAAAAAA-0000-4000-8000-000000000003", 3, {-1920, 0, 1920, 1080}, false}};
    auto store = DisplayArrangement::openStore();
    for (int i = 0; i < 16; ++i) {
        // Every third device hangs on the one before it; the others on a screen edge.
        DisplayArrangement::Record record{screens[static_cast<std::size_t>(i) % 3].uuid,
                                          DisplayArrangement::allEdges[static_cast<std::size_t>(i) % 4], (i % 5) / 4.0};
        if (i % 3 == 2) record.anchor = DisplayArrangement::deviceAnchor(key(i - 1));
        DisplayArrangement::save(record, key(i), store.get());
    }
    // Unrelated entries the file carries too (other helpers' keys).
    for (int i = 0; i < 16; ++i) store->set("flow-present." + key(i), true);

    tandril::FileDefaultsStore files;
    double lastOurs = 0, lastLimit = 0;
    for (int n : {2, 4, 8, 12, 16}) {
        std::vector<std::pair<std::string, DisplayArrangement::Size>> devices;
        std::vector<std::pair<std::string, DisplayArrangement::Rect>> fixed;
        for (int i = 0; i < n; ++i) devices.push_back({key(i), {1170.0 / 2 + i, 2532.0 / 2}});
        if (n >= 4) fixed.push_back({key(n), {-5000, -5000, 800, 600}});
        std::size_t placed = 0;
        auto solve = [&] {
            const auto all = files.load(DisplayArrangement::suite());
            auto lookup = [&](const std::string& id) -> std::optional<DisplayArrangement::Record> {
                auto it = all.find("arrangement." + id);
                if (it == all.end()) return std::nullopt;
                return DisplayArrangement::Record::fromValue(*it);
            };
            placed = DisplayArrangement::layout(devices, fixed, screens, lookup).size();
        };
        auto read = [&] { (void)files.load(DisplayArrangement::suite()); };
        const auto [ours, limit] = medianSeconds(31, 40, solve, read);
        // The solver alone, on records already read.
        const auto all = files.load(DisplayArrangement::suite());
        DisplayArrangement::RecordLookup lookup = [&](const std::string& id) -> std::optional<DisplayArrangement::Record> {
            auto it = all.find("arrangement." + id);
            return it == all.end() ? std::nullopt : DisplayArrangement::Record::fromValue(*it);
        };
        const auto [alone, unused] = medianSeconds(31, 200, [&] { (void)DisplayArrangement::layout(devices, fixed, screens, lookup); }, [] {});
        (void)unused;
        std::printf("%2d displays: placed=%zu solve+read=%.1f us read=%.1f us solve=%.1f us\n", n, placed, ours * 1e6,
                    limit * 1e6, alone * 1e6);
        lastOurs = ours;
        lastLimit = limit;
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::printf("arrangement-solver: ours=%.1f us limit=%.1f us ratio=%.2f\n", lastOurs * 1e6, lastLimit * 1e6,
                lastLimit / lastOurs);
    return 0;
}
