#pragma once
// The app names its icons by the desktop's usual symbol names ("bell", "cable.connector", "wifi")
// and draws every one of them with the design system's glyphs, so all icons share one style.

#include "lumo-kit/glyphs/LumoSymbol.h"

#include <QWidget>

#include <string>
#include <string_view>
#include <unordered_map>

class QLabel;

namespace tandril {

// The fixed table from symbol names to glyphs, made once on first use. Several names share a glyph.
const std::unordered_map<std::string, lumo::LumoSymbolName>& lumoSymbolForSFName();

// The glyph of a symbol name: exact and case-sensitive; a name not in the table gives the
// information glyph.
lumo::LumoSymbolName lumoSymbol(std::string_view name);

// One glyph by symbol name, at the body text size and medium stroke weight unless told otherwise.
class AppIcon : public lumo::LumoSymbolView {
public:
    static double defaultSize();
    static double defaultWeight();
    explicit AppIcon(std::string_view name, double size = defaultSize(), double weight = defaultWeight(),
                     QWidget* parent = nullptr);
    const std::string& symbolName() const { return symbolName_; }

private:
    std::string symbolName_;
};

// A title beside an icon. The title is shown as given, as plain text.
class AppLabel : public QWidget {
public:
    AppLabel(const QString& title, std::string_view icon, double size = AppIcon::defaultSize(),
             QWidget* parent = nullptr);
    AppIcon* icon() const { return icon_; }
    QLabel* title() const { return title_; }

private:
    AppIcon* icon_;
    QLabel* title_;
};

}  // namespace tandril
