#pragma once
// The notification settings texts, each the key its localisation is looked up with.

namespace tandril::notification_texts {

inline constexpr const char* notifications = "Notifications";
inline constexpr const char* notSetUp = "Not set up for this device yet. Open Tandril on it to set them up.";
inline constexpr const char* waiting = "Waiting for Mac notification permission…";
inline constexpr const char* privacyApps = "Privacy & apps";
inline constexpr const char* expanded = "Expanded";
inline constexpr const char* collapsed = "Collapsed";
inline constexpr const char* anyApp = "Messages and Calls from Any App";
inline constexpr const char* openMacSettings = "Open Mac Notification Settings";
inline constexpr const char* includePreviews = "Include message previews";
inline constexpr const char* previewsOn = "Titles and message text may cross this encrypted connection. The desktop’s own notification settings still apply. Reply appears only when Android allows it.";
inline constexpr const char* previewsOff = "Only the app and device name cross the connection. Message text stays on Android; Reply is unavailable.";
inline constexpr const char* needsAccess = "Needs notification access";
inline constexpr const char* androidHint = "On Android, open Tandril → Notifications → Open notification access, then allow Tandril.";
inline constexpr const char* appsAllowed = "Apps allowed to notify";
inline constexpr const char* appsLabel = "Apps";
inline constexpr const char* onlyChoose = "Only apps I choose";
inline constexpr const char* allApps = "All apps";
inline constexpr const char* choiceChats = "Texts, WhatsApp, Messenger and other chats come through. Turn on other apps to add them.";
inline constexpr const char* choiceNothing = "Nothing reaches this Mac until you turn an app on. Apps left off stay on Android.";
inline constexpr const char* choiceEvery = "Every app may notify this Mac; turn off the ones you don’t want.";
inline constexpr const char* appList = "App list";
inline constexpr const char* advanced = "Advanced app filter";
inline constexpr const char* blockLabel = "Android package to block";
inline constexpr const char* blockPlaceholder = "Android package (com.example.app)";
inline constexpr const char* block = "Block";
inline constexpr const char* history = "No notification history is saved by Tandril. Updates and reconnect snapshots stay quiet. Dismissing can clear a current notification on Android.";
inline constexpr const char* summaryChatsNone = "Messages and calls · Choose more apps…";
inline constexpr const char* summaryChatsPlus = "Messages and calls + ";
inline constexpr const char* chooseApps = "Choose apps…";
inline constexpr const char* appWord = " app";
inline constexpr const char* allowedSuffix = " allowed";
inline constexpr const char* allAllowed = "All apps allowed";
inline constexpr const char* allExcept = "All apps except ";
inline constexpr const char* searchApps = "Search apps";
inline constexpr const char* connectToList = "Connect this Android to list its apps. Update Tandril on Android if the list stays empty.";
inline constexpr const char* noMatch = "No apps match.";
inline constexpr const char* firstApps = "Showing the first apps Android reported; search to find others that have notified.";
inline constexpr const char* setupTitle = "Android notifications";
inline constexpr const char* setupIntro = "Choose which devices and apps may interrupt this Mac, and whether message text may cross the connection.";
inline constexpr const char* pairHint = "Pair Android from the Tandril menu. USB pairing or Scan Mac QR can establish local trust. Google sign-in is optional.";
inline constexpr const char* authenticated = "Authenticated connection";
inline constexpr const char* notConnected = "Not connected";
inline constexpr const char* routeNote = "Notifications can use an authenticated USB, Wi-Fi, or NetBird connection. Device access, app filters, and preview settings apply on every route.";

}  // namespace tandril::notification_texts
