#pragma once
// The compatibility panel's and section's texts and pieces of texts.

namespace tandril::compatibility_texts {

inline constexpr const char* checkingPrefix = "Checking ";
inline constexpr const char* ellipsis = "…";
inline constexpr const char* checkingExplanation = "Checking the connected app’s feature support.";
inline constexpr const char* couldntCheck = "Couldn’t Check ";
inline constexpr const char* supportSuffix = " Support";
inline constexpr const char* noReportPrefix = "We didn’t receive a fresh support report. Open Tandril on ";
inline constexpr const char* noReportSuffix = ", then choose Check Again.";
inline constexpr const char* reconnectPrefix = "Reconnect ";
inline constexpr const char* openTandrilOn = "Open Tandril on ";
inline constexpr const char* reconnectSuffix = ", reconnect the same device, then choose Check Again.";
inline constexpr const char* isReady = " is ready";
inline constexpr const char* nowSupports = " now supports it.";
inline constexpr const char* supportsInfix = " supports ";
inline constexpr const char* period = ".";
inline constexpr const char* stillNeeds = "Still needs an update for ";
inline constexpr const char* needsNewer = " needs a newer Tandril on ";
inline constexpr const char* updateTandrilOn = "Update Tandril on ";
inline constexpr const char* checkPrefix = "Check ";
inline constexpr const char* compatiblePrefix = "The apps support compatible versions of ";
inline constexpr const char* compatibleSuffix = ". Check its setup and permissions before trying it.";
inline constexpr const char* permissionsSuffix = " Permissions";
inline constexpr const char* reviewPrefix = "Review the permissions for ";
inline constexpr const char* reviewSuffix = " in Device Settings.";
inline constexpr const char* isPaused = " is paused";
inline constexpr const char* pausedExplanation = "External Display is paused while we verify that it preserves your Mac monitors’ color and display settings. Updating does not enable it.";
inline constexpr const char* hardwarePrefix = "This device does not currently provide the hardware needed for ";
inline constexpr const char* cantCheck = "We can’t check which features this Tandril supports. Updating may help.";
inline constexpr const char* windowTitle = "Tandril Compatibility";
inline constexpr const char* noDownload = "A download isn’t available from this Mac yet.";
inline constexpr const char* installPrefix = "Install Tandril on ";
inline constexpr const char* installSuffix = " the same way you installed it before.";
inline constexpr const char* chooseCheckAgain = "Choose Check Again.";
inline constexpr const char* notNow = "Not Now";
inline constexpr const char* checkAgain = "Check Again";
inline constexpr const char* androidPhone = "Android phone";
inline constexpr const char* buildPrefix = "Build ";
inline constexpr const char* unknownVersion = "Unknown";
inline constexpr const char* needsIt = " needs it.";
inline constexpr const char* howToUpdate = "How to Update";
inline constexpr const char* compatibilityTitle = "Compatibility";
inline constexpr const char* onThisMac = "Tandril on this Mac";
inline constexpr const char* tandrilOn = "Tandril on ";
inline constexpr const char* needsUpdateFor = "Needs an update for ";
inline constexpr const char* supportsPrefix = "Supports ";
inline constexpr const char* supportUnknown = "Support unknown";

}  // namespace tandril::compatibility_texts
