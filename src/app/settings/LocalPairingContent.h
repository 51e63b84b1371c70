#pragma once
// What the local pairing view shows for the pairing controller's published facts: the title, whether
// Cancel is offered, which content case, its texts, and the line at the bottom. Pure, so every
// combination of facts can be checked without a window.

#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include "pairing/LocalPairingController.h"

namespace tandril {

struct LocalPairingFacts {
    std::optional<LocalPairingController::SameDeviceQuestion> sameDeviceQuestion;
    std::optional<std::string> candidateFingerprint;
    std::optional<std::string> usbDeviceName;
    std::optional<std::string> usbReplacing;
    std::optional<std::string> qrPayload;
    std::string macFingerprint;
    std::optional<std::string> error;
    std::optional<std::string> status;

    static LocalPairingFacts of(const LocalPairingController& controller);
};

struct LocalPairingContent {
    enum class Case { question, approval, cableWait, invitation, start };
    struct BottomLine {
        QString text;
        bool isError = false;
        bool operator==(const BottomLine&) const = default;
    };

    QString title;
    bool showsCancel = false;
    Case contentCase = Case::start;
    // Approval: the heading, the notes under it and the short candidate fingerprint.
    QString heading;
    std::vector<QString> notes;
    QString fingerprint;
    // Invitation: the payload to draw and the short fingerprint of this computer.
    std::string payload;
    QString macFingerprint;
    std::optional<BottomLine> bottom;

    static LocalPairingContent of(const LocalPairingFacts& facts);
};

// Texts of the pairing views.
struct LocalPairingTexts {
    static constexpr const char* waitingYou = "It’s waiting for you. Check that its screen shows this same code.";
    static constexpr const char* replaces = "This replaces the earlier pairing of ";
    static constexpr const char* onCable = " on this cable.";
    static constexpr const char* connecting = "Connecting to ";
    static constexpr const char* overCable = " over this USB cable. Keep Android unlocked, then approve its fingerprint here.";
    static constexpr const char* noWifi = "Wi‑Fi and a QR code are not required. This request expires in 2 minutes.";
    static constexpr const char* scanTitle = "Scan with your Android";
    static constexpr const char* scanDetail = "In Tandril, tap Scan QR Code or Pair Your Mac. The Camera app can’t pair. Make sure your phone is on the same Wi‑Fi as this Mac.";
    static constexpr const char* qrLabel = "Private pairing QR code. Scan using Tandril on Android.";
    static constexpr const char* qrFailed = "The pairing code could not be displayed. Cancel and try again.";
    static constexpr const char* macFp = "Mac fingerprint: ";
    static constexpr const char* expires = "Expires in 2 minutes. Keep this code private. Approval on this Mac is required.";
    static constexpr const char* orPlug = "Or plug in with a USB‑C cable. Need Tandril on Android? Get it at ";
    static constexpr const char* startNote = "Pair directly on your local network. No account is required.";
    static constexpr const char* same1 = "Is this the same ";
    static constexpr const char* same2 = " as before?";
    static constexpr const char* sameNote = "Same replaces the earlier pairing and keeps its settings. Different keeps both.";
    static constexpr const char* downloadAddress = "tandril.app/android";
};

// The QR code of text at error-correction level M: one pixel per module, dark modules on white,
// no quiet zone (the caller draws the margin and enlarges without smoothing). Null when no code
// can be made for the text.
QImage localPairingQRImage(const std::string& text);

}  // namespace tandril
