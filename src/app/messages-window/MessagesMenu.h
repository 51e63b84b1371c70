#pragma once
// The messages window's menus (a bubble's, a link's, a tile's, "Share…") in the house's chrome: the
// float surface over the page, a pane rim, the body type in the text inks and the key tint under
// the entry pointed at, in the colour scheme shown now. GUI thread only.

#include "lumo-kit/tokens/LumoColor.h"

#include <QColor>

class QMenu;

namespace tandril {

struct MessagesMenu {
    // Dresses `menu` for the scheme in force; call it before the menu opens.
    static void dress(QMenu& menu);
    // The menu's ground in a scheme: the float surface as seen over the page.
    static QColor surface(lumo::LumoColorScheme scheme);
};

}  // namespace tandril
