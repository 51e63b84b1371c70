#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandril {

// The repair state of the virtual camera after an update or activation left it unlisted: what the
// user is told, what the setup button says and does, and whether it is busy. A plain value; the
// camera installer holds the one instance and changes it only through recover().
class CameraRecovery {
public:
    enum class Phase { none, stuck, fixing, waitingForList, reopening, restart };

    struct Event {
        enum class Kind {
            listedFresh,
            stuck,
            fixPressed,
            fixCancelled,
            fixFailed,
            fixRan,
            rebootRequired,
            listWaitExpired,
            attachedHere,
            ready,
        };
        Kind kind;
        bool inThisApp = false;  // listedFresh only

        static Event listedFresh(bool inThisApp) { return {Kind::listedFresh, inThisApp}; }
        bool operator==(const Event&) const = default;
    };

    enum class FixResult { ran, cancelled, failed };

    // How long the camera may stay unlisted after the fix ran.
    static constexpr double listDeadline = 30;

    static std::optional<std::string> message(Phase phase);
    static std::optional<std::string> actionTitle(Phase phase);
    static bool busy(Phase phase);
    static std::string_view name(FixResult result);
    // The outcome of the repair from its exit status and error text.
    static FixResult classify(std::int32_t status, std::string_view stderrText);

    Phase phase() const { return phase_; }
    std::optional<std::string> message() const { return message(phase_); }
    // An event in a phase not listed for it changes nothing.
    void apply(Event event);

    bool operator==(const CameraRecovery&) const = default;

private:
    Phase phase_ = Phase::none;
};

}  // namespace tandril
