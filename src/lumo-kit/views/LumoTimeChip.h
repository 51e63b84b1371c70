#pragma once
// A time as a small capsule button that plays from that moment: the text as given, in the label
// style with tabular digits, on the theme's key tint. Main thread only; the action runs there.

#include "lumo-kit/controls/LumoControl.h"

#include <functional>

namespace tandril::lumo {

class LumoTimeChip : public LumoControl {
public:
    LumoTimeChip(const QString& time, std::function<void()> action, QWidget* parent = nullptr);
    QString time() const { return time_; }
    // Pressed (while enabled), else hover, else none.
    std::optional<QColor> stateLayer(const LumoEnvironment& env) const;
    QSize sizeHint() const override;

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override;
    double pressedScale() const override { return 1; }

private:
    QString time_;
};

}  // namespace tandril::lumo
