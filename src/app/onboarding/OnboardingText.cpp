#include "app/onboarding/OnboardingText.h"

#include "pairing/LocalPairingController.h"

#include <QString>
#include <QUrl>

namespace tandril::OnboardingText {

namespace {
constexpr int maximumNameCharacters = 64;

std::string nameOf(const OnboardingDevice& device) { return plainName(device.name); }
}  // namespace

std::string plainName(const std::string& name) {
    const QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
    QString plain;
    plain.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            continue;
        plain.append(c);
    }
    plain = plain.trimmed();
    if (plain.size() > maximumNameCharacters) {
        int cut = maximumNameCharacters;
        // Never split a surrogate pair.
        if (plain.at(cut - 1).isHighSurrogate()) --cut;
        plain = plain.left(cut) + QStringLiteral("\u2026");
    }
    return plain.toStdString();
}

std::string modeTitle(BridgeMode mode) { return mode == BridgeMode::mirror ? "Mirror" : "External Display"; }

Confirm trialConfirm(const OnboardingTrial& trial, BridgeMode trying, const std::optional<OnboardingDevice>& device) {
    const std::string t = modeTitle(trying);
    using K = OnboardingTrial::Kind;
    switch (trial.kind) {
        // A run the person stopped is no failure: the page offers to start it again.
        case K::idle:
        case K::ended: return {};
        case K::starting: {
            std::string text = "Starting ";
            text += t;
            if (device) {
                text += " on ";
                text += nameOf(*device);
            } else {
                text += " on your Android";
            }
            return {Confirm::Case::working, text};
        }
        case K::running: {
            std::string text = t;
            text += " is running";
            return {Confirm::Case::done, text};
        }
        case K::failed: {
            std::string text = t;
            text += " didn’t start. ";
            text += trial.sentence;
            return {Confirm::Case::failed, text};
        }
    }
    return {};
}

OnboardingConnectWait connectWait(int route, const PairingFacts& pairing) {
    if (route != 1) return {OnboardingConnectWait::Kind::cable, {}};
    if (!pairing.present) return {OnboardingConnectWait::Kind::wifiNoCode, {}};
    const bool paired = pairing.status && *pairing.status == LocalPairingController::pairedStatus;
    std::optional<std::string> notice = pairing.status;
    if (notice && *notice == LocalPairingController::cancelledStatus) notice.reset();
    return OnboardingConnectWait::wifi(pairing.code, pairing.candidate, pairing.error, paired, notice);
}

int macNeededRemaining(const std::vector<MacSetup::Item>& needed) {
    int remaining = 0;
    for (const auto& item : needed) remaining += item.done ? 0 : 1;
    return remaining;
}

DockRow dock(const DockFacts& facts) {
    DockRow row;
    const int remaining = macNeededRemaining(facts.needed);
    const bool hasDevice = facts.device.has_value();
    std::optional<std::string> missing;
    for (const auto& item : facts.needed)
        if (!item.done) {
            missing = item.title;
            break;
        }
    const auto hint = [&] {
        return OnboardingStages::waiting(facts.stage, hasDevice, missing, hasDevice && facts.device->present,
                                         connectWait(facts.route, facts.pairing));
    };
    switch (facts.stage) {
        case OnboardingStage::welcome:
            row.skip = true;
            row.caption = "No account needed.";
            row.primary = "Get Started";
            break;
        case OnboardingStage::connect:
            row.skip = true;
            row.hint = hint();
            row.primary = "Continue";
            row.primaryEnabled = OnboardingStages::canContinue(facts.stage, hasDevice, remaining);
            break;
        case OnboardingStage::allow:
            row.skip = true;
            if (remaining >= 1) {
                for (const auto& item : facts.needed) {
                    if (item.done) continue;
                    if (facts.asked.count(item.step)) {
                        std::string title = "Continue Without ";
                        title += item.unlocks();
                        row.moveOn = title;
                    }
                    break;
                }
            }
            row.hint = hint();
            row.primary = "Continue";
            row.primaryEnabled = remaining == 0;
            break;
        case OnboardingStage::tryIt:
            row.skip = true;
            row.hint = hint();
            row.primary = facts.trying == BridgeMode::mirror ? "Start Mirror" : "Start External Display";
            row.primaryEnabled = hasDevice && facts.device->present &&
                                 (facts.trying == BridgeMode::mirror || facts.externalDisplayAvailable);
            row.startControl = true;
            break;
        case OnboardingStage::done:
            if (facts.trial.kind == OnboardingTrial::Kind::running) {
                std::string caption = modeTitle(facts.trying);
                caption += " is running.";
                row.caption = caption;
                row.captionLeading = true;
            }
            row.primary = "Done";
            break;
    }
    return row;
}

std::string macCount(const std::vector<MacSetup::Item>& needed) {
    const int total = int(needed.size());
    std::string count = std::to_string(total - macNeededRemaining(needed));
    count += " of ";
    count += std::to_string(total);
    return count;
}

std::string androidCount(bool reported, int essential, int neededCount) {
    if (!reported) return {};
    std::string count = std::to_string(essential - neededCount);
    count += " of ";
    count += std::to_string(essential);
    count += " allowed";
    return count;
}

std::string tileSubtitle(BridgeMode mode, const std::optional<OnboardingDevice>& device) {
    if (mode == BridgeMode::mirror) {
        if (!device) return "Show your Android in a window here.";
        std::string text = "Show ";
        text += nameOf(*device);
        text += " in a window here.";
        return text;
    }
    if (!device) return "Use your Android as another screen.";
    std::string text = "Use ";
    text += nameOf(*device);
    text += " as another screen.";
    return text;
}

std::string kindWord(const std::optional<OnboardingDevice>& device) {
    if (!device) return "Android";
    return QString::fromStdString(device->kindName()).toLower().toStdString();
}

std::optional<std::pair<std::string, std::string>> promptNote(const OnboardingPrompts& prompts,
                                                              const std::string& kindWord) {
    std::string bold = "Your ";
    bold += kindWord;
    if (prompts.openPellion && prompts.shareScreen) {
        bold += " asks two things, once.";
        return std::make_pair(bold, std::string(" Tick Always Open and choose OK, then choose Entire Screen and Start Now."));
    }
    if (prompts.openPellion) {
        bold += " asks once to open Tandril.";
        return std::make_pair(bold, std::string(" Tick Always Open, then choose OK."));
    }
    if (prompts.shareScreen) {
        bold += " asks once to share its screen.";
        return std::make_pair(bold, std::string(" Choose Entire Screen, then Start Now. It won’t ask again until it restarts."));
    }
    return std::nullopt;
}

std::optional<std::string> waitingDetail(const OnboardingPrompts& prompts) {
    if (prompts.openPellion && prompts.shareScreen) return std::string("Tick Always Open and choose OK, then Start now");
    if (prompts.openPellion) return std::string("Tick Always Open, then choose OK");
    if (prompts.shareScreen) return std::string("Choose Entire Screen, then Start now");
    return std::nullopt;
}

bool showsWaitingCard(const OnboardingTrial& trial, const OnboardingPrompts& prompts,
                      const std::optional<OnboardingDevice>& device) {
    return trial.kind == OnboardingTrial::Kind::starting && (prompts.openPellion || prompts.shareScreen) &&
           device.has_value();
}

std::string addressLine(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    return (parsed.host() + parsed.path()).toStdString();
}

std::optional<std::string> digestLine(const std::optional<std::string>& sha256) {
    if (!sha256 || sha256->size() < 24) return std::nullopt;
    std::string line = "SHA‑256 ";
    line += sha256->substr(0, 16);
    line += "…";
    line += sha256->substr(sha256->size() - 8);
    return line;
}

std::string doneSubtitle(const std::optional<OnboardingDevice>& device) {
    if (!device) return "Your Android is ready. Tandril lives in the system tray.";
    std::string text = nameOf(*device);
    text += " is ready. Tandril lives in the system tray.";
    return text;
}

}  // namespace tandril::OnboardingText
