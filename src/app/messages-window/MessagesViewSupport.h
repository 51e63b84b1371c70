#pragma once
// What the messages window's views share: the colour scheme in force, a token resolved in it, text
// from the model's strings, and the heights of the sidebar's header and rows. GUI thread only.

#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <QColor>
#include <QString>

#include <string>

namespace tandril::messagesview {

inline lumo::LumoColorScheme scheme() { return lumo::LumoAppearance::colorScheme(); }
inline QColor token(const lumo::LumoColorToken& t) { return t.resolve(scheme()); }
inline QString q(const std::string& s) { return QString::fromStdString(s); }

inline constexpr double headerHeight = 46;
inline constexpr double rowHeight = 56;

}  // namespace tandril::messagesview
