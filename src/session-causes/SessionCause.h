#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "session-causes/NextStep.h"

namespace tandril {

// Why a mode session ended, did not start or was refused. The raw value is the wire value that
// travels to and from the Android app; every cause carries a Mac and an Android side of copy.
//
// Use it like an enumeration: `SessionCause c = SessionCause::deviceBusy; c.rawValue();`,
// `switch (c.value()) { case SessionCause::unknown: ... }`.
class SessionCause {
public:
    enum Case : std::uint8_t {
        stoppedOnMac,
        stoppedOnAndroid,
        alreadyOn,
        macAsleep,
        androidLocked,
        peerEnded,
        androidAppStopped,
        macQuit,
        wifiLost,
        cableUnplugged,
        continuedOverWifi,
        wifiNeedsShare,
        usbModeChanged,
        linkNotAnswering,
        androidNotAnswering,
        mediaConnectFailed,
        authFailed,
        macHelperFailed,
        macHelperHung,
        macHelperCrashed,
        screenRecording,
        accessibility,
        androidInputOff,
        consentDeclined,
        consentNotGiven,
        captureFailed,
        decoderFailed,
        displayFailed,
        displayUnavailable,
        deviceBusy,
        stillStarting,
        cableInUse,
        cameraNeedsWiFi,
        cameraOff,
        remoteElsewhere,
        unreachable,
        untrustedCable,
        cableNoReader,
        cableFailed,
        cableNeedsAndroid11,
        macNoAnswer,
        backgroundBlocked,
        notificationsOff,
        killedBySystem,
        batteryRestricted,
        batteryOptimized,
        displayParked,
        displayFolded,
        storageFull,
        cameraInUse,
        linkNoWifi,
        linkNotOnNetwork,
        linkUnreachable,
        linkNotAccepted,
        linkDifferentMac,
        linkForgottenOnMac,
        linkUnknownOnMac,
        linkPausedOnMac,
        linkMacAsleep,
        linkMacQuit,
        linkMacUpdating,
        linkForgottenOnAndroid,
        linkDisconnectedOnAndroid,
        linkOtherMac,
        linkNotReconnecting,
        pairingNoWifi,
        pairingDifferentNetwork,
        pairingNotFound,
        pairingUnreachable,
        pairingExpired,
        linkOff,
        notPaired,
        cableNotAccessory,
        cableUsbMode,
        oldAppInstalled,
        scanCameraFailed,
        scanUnavailable,
        scanNoCode,
        scanNoCodeCable,
        scanNotPellion,
        scanExpired,
        scanTimedOut,
        scanCancelled,
        unknown,
    };
    static constexpr std::size_t count = 84;

    // One side's copy as stored: texts hold the placeholders "{mode}" and "{phone}".
    struct Side {
        std::string sentence;
        std::optional<std::string> step;
        std::optional<StepDevice> device;
        StepAction action = StepAction::none;

        bool operator==(const Side&) const = default;
    };

    struct Row {
        CauseKind kind;
        Side mac;
        Side android;

        // Each side as sentence, step, device, action; a step "-" means none, a device that is
        // not a StepDevice raw value means none.
        Row(CauseKind kind, const std::array<std::string_view, 4>& mac,
            const std::array<std::string_view, 4>& android);
        bool operator==(const Row&) const = default;
    };

    constexpr SessionCause(Case c) : value_(c) {}  // NOLINT: implicit, as an enumeration case

    constexpr Case value() const { return value_; }

    // Exact, case-sensitive match of a wire value.
    static std::optional<SessionCause> fromRaw(std::string_view raw);
    // Never fails: absent or unrecognised text gives unknown.
    static SessionCause fromWire(std::optional<std::string_view> wire);
    // The refusal key of an Android session request ("asleep", "unreachable", "busy",
    // "screen-recording", "untrusted-cable"); anything else gives unknown.
    static SessionCause fromRefusalKey(std::string_view key);
    static const std::array<SessionCause, count>& allCases();
    // The five fixed texts sent to peers that do not read typed outcomes, for the refusal causes.
    static const std::map<SessionCause, std::string>& legacyRefusals();

    std::string_view rawValue() const;
    Row row() const;
    CauseKind kind() const;
    bool isProblem() const;

    std::string macSentence(std::string_view mode, std::string_view phone) const;
    std::optional<NextStep> macStep(std::string_view mode, std::string_view phone) const;
    std::string legacyAndroidMessage(std::string_view mode) const;

    friend constexpr bool operator==(SessionCause a, SessionCause b) { return a.value_ == b.value_; }
    friend constexpr auto operator<=>(SessionCause a, SessionCause b) { return a.value_ <=> b.value_; }

private:
    // "{mode}" first, then "{phone}", so a "{phone}" inside the mode text is filled too.
    static std::string fill(std::string_view text, std::string_view mode, std::string_view phone);

    Case value_;
};

}  // namespace tandril

template <>
struct std::hash<tandril::SessionCause> {
    std::size_t operator()(tandril::SessionCause c) const noexcept {
        return std::hash<int>{}(static_cast<int>(c.value()));
    }
};
