#include "mirror/window/MirrorStatusPill.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <initializer_list>

namespace tandril::mirror {

namespace {

bool startsWithAny(std::string_view message, std::initializer_list<std::string_view> prefixes) {
    for (auto prefix : prefixes)
        if (message.starts_with(prefix)) return true;
    return false;
}

bool containsAny(std::string_view message, std::initializer_list<std::string_view> parts) {
    for (auto part : parts)
        if (message.find(part) != std::string_view::npos) return true;
    return false;
}

std::size_t graphemes(std::string_view text) {
    const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    std::size_t count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace

std::optional<std::string> mirrorStatusPill(std::string_view message) {
    if (startsWithAny(message, {"Receiving ", "Unknown frame type"})) return std::nullopt;
    if (startsWithAny(message, {"Unlock your Android"})) return std::string("Allow on Android");
    if (startsWithAny(message, {"Waiting for Android"})) return std::string("Waiting for Android");
    if (startsWithAny(message, {"Android connected", "Vavero Zozazu connected"})) return std::string("Connecting…");
    if (startsWithAny(message, {"Screen capture ended"})) return std::string("Screen sharing paused");
    if (startsWithAny(message, {"Android locked"})) return std::string("Unlock Android to resume");
    if (startsWithAny(message, {"Unlock Android and allow"})) return std::string("Allow screen sharing on Android");
    if (startsWithAny(message, {"Android disconnected", "Connection failed"})) return std::string("Disconnected");
    if (containsAny(message, {"handshake", "Pairing code mismatch", "frame rejected", "Invalid frame length"})) return std::string("Couldn’t connect");
    if (startsWithAny(message, {"Listener failed", "Cannot "})) return std::string("Couldn’t start Mirror");
    if (startsWithAny(message, {"Invalid stream", "Unsupported stream"})) return std::string("Can’t show this screen");
    if (startsWithAny(message, {"USB loopback preview"})) return std::string("Unencrypted preview");
    if (graphemes(message) > 32) return std::nullopt;
    return std::string(message);
}

bool mirrorStatusPillIsBusy(std::string_view pill) {
    return pill == "Connecting…" || pill == "Waiting for Android" || pill == "Allow on Android";
}

}  // namespace tandril::mirror
