#pragma once

namespace tandril {

// What the desktop the app runs on keeps from working, said where a person starts the feature
// instead of letting it fail silently. `Main.cpp` sets both once at launch, before any menu is made;
// the GUI thread reads them.
struct DesktopLimits {
    // A Wayland session: no other program may follow the pointer to the screen's edge or grab it,
    // which Duzu needs, so Duzu cannot start there.
    static inline bool pointerCaptureMissing = false;
    // The app's windows run on the compositor's own protocol (no Xwayland): the desktop hands the
    // clipboard only to the window that has the keyboard.
    static inline bool clipboardNeedsFocus = false;
    // A Wayland session whose compositor offers no remote-desktop session (GNOME's does): the
    // device's view of this desktop cannot be made there, so Remote Mac is refused in words.
    static inline bool remoteDesktopMissing = false;

    static constexpr const char* pointerCaptureText =
        "Duzu needs an X11 session: GNOME on Wayland does not let other programs follow the pointer to the "
        "screen edge. Choose “GNOME on Xorg” at the login screen to use Duzu.";
    static constexpr const char* remoteDesktopText =
        "Remote Mac needs GNOME or an X11 session: this Wayland desktop does not let Tandril show it on Android. "
        "Choose “GNOME” or “GNOME on Xorg” at the login screen to use Remote Mac.";
    static constexpr const char* clipboardText =
        "On this desktop, what you copy reaches Android only while a Tandril window is active.";
};

}  // namespace tandril
