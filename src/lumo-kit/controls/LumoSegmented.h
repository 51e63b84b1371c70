#pragma once
// The single-choice segmented control: labels on a capsule track with a raised thumb behind the
// chosen one, sliding to a new choice. The caller owns the selection: a pick is reported through
// select and shows once the caller passes the new selection back.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <optional>
#include <vector>

namespace tandril::lumo {

enum class LumoSegmentedDensity { pointer, desktop };
enum class LumoSegmentedTrack { fill, solid };
enum class LumoSegmentedLabels { titles, symbols };

struct LumoSegmentOption {
    QString value;  // the option's identity; values of one control are distinct
    QString title;  // the visible label and always the accessibility label
    std::optional<LumoSymbolName> symbol;
    bool isEnabled = true;
    std::optional<QString> help;
};

// The measures of a density at a display scale.
struct LumoSegmentedMetrics {
    double controlHeight, inset, spacing, segmentHeight, titlePadding, glyphPadding, glyphSize;
    LumoTextStyle style;
    LumoFontWeight selectedWeight, otherWeight;
    static LumoSegmentedMetrics of(LumoSegmentedDensity density, double displayScale);
};

class LumoSegmented;

// One segment: a button whose label is the option's glyph and/or title.
class LumoSegmentButton : public LumoControl {
public:
    LumoSegmentButton(LumoSegmented* owner, int index);
    bool selected() const;
    bool glyphAlone() const;
    QSize sizeHint() const override;
    bool lumoSelected() const override { return selected(); }
    std::optional<bool> lumoChecked() const override { return selected(); }
    const LumoSegmentOption& option() const;
    QColor ink(const LumoEnvironment& env) const;

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    double pressedScale() const override { return 1; }

private:
    LumoSegmented* owner_;
    int index_;
    LumoAnimatedValue selectedAmount_;
    bool lastSelected_;
};

class LumoSegmented : public QWidget, public LumoAccessibleInfo {
public:
    LumoSegmented(const QString& label, std::vector<LumoSegmentOption> options, std::optional<QString> selection,
                  LumoSegmentedDensity density, LumoSegmentedTrack track = LumoSegmentedTrack::fill,
                  LumoSegmentedLabels labels = LumoSegmentedLabels::titles, std::function<void(const QString&)> select = {},
                  QWidget* parent = nullptr);

    void setSelection(std::optional<QString> selection);
    const std::optional<QString>& selection() const { return selection_; }
    const std::vector<LumoSegmentOption>& options() const { return options_; }
    LumoSegmentedDensity density() const { return density_; }
    LumoSegmentedLabels labels() const { return labels_; }
    LumoSegmentedMetrics metrics() const;
    LumoSegmentButton* segment(int index) const { return segments_.at(std::size_t(index)); }
    // The thumb's rectangle now (none without a selected segment), in control coordinates.
    std::optional<QRectF> thumbRect() const;

    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::Grouping; }

    // Called by a segment when it is activated.
    void activate(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void layoutSegments();
    std::optional<QRectF> targetThumb() const;

    std::vector<LumoSegmentOption> options_;
    std::optional<QString> selection_;
    LumoSegmentedDensity density_;
    LumoSegmentedTrack track_;
    LumoSegmentedLabels labels_;
    std::function<void(const QString&)> select_;
    std::vector<LumoSegmentButton*> segments_;
    LumoAnimatedValue thumbX_, thumbW_;
    bool thumbShown_ = false;
};

}  // namespace tandril::lumo
