#pragma once
// Scrolled content dissolving into the glass at a window's top bar and bottom edge: the geometry of
// the two edge zones, the tint ramp (a band of the theme's haze fading into the content), the blur of
// one item by where its centre lies, and the per-pixel edge blur, which needs the shader library
// "LumoShaders.metallib" in the resource bundle. No build carries that library (there is no shader
// runtime for it here), so the per-pixel blur leaves content unchanged, logs that once, and the tint
// ramp alone marks the edge. Main thread only, except LumoShaders::library() (thread-safe).

#include "lumo-kit/theme/LumoEnvironment.h"

#include <QWidget>

#include <array>
#include <filesystem>
#include <optional>

namespace tandril::lumo {

enum class LumoEdge { top = 1, bottom = 2 };
struct LumoEdges {
    int raw = 0;
    static constexpr LumoEdges top() { return {1}; }
    static constexpr LumoEdges bottom() { return {2}; }
    static constexpr LumoEdges all() { return {3}; }
    constexpr bool contains(LumoEdges e) const { return (raw & e.raw) == e.raw; }
    constexpr LumoEdges operator|(LumoEdges o) const { return {raw | o.raw}; }
    constexpr bool operator==(const LumoEdges&) const = default;
};

struct LumoEdgeZone {
    static constexpr double topFull = 54, topRamp = 40, top = 94;
    static constexpr double bottomFull = 70, bottomRamp = 56, bottom = 126;
    static constexpr std::array<double, 5> radii{2, 6, 12, 20, 32};
    static constexpr const char* space = "lumo.edge.viewport";

    // scrollOffset ÷ 40, clamped to 0…1; not a number gives 0.
    static double topStrength(double scrollOffset);
    // The ramp curve through (0,0), (0.2,2), (0.4,6), (0.6,12), (0.8,20), (1,32).
    static double radius(double t);
    // The blur radius at y in a viewport of the given height.
    static double radius(double y, double height, double topStrength, LumoEdges edges);
};

// The shader library of the per-pixel blur: looked up once in the resource bundle; a missing one is
// logged once on the wallpaper log and stays absent.
struct LumoShaders {
    static const std::optional<std::filesystem::path>& library();
};

// The tint ramp: a band of the theme's haze, strongest at the window edge and clear where it meets
// the content. Ignores the pointer and assistive technologies.
class LumoEdgeEffect : public QWidget {
public:
    LumoEdgeEffect(LumoEdge edge, std::optional<double> height, double strength, QWidget* parent = nullptr);
    double bandHeight() const { return height_; }
    void setStrength(double strength);
    double strength() const { return strength_; }
    // The colour at the band's window edge for env (the inner edge is the same colour, clear).
    QColor edgeColor(const LumoEnvironment& env) const;
    QSize sizeHint() const override { return {200, int(std::ceil(height_))}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    LumoEdge edge_;
    double height_;
    double strength_;
};

// Marks a scroll area's viewport as the frame edge zones are measured against.
void lumoEdgeViewport(QWidget* viewport);
// The viewport above widget (none: no enclosing viewport) and its height (0 without one).
QWidget* lumoEdgeViewportOf(const QWidget* widget);

// Blurs item uniformly by the radius at its centre in the enclosing viewport; call again on every
// scroll. Returns the radius applied (0 with reduce transparency, or when nothing blurs).
double lumoEdgeItemBlur(QWidget* item, double scrollOffset, LumoEdges edges);
// The per-pixel blur of scrolled content; without the shader library (always here) the content is
// left unchanged. Returns whether a blur was applied.
bool lumoEdgeBlur(QWidget* content, LumoEdges edges);

}  // namespace tandril::lumo
