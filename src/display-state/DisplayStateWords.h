#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The display state tool's interface and the texts it shares with the extend helper's
// "QVDISPLAYSTATE " lines.
namespace tandril::displaystate {

inline constexpr std::string_view toolName = "display-keeper";
inline constexpr std::string_view edrArgument = "--edr";
inline constexpr std::string_view usage = "usage: display-keeper [--edr]";
inline constexpr int exitAvailable = 0;       // the snapshot's "status" is "available"
inline constexpr int exitNotAvailable = 3;    // any other status
inline constexpr int exitUsageOrNoJSON = 2;   // bad arguments, or the JSON could not be produced

inline constexpr int schema = 1;
inline constexpr std::string_view scope =
    "Online displays excluding Tandril vendor 0x3456; other vendors' virtual displays cannot be reliably excluded";
inline constexpr std::string_view edrMeaning = "Current EDR headroom; not proof of an HDR settings toggle";
inline constexpr std::string_view noEligibleDisplays =
    "No eligible online displays with stable UUIDs visible to this process";
inline constexpr std::size_t onlineDisplayCapacity = 32;
inline constexpr std::uint32_t excludedVendor = 0x3456;

// The nine fields of every display entry, in this order.
inline constexpr std::string_view fields[] = {"profile", "colorimetry", "hdr",    "gamma",      "mode",
                                              "origin",  "main",        "mirror", "edrHeadroom"};

// The names of the physical-display phases, in the order of a session. The readers take different
// sets, as their rules let them: the publication evidence file accepts every name; the extend helper
// prints every name but `phaseFailedAfterRelease`; the app's evidence recorder accepts every name
// but `phaseFailedRetained`, so it drops the line the helper prints when capture fails to start.
inline constexpr std::string_view phaseFailedAfterRelease = "capture-start-failed-after-release";
inline constexpr std::string_view phaseFailedRetained = "capture-start-failed-retained";
inline constexpr std::array<std::string_view, 11> phases{
    "before-virtual-display-creation",
    "after-virtual-display-creation",
    "after-virtual-mode-publication-request",
    "after-virtual-mode-and-origin-configuration",
    "before-capture-start",
    phaseFailedAfterRelease,
    phaseFailedRetained,
    "after-capture-start",
    "before-session-release",
    "after-session-release-removal-may-still-be-pending",
    "process-exit-before-OS-automatic-display-removal",
};

constexpr std::array<std::string_view, phases.size() - 1> phasesWithout(std::string_view left) {
    std::array<std::string_view, phases.size() - 1> kept{};
    std::size_t next = 0;
    for (auto name : phases)
        if (name != left && next < kept.size()) kept[next++] = name;
    return kept;
}
inline constexpr auto helperPhases = phasesWithout(phaseFailedAfterRelease);
inline constexpr auto recordedPhases = phasesWithout(phaseFailedRetained);

// One line per phase on standard error: the prefix, then a single-line JSON object.
inline constexpr std::string_view linePrefix = "QVDISPLAYSTATE ";
inline constexpr int maximumLines = 32;
inline constexpr std::string_view limitReached =
    "QVDISPLAYSTATE diagnostic limit reached (32 snapshots); further stages omitted";
inline constexpr std::string_view phaseEvidenceUnavailable = "QVDISPLAYSTATE publication phase evidence unavailable";
// Followed by a number.
inline constexpr std::string_view publicationEvidenceUnavailable = "QVDISPLAYSTATE publication evidence unavailable code=";
// The publication evidence writer's temporary file, with two random numbers.
inline constexpr std::string_view publicationTemporaryFormat = ".publication-%08x-%08x.tmp";
inline constexpr std::size_t maximumPublicationPlanBytes = 4096;

}  // namespace tandril::displaystate
