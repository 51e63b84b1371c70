#pragma once
// The host for glass that floats over other content (the mirrored picture, a transparent window):
// it paints no background of its own and is never opaque, so whatever lies behind shows through
// wherever its content draws nothing. Main thread only.

#include <QMargins>
#include <QWidget>
#include <functional>
#include <optional>

#include "lumo-kit/theme/LumoGlassTheme.h"

namespace tandril::lumo {

class LumoGlassHostingView final : public QWidget {
public:
    // Builds the content once, as a child of the host, filling it edge to edge. With a theme, every
    // descendant that reads the glass theme gets exactly that one; without, the surrounding
    // environment's (the library's default colours at the root of a tree).
    using Content = std::function<QWidget*(QWidget* parent)>;
    LumoGlassHostingView(std::optional<LumoGlassTheme> theme, const Content& content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    const std::optional<LumoGlassTheme>& theme() const { return theme_; }
    static bool isOpaque() { return false; }
    // Nothing is kept clear of a title bar: the content reaches every edge.
    static QMargins safeAreaInsets() { return {}; }

private:
    std::optional<LumoGlassTheme> theme_;
    QWidget* content_ = nullptr;
};

}  // namespace tandril::lumo
