#pragma once
// Small views that show rather than act: the glyph tile, the tag, the progress bar and the status
// footer with its status dot.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <optional>

namespace tandril::lumo {

// A rounded square in the theme's control colour with a thin rim, framing a glyph. Decoration:
// hidden from assistive technologies. A glyph larger than the tile is not clipped.
class LumoGlyphTile : public QWidget, public LumoAccessibleInfo {
public:
    LumoGlyphTile(double size, LumoSymbolName symbol, double symbolSize, double symbolWeight, double radius = 10,
                  QWidget* parent = nullptr);
    double radius() const { return radius_; }
    QSize sizeHint() const override;
    bool lumoHidden() const override { return true; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double size_, radius_;
    LumoSymbolName symbol_;
    double symbolSize_, symbolWeight_;
};

enum class LumoTagMeaning { success, warning, destructive, info, neutral };

struct LumoTagColors {
    QColor fill;
    QColor ink;
};

struct LumoTagMeanings {
    static const std::vector<LumoTagMeaning>& allCases();
    // With the theme: neutral follows the wallpaper's control and ink-2 roles.
    static LumoTagColors colors(LumoTagMeaning meaning, const LumoGlassTheme& theme);
    // The same choice from the fixed tokens only.
    static LumoTagColors colors(LumoTagMeaning meaning, LumoColorScheme scheme);
};

// A 20-point capsule with a short title, optionally led by a 12-point glyph.
class LumoTag : public QWidget, public LumoAccessibleInfo {
public:
    LumoTag(const QString& title, LumoTagMeaning meaning, std::optional<LumoSymbolName> symbol = std::nullopt,
            QWidget* parent = nullptr);
    QString title() const { return title_; }
    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::StaticText; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    LumoTagMeaning meaning_;
    std::optional<LumoSymbolName> symbol_;
};

// A 4-point capsule track with a fill for a fraction from 0 to 1, read out as a whole percentage.
class LumoProgressBar : public QWidget, public LumoAccessibleInfo {
public:
    static constexpr double barHeight = 4;  // the fixed height (QWidget::height is the widget's own)
    LumoProgressBar(double value, const QString& label, QWidget* parent = nullptr);
    // Not finite gives 0; below 0 gives 0, above 1 gives 1.
    static double clamp(double value);
    void setValue(double value);
    double value() const { return value_; }
    // The fill's width now, on a track of the given width (at least 4 for any positive value).
    double fillWidth(double trackWidth) const;
    QString percentText() const;
    QSize sizeHint() const override { return {200, 4}; }
    QAccessible::Role lumoRole() const override { return QAccessible::ProgressBar; }
    QString lumoValue() const override { return percentText(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double value_;
    LumoAnimatedValue shown_;
};

enum class LumoStatusDot { ok, busy, off };

// A full-width status card: a dot, a one-line title and an optional two-line detail on pane glass.
class LumoStatusFooter : public QWidget, public LumoAccessibleInfo {
public:
    LumoStatusFooter(const QString& title, std::optional<QString> detail, LumoStatusDot state, QWidget* parent = nullptr);
    static QColor dotColor(LumoStatusDot state, const LumoEnvironment& env);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QAccessible::Role lumoRole() const override { return QAccessible::StaticText; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    std::optional<QString> detail_;
    LumoStatusDot state_;
};

}  // namespace tandril::lumo
