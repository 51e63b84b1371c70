#pragma once
// Toolbar pieces: icon items grouped in floating glass capsules, and the count badge that sits on
// the upper-right shoulder of a circular toolbar glyph.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <QHBoxLayout>

#include <optional>

namespace tandril::lumo {

// A floating glass capsule, 36 high, that lays its items side by side with 6 points each side.
class LumoDesktopToolbarGroup : public QWidget, public LumoAccessibleInfo {
public:
    static constexpr double inset = 6;
    explicit LumoDesktopToolbarGroup(QWidget* parent = nullptr);
    void addItem(QWidget* item);
    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::ToolBar; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QHBoxLayout* layout_;
};

// A 32 × 24 icon button; `on` keeps a control-coloured capsule behind the glyph. No press scale, no
// disabled opacity: a disabled item draws its glyph in the third ink.
class LumoDesktopToolbarItem : public LumoControl {
public:
    static constexpr double iconSize = 20;
    LumoDesktopToolbarItem(const QString& label, LumoSymbolName symbol, bool on = false,
                           std::function<void()> action = {}, QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    void setOn(bool on);
    QColor ink(const LumoEnvironment& env) const;
    // The capsule behind the glyph: control when on, else pressed, else hover, else none.
    std::optional<QColor> plate(const LumoEnvironment& env) const;
    QSize sizeHint() const override { return {32, 24}; }

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    double pressedScale() const override { return 1; }
    bool dimsWhenDisabled() const override { return false; }

private:
    LumoSymbolName symbol_;
    bool on_;
};

struct LumoBadgeCount {
    // Nothing below 1, the cap followed by "+" above the cap, else the count.
    static std::optional<QString> text(long long count, long long cap);
};

struct LumoToolbarBadgeMetrics {
    static double centreDistance(double diameter) { return diameter * 0.5 + 4; }
    static double inset(double diameter) { return diameter * 0.5 - centreDistance(diameter) / 1.4142135623730951; }
};

// A 16-point-high capsule in the badge colour with short text; hidden from assistive technologies.
class LumoToolbarBadge : public QWidget, public LumoAccessibleInfo {
public:
    explicit LumoToolbarBadge(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    // Enters with a fade and a scale on the press "up" spring; leave() plays it backwards and then
    // deletes the badge.
    void enter();
    void leave();
    bool leaving() const { return leaving_; }
    double presence() const { return presence_.value(); }
    QSize sizeHint() const override;
    bool lumoHidden() const override { return true; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    LumoAnimatedValue presence_;
    bool leaving_ = false;
};

// Puts a badge for count over host (a circular glyph of the given diameter at its top-leading
// corner) and sets the host's spoken value to the real count and noun. Call again to update; a count
// below 1 removes the badge. Returns the badge, or null when there is none.
LumoToolbarBadge* lumoToolbarBadge(QWidget* host, long long count, long long cap, double diameter, const QString& noun);

}  // namespace tandril::lumo
