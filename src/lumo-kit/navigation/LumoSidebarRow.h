#pragma once
// The navigation row of a window's sidebar: a glyph (or a coloured dot), a one-line title with an
// optional subtitle, and a trailing count badge, tag or text badge. The caller owns the selection.
// Main thread only; action runs there.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <functional>
#include <optional>

namespace tandril::lumo {

class LumoToolbarBadge;

class LumoSidebarRow : public LumoControl {
public:
    struct Options {
        std::optional<QString> subtitle = {};
        std::optional<QString> badge = {};
        std::optional<LumoTagMeaning> badgeMeaning = {};
        long long countBadge = 0;
        QString badgeNoun = QStringLiteral("unread");
        bool selected = false;
        std::optional<QColor> dot = {};  // replaces the glyph when set
    };
    LumoSidebarRow(const QString& title, LumoSymbolName icon, Options options, std::function<void()> action,
                   QWidget* parent = nullptr);

    // Pressed wins, then selected (the key tint), then hovered; else transparent.
    static QColor fill(bool selected, bool hovered, bool pressed, LumoColorScheme scheme);
    static QColor fill(bool selected, bool hovered, bool pressed, const LumoGlassTheme& theme);
    QColor currentFill(const LumoEnvironment& env) const;

    const Options& options() const { return options_; }
    QWidget* trailing() const { return trailing_; }
    QRectF titleRect() const;
    QSize sizeHint() const override;
    QString lumoValue() const override;
    bool lumoSelected() const override { return options_.selected; }
    // The row the sidebar's keyboard cursor rests on, where that is not the selected row: it takes
    // the hover wash until the cursor moves on.
    void setKeyboardCurrent(bool current);
    bool keyboardCurrent() const { return keyboardCurrent_; }

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override;
    double pressedScale() const override { return 1; }
    void resizeEvent(QResizeEvent*) override;

private:
    void placeTrailing();
    QSizeF trailingSize() const;

    QString title_;
    LumoSymbolName icon_;
    Options options_;
    QWidget* trailing_ = nullptr;  // count badge or tag
    bool keyboardCurrent_ = false;
};

}  // namespace tandril::lumo
