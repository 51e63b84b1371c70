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
    // A Wayland session: the device's view of this desktop is made with X11 capture and input,
    // which the compositor keeps to its own clients, so Remote Mac is refused there in words.
    static inline bool remoteDesktopMissing = false;

    static constexpr const char* pointerCaptureText =
        "Duzu needs an X11 session: GNOME on Wayland does not let other programs follow the pointer to the "
        "screen edge. Choose “GNOME on Xorg” at the login screen to use Duzu.";
    static constexpr const char* remoteDesktopText =
        "Remote Mac needs an X11 session: on GNOME on Wayland, Tandril cannot show this desktop on Android. "
        "Choose “GNOME on Xorg” at the login screen to use Remote Mac.";
    static constexpr const char* clipboardText =
        "On this desktop, what you copy reaches Android only while a Tandril window is active.";
};

}  // namespace tandril
