#pragma once
// Copies of received attachment files: into the Downloads folder under the first free numbered
// name, or onto a place chosen in a save dialog. Failures are an absent result; the caller decides
// what to show. GUI thread (the dialog is modal); the copies are synchronous.

#include <filesystem>
#include <optional>

class QWidget;

namespace tandril {

struct MessagesSave {
    static constexpr int maximumNumber = 999;

    static std::optional<std::filesystem::path> toDownloads(const std::filesystem::path& source);
    // "name.ext", then "name 2.ext" … "name 999.ext" (only the last extension is split off). Each
    // candidate is created exclusively, so a file made meanwhile is never overwritten: the next
    // number is tried instead.
    static std::optional<std::filesystem::path> copy(const std::filesystem::path& source,
                                                     const std::filesystem::path& folder);
    // Asks for a place (the name field holds the source's name), then replaces what is there.
    static std::optional<std::filesystem::path> saveAs(const std::filesystem::path& source, QWidget* parent = nullptr);
    // Copies to a temporary name beside the target and renames it over the target, so a failed
    // copy leaves the file that was there.
    static std::optional<std::filesystem::path> replace(const std::filesystem::path& source,
                                                        const std::filesystem::path& target);
    // The candidate name for number n (1 is the source's own name).
    static std::string candidate(const std::filesystem::path& source, int n);
};

}  // namespace tandril
