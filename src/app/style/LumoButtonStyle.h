#pragma once
// The app's standard text button: the design system's desktop button, prominent (the accent fill)
// or plain (glass), regular size, as wide as its label.

#include "lumo-kit/controls/LumoDesktopButton.h"

namespace tandril {

struct LumoButtonStyle {
    bool prominent = false;

    lumo::LumoDesktopButton::Kind kind() const {
        return prominent ? lumo::LumoDesktopButton::Kind::primary : lumo::LumoDesktopButton::Kind::glass;
    }
    lumo::LumoDesktopButton* make(const QString& title, QWidget* parent = nullptr) const {
        return new lumo::LumoDesktopButton(title, kind(), lumo::LumoDesktopButton::Size::regular, std::nullopt,
                                           lumo::LumoDesktopButton::Tint::ink2, parent);
    }
};

}  // namespace tandril
