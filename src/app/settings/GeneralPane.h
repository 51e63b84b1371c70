#pragma once
// The General page of the settings window: appearance, open at login, pairing, Remote Mac, the
// optional account, the diagnostic log and the report row, and the version. A view over what its source
// reads and calls; it keeps no state of its own but whether the last Show in Files showed the log,
// and redraws when the source says something changed.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/settings/LoginItemSwitch.h"
#include "app/settings/SettingsAccount.h"
#include "app/settings/SettingsBlocks.h"
#include "platform/observable/Signal.h"

namespace tandril {

namespace lumo {
class LumoDesktopButton;
class LumoDesktopSwitch;
class WallpaperModel;
}  // namespace lumo

// What the page reads and calls.
struct GeneralPageSource {
    // The account; none leaves it as in a build without sign-in.
    std::shared_ptr<SettingsAccount> account;
    // Open at login; none leaves the row without its switch.
    std::shared_ptr<LoginItemSwitch> login;
    std::function<void()> showPairing;
    // Remote Mac: whether it is on, and the switch's flip; none leaves its group out.
    std::function<bool()> remoteEnabled;
    std::function<void(bool on)> setRemoteEnabled;
    // The remote access line under Remote Mac's switch; none leaves the group without it.
    std::function<std::string()> remoteMessage;
    // Opens the guided setup; none leaves its row out.
    std::function<void()> showSetup;
    // Shows the log file in the desktop's file manager, then says whether anything showed it.
    std::function<void(std::function<void(bool shown)>)> revealLog;
    // Where the log file is, for the person to find it when nothing could show it.
    std::string logPath;
    // The appearance picker's model; none leaves the row without its picker.
    lumo::WallpaperModel* wallpaper = nullptr;
    // The problem-report row; none leaves it out.
    std::function<QWidget*()> makeReportRow;
    // The app's build settings ("CFBundleShortVersionString", "CFBundleVersion").
    std::function<nlohmann::json()> bundleInfo;
    // Calls back whenever what the page shows may have changed; the connections end with the page.
    std::function<std::vector<Connection>(std::function<void()>)> watch;
};

class GeneralPane : public SettingsScroll {
public:
    static constexpr const char* pairingTitle = "Pairing";
    static constexpr const char* accountGroup = "Google Account · Optional";
    static constexpr const char* accountFooter = "USB and local Wi‑Fi pairing work without an account.";
    static constexpr const char* diagnosticsTitle = "Diagnostics";
    static constexpr const char* aboutTitle = "About";
    static constexpr const char* appearance = "Appearance";
    static constexpr const char* pairTitle = "Pair Android";
    static constexpr const char* pairDetail = "Show the QR code to connect an Android phone or tablet.";
    static constexpr const char* showPairing = "Show Pairing QR";
    static constexpr const char* remoteTitle = "Remote Mac";
    static constexpr const char* remoteDetail =
        "Lets a paired Android device see and control this Mac whenever it asks, without asking you first.";
    static constexpr const char* signedIn = "Signed in";
    static constexpr const char* signOut = "Sign Out";
    static constexpr const char* notSignedIn = "Not Signed In";
    static constexpr const char* signInDetail = "Sign in on both devices for account connections.";
    static constexpr const char* noAccounts = "Account connections aren’t available in this build.";
    // Only an account connection asks for Remote Mac: a build without accounts has nothing to ask.
    static constexpr const char* noRemoteRequests = "Remote Mac requests aren’t available in this build.";
    static constexpr const char* cancel = "Cancel";
    static constexpr const char* signIn = "Sign In with Google";
    static constexpr const char* logTitle = "Tandril Log";
    static constexpr const char* logDetail = "For reporting a problem. Stays on this Mac.";
    static constexpr const char* showInFinder = "Show in Files";  // the desktop's file manager
    // In place of the log row's detail when no file manager showed the log: where it is.
    static std::string logNotShown(const std::string& path) {
        return "No file manager could show the log. It is at " + path + ".";
    }
    static constexpr const char* appName = "Tandril";
    static constexpr const char* openAtLogin = "Open at login";
    static constexpr const char* versionPrefix = "Version ";
    static constexpr const char* setUpTitle = "Set Up Tandril";
    static constexpr const char* setUpButton = "Open Setup";

    explicit GeneralPane(GeneralPageSource source, QWidget* parent = nullptr);

    // "Version 1.4 (212)" from the build settings; none without a short version.
    static std::optional<std::string> version(const nlohmann::json& info);

    // What the tests look at.
    SettingsRow* accountRow() const { return accountRow_; }
    // The account row's buttons, left to right.
    std::vector<lumo::LumoDesktopButton*> accountButtons() const { return accountButtons_; }
    lumo::LumoDesktopSwitch* loginSwitch() const { return loginSwitch_; }
    lumo::LumoDesktopSwitch* remoteSwitch() const { return remoteSwitch_; }
    lumo::LumoDesktopButton* loginItemsButton() const { return loginItemsButton_; }
    lumo::LumoDesktopButton* pairButton() const { return pairButton_; }
    lumo::LumoDesktopButton* setUpButtonWidget() const { return setUp_; }
    lumo::LumoDesktopButton* revealButton() const { return revealButton_; }
    SettingsRow* logRow() const { return logRow_; }
    SettingsRow* versionRow() const { return versionRow_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void revealLog();

    GeneralPageSource source_;
    QWidget* body_ = nullptr;
    std::vector<Connection> watches_;
    SettingsRow* accountRow_ = nullptr;
    std::vector<lumo::LumoDesktopButton*> accountButtons_;
    lumo::LumoDesktopSwitch* loginSwitch_ = nullptr;
    lumo::LumoDesktopSwitch* remoteSwitch_ = nullptr;
    lumo::LumoDesktopButton* loginItemsButton_ = nullptr;
    lumo::LumoDesktopButton* pairButton_ = nullptr;
    lumo::LumoDesktopButton* setUp_ = nullptr;
    lumo::LumoDesktopButton* revealButton_ = nullptr;
    SettingsRow* logRow_ = nullptr;
    // Set when the last Show in Files showed nothing; cleared by one that shows the log.
    std::optional<std::string> logProblem_;
    SettingsRow* versionRow_ = nullptr;
};

}  // namespace tandril
