#pragma once
// What the setup window's pages and dock show for the model's facts: which buttons the dock holds
// and whether they work, the captions and hints, the try-it control's state, the counts and
// notes. Pure, so the window draws them and tests read them the same way.

#include <optional>
#include <string>
#include <vector>

#include "app/permissions/MacSetup.h"
#include "app/permissions/OnboardingFlow.h"
#include "app/sessions/BridgeMode.h"

namespace tandril::OnboardingText {

// The mode title in the dock's and the pages' texts.
std::string modeTitle(BridgeMode mode);

// The try-it control's state and text.
struct Confirm {
    enum class Case { idle, working, done, failed };
    Case state = Case::idle;
    std::string text;
    bool operator==(const Confirm&) const = default;
};
Confirm trialConfirm(const OnboardingTrial& trial, BridgeMode trying, const std::optional<OnboardingDevice>& device);

// The pairing facts the Connect stage waits on.
struct PairingFacts {
    bool present = false;  // the model has a pairing controller
    bool code = false;
    bool candidate = false;
    std::optional<std::string> error;
    std::optional<std::string> status;
};
OnboardingConnectWait connectWait(int route, const PairingFacts& pairing);

// The dock's row for a stage.
struct DockFacts {
    OnboardingStage stage = OnboardingStage::welcome;
    int route = 0;
    BridgeMode trying = BridgeMode::mirror;
    std::optional<OnboardingDevice> device;
    std::vector<MacSetup::Item> needed;
    std::set<MacSetup::Step> asked;
    OnboardingTrial trial;
    PairingFacts pairing;
    bool externalDisplayAvailable = true;
};
struct DockRow {
    bool skip = false;
    std::optional<std::string> moveOn;   // the Allow stage's "Continue Without …"
    std::optional<std::string> caption;  // "No account needed." or the running caption
    bool captionLeading = false;         // the Done stage's caption sits at the left
    std::optional<std::string> hint;     // what setup waits for
    std::string primary;
    bool primaryEnabled = true;
    bool startControl = false;  // the Try It stage's primary sits in the try-it control
    bool operator==(const DockRow&) const = default;
};
int macNeededRemaining(const std::vector<MacSetup::Item>& needed);
DockRow dock(const DockFacts& facts);

// The Allow page's counts.
std::string macCount(const std::vector<MacSetup::Item>& needed);
std::string androidCount(bool reported, int essential, int neededCount);

// The Try It page: the tiles' subtitles, the standing note (bold first sentence, then the rest)
// and the waiting card's detail.
std::string tileSubtitle(BridgeMode mode, const std::optional<OnboardingDevice>& device);
std::string kindWord(const std::optional<OnboardingDevice>& device);
std::optional<std::pair<std::string, std::string>> promptNote(const OnboardingPrompts& prompts,
                                                              const std::string& kindWord);
std::optional<std::string> waitingDetail(const OnboardingPrompts& prompts);
bool showsWaitingCard(const OnboardingTrial& trial, const OnboardingPrompts& prompts,
                      const std::optional<OnboardingDevice>& device);

// The Connect page: the install code's address line and the digest line.
std::string addressLine(const std::string& url);
std::optional<std::string> digestLine(const std::optional<std::string>& sha256);

// The Done page's subtitle.
std::string doneSubtitle(const std::optional<OnboardingDevice>& device);

// A device name as a label shows it: control characters dropped, cut to a length a row can hold.
std::string plainName(const std::string& name);

}  // namespace tandril::OnboardingText
