#pragma once
#include <string>

namespace tandril {

// The open-at-login row as the login-item controller words it.
struct GeneralLoginRow {
    std::string detail;
    bool openLoginItems = false;  // the button to the desktop's login-item settings, else a switch
    bool on = false;              // the switch's state
    std::string openLoginItemsTitle;  // the button's title
    bool operator==(const GeneralLoginRow&) const = default;
};

// Open at login as the General page shows and sets it: the row, switching it, reading it again
// from the desktop, and opening the desktop's login-item settings. The app answers it from its
// login-item controller. Main queue only.
class LoginItemSwitch {
public:
    virtual ~LoginItemSwitch() = default;

    virtual GeneralLoginRow row() const = 0;
    virtual void set(bool on) = 0;
    virtual void refresh() = 0;
    virtual void openLoginItems() = 0;
};

}  // namespace tandril
