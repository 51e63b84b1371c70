#include "support/pipewire/Recording.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/TempHome.h"

namespace tandril::test {

std::vector<float> wavSamples(const std::filesystem::path& path) {
    const std::string bytes = readFile(path);
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (id == "data") {
            const std::size_t start = at + 8;
            const std::size_t count = (bytes.size() - start) / 4;
            std::vector<float> out(count);
            if (count > 0) std::memcpy(out.data(), bytes.data() + start, count * 4);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

std::vector<Silence> silences(const std::vector<float>& samples, std::size_t shortest, std::size_t from, int rate) {
    const auto first = std::find_if(samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples.size())),
                                    samples.end(), [](float s) { return s != 0.0f; });
    const auto last = std::find_if(samples.rbegin(), samples.rend(), [](float s) { return s != 0.0f; }).base();
    std::vector<Silence> found;
    std::size_t run = 0;
    for (auto at = first; at < last; ++at) {
        if (*at == 0.0f) {
            ++run;
            continue;
        }
        if (run >= shortest) {
            const auto begins = static_cast<double>(at - samples.begin()) - static_cast<double>(run);
            found.push_back({begins / rate, static_cast<double>(run) / rate});
        }
        run = 0;
    }
    return found;
}

}  // namespace tandril::test
