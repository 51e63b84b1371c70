#pragma once
// Drawing primitives every control shares: shapes, strokes inside an edge, cached drop shadows and
// the least form of the glass, control-fill and pane-glass backgrounds.

#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoShadow.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace tandril::lumo {

struct LumoPaint {
    // A rounded rectangle whose radius is clamped to half the shorter side (so LumoRadius.pill
    // gives a capsule at any height).
    static QPainterPath roundedRect(const QRectF& rect, double radius);
    static QPainterPath capsule(const QRectF& rect) { return roundedRect(rect, 1e9); }
    static double effectiveRadius(const QRectF& rect, double radius);

    static void fill(QPainter& p, const QRectF& rect, double radius, const QColor& color);
    // Strokes the shape's border inside its edge (the band lies within rect).
    static void strokeInside(QPainter& p, const QRectF& rect, double radius, double width, const QColor& color);

    // Draws the shadow's layers for scheme under a rounded-rectangle silhouette. Each layer is a
    // blurred pixmap made once per size, radius, layer and scale and kept in a small cache.
    static void shadow(QPainter& p, const QRectF& rect, double radius, const LumoShadow& shadow,
                       LumoColorScheme scheme);
    static int shadowCacheSize();

    // The glass background of a control (drawn as the control fill on a pane or when material is
    // fill); state strengthens fill and rim when not at rest.
    static void glass(QPainter& p, const QRectF& rect, double radius, const std::optional<QColor>& fill, bool floating,
                      LumoGlassState state, LumoControlMaterial material, const LumoEnvironment& env);
    static void controlFill(QPainter& p, const QRectF& rect, double radius, const std::optional<QColor>& fill,
                            LumoGlassState state, const LumoEnvironment& env) {
        glass(p, rect, radius, fill, false, state, LumoControlMaterial::fill, env);
    }
    // The glass pane behind a container (cards, grouped boxes, the status footer).
    static void paneGlass(QPainter& p, const QRectF& rect, double radius, const std::optional<QColor>& tint,
                          const LumoShadow& shadow, bool paneFill, const LumoEnvironment& env);

    // The translucent wash of a hovered or pressed control, clear at rest.
    static std::optional<QColor> stateLayer(LumoGlassState state, const LumoEnvironment& env);
    // A large still surface (a window's glass, a group's pane): `draw` paints it into a picture of
    // the given size at the painter's pixel ratio once for `look` (everything it depends on but the
    // size), and each later paint copies the part it needs. A few recent looks are kept.
    static void still(QPainter& p, QSize size, const QString& look, const std::function<void(QPainter&)>& draw);
};

}  // namespace tandril::lumo
