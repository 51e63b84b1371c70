#include "lumo-kit/controls/LumoIndicators.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"

#include <QPainter>

#include <cmath>

namespace tandril::lumo {

LumoGlyphTile::LumoGlyphTile(double size, LumoSymbolName symbol, double symbolSize, double symbolWeight, double radius,
                             QWidget* parent)
    : QWidget(parent), size_(size), radius_(radius), symbol_(symbol), symbolSize_(symbolSize), symbolWeight_(symbolWeight) {
    lumoInstallAccessibility();
    setFixedSize(sizeHint());
}

QSize LumoGlyphTile::sizeHint() const {
    const int s = int(std::ceil(std::max(size_, symbolSize_)));
    return {s, s};
}

void LumoGlyphTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    const QPointF c = QRectF(rect()).center();
    const QRectF tile(c.x() - size_ / 2, c.y() - size_ / 2, size_, size_);
    LumoPaint::fill(p, tile, radius_, env.theme.control());
    LumoPaint::strokeInside(p, tile, radius_, 1, env.theme.paneRim());
    LumoSymbol::paint(p, QRectF(c.x() - symbolSize_ / 2, c.y() - symbolSize_ / 2, symbolSize_, symbolSize_), symbol_,
                      symbolWeight_, env.theme.ink());
}

const std::vector<LumoTagMeaning>& LumoTagMeanings::allCases() {
    static const std::vector<LumoTagMeaning> all{LumoTagMeaning::success, LumoTagMeaning::warning,
                                                 LumoTagMeaning::destructive, LumoTagMeaning::info,
                                                 LumoTagMeaning::neutral};
    return all;
}

LumoTagColors LumoTagMeanings::colors(LumoTagMeaning meaning, const LumoGlassTheme& theme) {
    const LumoColorScheme s = theme.scheme;
    switch (meaning) {
    case LumoTagMeaning::success: return {LumoColor::successFill().resolve(s), LumoColor::onFill().resolve(s)};
    case LumoTagMeaning::warning: return {LumoColor::warningFill().resolve(s), LumoColor::onFill().resolve(s)};
    case LumoTagMeaning::destructive: return {LumoColor::destructiveFill().resolve(s), LumoColor::onFill().resolve(s)};
    case LumoTagMeaning::info: return {LumoColor::infoFill().resolve(s), LumoColor::onFill().resolve(s)};
    case LumoTagMeaning::neutral: break;
    }
    return {theme.control(), theme.ink2()};
}

LumoTagColors LumoTagMeanings::colors(LumoTagMeaning meaning, LumoColorScheme scheme) {
    LumoGlassTheme plain;
    plain.scheme = scheme;
    return colors(meaning, plain);
}

namespace {
LumoTextStyle tagStyle() {
    LumoTextStyle s = LumoType::caption();
    s.weight = LumoFontWeight::medium;
    return s;
}
}  // namespace

LumoTag::LumoTag(const QString& title, LumoTagMeaning meaning, std::optional<LumoSymbolName> symbol, QWidget* parent)
    : QWidget(parent), title_(title), meaning_(meaning), symbol_(symbol) {
    lumoInstallAccessibility();
    setAccessibleName(title);
    setFixedHeight(20);
    resize(sizeHint());
}

QSize LumoTag::sizeHint() const {
    const double glyph = symbol_ ? LumoType::caption().size + 4 : 0;
    return {int(std::ceil(8 + glyph + LumoText::width(title_, tagStyle()) + 8)), 20};
}

void LumoTag::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    const LumoTagColors colors = LumoTagMeanings::colors(meaning_, env.theme);
    const QRectF r(rect());
    LumoPaint::fill(p, r, 1e9, colors.fill);
    double x = 8;
    if (symbol_) {
        const double g = LumoType::caption().size;
        LumoSymbol::paint(p, QRectF(x, (r.height() - g) / 2, g, g), *symbol_, 1.75, colors.ink);
        x += g + 4;
    }
    LumoText::draw(p, QRectF(x, 0, r.width() - x - 8, r.height()), title_, tagStyle(), colors.ink);
}

LumoProgressBar::LumoProgressBar(double value, const QString& label, QWidget* parent)
    : QWidget(parent), value_(clamp(value)), shown_(clamp(value)) {
    lumoInstallAccessibility();
    setAccessibleName(label);
    setFixedHeight(int(barHeight));
    shown_.setOnFrame([this] { update(); });
}

double LumoProgressBar::clamp(double v) {
    if (!std::isfinite(v) || v <= 0) return 0;
    return v > 1 ? 1 : v;
}

void LumoProgressBar::setValue(double v) {
    value_ = clamp(v);
    shown_.set(value_, LumoRecipe::ProgressAlive::value(), LumoEnvironment::of(this).reduceMotion);
    update();
}

double LumoProgressBar::fillWidth(double trackWidth) const {
    const double shown = std::max(0.0, shown_.value());
    if (value_ <= 0 && shown <= 0) return 0;
    return std::max(shown * trackWidth, barHeight);
}

QString LumoProgressBar::percentText() const {
    return QString::number(static_cast<long long>(std::round(value_ * 100))) + QLatin1Char('%');
}

void LumoProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    const QRectF track(0, (height() - barHeight) / 2, width(), barHeight);
    LumoPaint::fill(p, track, 1e9, env.color(LumoColor::statePressed()));
    const double w = fillWidth(track.width());
    if (w > 0) LumoPaint::fill(p, QRectF(track.left(), track.top(), w, barHeight), 1e9, env.theme.keyIndicator());
}

LumoStatusFooter::LumoStatusFooter(const QString& title, std::optional<QString> detail, LumoStatusDot state,
                                   QWidget* parent)
    : QWidget(parent), title_(title), detail_(std::move(detail)), state_(state) {
    lumoInstallAccessibility();
    setAccessibleName(detail_ ? title_ + QStringLiteral(", ") + *detail_ : title_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Inside the card everything sees a pane.
    LumoEnvironment::setSurface(this, LumoSurface::pane);
}

QColor LumoStatusFooter::dotColor(LumoStatusDot state, const LumoEnvironment& env) {
    switch (state) {
    case LumoStatusDot::ok: return env.color(LumoColor::successIndicator());
    case LumoStatusDot::busy: return env.theme.keyIndicator();
    case LumoStatusDot::off: break;
    }
    return env.theme.ink3();
}

namespace {
LumoTextStyle footerTitle() {
    LumoTextStyle s = LumoType::caption();
    s.weight = LumoFontWeight::semibold;
    return s;
}
}  // namespace

int LumoStatusFooter::heightForWidth(int w) const {
    double h = LumoText::height(footerTitle());
    if (detail_) {
        const int lines = LumoText::lineCount(*detail_, LumoType::caption(), w - 24, 2);
        h += 2 + LumoText::height(LumoType::caption(), lines);
    }
    return int(std::ceil(h + 24));
}

QSize LumoStatusFooter::sizeHint() const { return {320, heightForWidth(320)}; }

void LumoStatusFooter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    LumoEnvironment env = LumoEnvironment::of(this);
    const QRectF r(rect());
    LumoPaint::paneGlass(p, r, 18, std::nullopt, LumoShadow::card(), true, env);
    const double titleHeight = LumoText::height(footerTitle());
    LumoPaint::fill(p, QRectF(12, 12 + (titleHeight - 8) / 2, 8, 8), 1e9, dotColor(state_, env));
    LumoText::draw(p, QRectF(28, 12, r.width() - 40, titleHeight), title_, footerTitle(), env.theme.ink());
    if (detail_) {
        const double top = 12 + titleHeight + 2;
        LumoText::draw(p, QRectF(12, top, r.width() - 24, r.height() - top - 12), *detail_, LumoType::caption(),
                       env.theme.ink2(), Qt::AlignLeft | Qt::AlignTop, 2);
    }
}

}  // namespace tandril::lumo
