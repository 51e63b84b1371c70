#pragma once
#include <cstddef>
#include <filesystem>
#include <vector>

namespace tandril::test {

// The float samples of a WAV file a recorder (pw-record) wrote, whatever chunks precede "data"; a
// size left open by a recorder that was stopped counts as the rest of the file.
std::vector<float> wavSamples(const std::filesystem::path& path);

// A run of exact silence in a recording: where it begins, in seconds from the recording's first
// sample, and how long it lasts.
struct Silence {
    double at = 0;
    double seconds = 0;
};

// The runs of at least `shortest` samples of exact silence between the first sound at or after
// sample `from` and the last sound of a mono recording at `rate` (a tone's own samples are never
// zero that long). The silence before the first sound and after the last is not counted.
std::vector<Silence> silences(const std::vector<float>& samples, std::size_t shortest, std::size_t from = 0,
                              int rate = 48000);

}  // namespace tandril::test
