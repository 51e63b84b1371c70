#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extend/ExtendStatusWords.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

// Records the HDR mode of each physical display that supports it before External Display starts,
// and after the extend helper has gone sets back every display whose mode differs, in three passes.
class PhysicalHDRGuard : public std::enable_shared_from_this<PhysicalHDRGuard> {
public:
    static constexpr std::uint32_t virtualDisplayVendor = extend::status::virtualDisplayVendor;

    struct OnlineDisplay {
        std::uint32_t id;
        std::uint32_t vendor;
    };
    // The display server's HDR calls; an empty function is a facility that is missing.
    struct HDRFunctions {
        std::function<bool(std::uint32_t)> supportsHDRMode;
        std::function<bool(std::uint32_t)> isHDRModeEnabled;
        std::function<std::int32_t(std::uint32_t, bool, std::int32_t, std::int32_t)> setHDRModeEnabled;
    };
    struct Platform {
        // The online list, in the platform's order; none when it cannot be read.
        std::function<std::optional<std::vector<OnlineDisplay>>()> onlineDisplays;
        // Looked up afresh whenever the functions are needed.
        std::function<HDRFunctions()> lookup;
        std::function<void(const std::string&)> log;
    };
    // This system's displays: no display server here offers HDR modes, so the functions are
    // missing and the guard records nothing.
    static Platform systemPlatform();

    // Takes the baseline at once, on the calling thread.
    static std::shared_ptr<PhysicalHDRGuard> create(Platform platform = systemPlatform());

    const std::map<std::uint32_t, bool>& baseline() const { return baseline_; }
    // Schedules restore passes 1, 3 and 6 seconds from now on `queue` (the main queue).
    void restoreAfterHelperExit(Queue& queue);

private:
    explicit PhysicalHDRGuard(Platform platform);
    std::vector<std::uint32_t> physicalDisplays() const;
    void restore();

    Platform platform_;
    std::map<std::uint32_t, bool> baseline_;
    std::vector<Deadline> passes_;
};

}  // namespace tandril
