#include "lumo-kit/views/LumoMetaLine.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"

#include <QPainter>

#include <cmath>
#include <limits>

namespace tandril::lumo {
namespace {

LumoTextStyle timeStyle() {
    LumoTextStyle s = LumoType::caption();
    s.weight = LumoFontWeight::medium;
    s.tabular = true;
    return s;
}

double itemWidth(const LumoMetaItem& item) {
    return (item.symbol() ? 13 + 4 : 0) + LumoText::width(item.label, LumoType::caption());
}

}  // namespace

std::optional<LumoSymbolName> LumoMetaItem::symbol() const {
    switch (kind) {
    case Kind::place: return LumoSymbolName::objectLocation;
    case Kind::duration: return LumoSymbolName::objectClock;
    case Kind::count: return countSymbol;
    case Kind::text: break;
    }
    return std::nullopt;
}

LumoMetaItem LumoMetaItem::count(long long n, const QString& singular, const std::optional<QString>& plural,
                                 LumoSymbolName symbol) {
    const QString noun = n == 1 ? singular : plural.value_or(singular + 's');
    return {Kind::count, QString::number(n) + ' ' + noun, symbol};
}

std::vector<QPointF> LumoMetaFlow::place(const std::vector<QSizeF>& sizes, double width) const {
    std::vector<QPointF> out;
    double x = 0, y = 0, line = 0;
    for (const QSizeF& s : sizes) {
        const double w = std::min(s.width(), width);
        if (x > 0 && width < x + w) {
            y += lineSpacing + line;
            x = 0;
            line = 0;
        }
        out.emplace_back(x, y);
        x += w + spacing;
        line = std::max(line, s.height());
    }
    return out;
}

QSizeF LumoMetaFlow::size(const std::vector<QSizeF>& sizes, std::optional<double> width) const {
    const double lineWidth = width.value_or(std::numeric_limits<double>::infinity());
    double x = 0, y = 0, line = 0, widest = 0;
    for (const QSizeF& s : sizes) {
        const double w = std::min(s.width(), lineWidth);
        if (x > 0 && lineWidth < x + w) {
            y += line + lineSpacing;
            x = 0;
            line = 0;
        }
        x += w + spacing;
        line = std::max(line, s.height());
        widest = std::max(widest, x - spacing);
    }
    return {width.value_or(widest), y + line};
}

LumoMetaLine::LumoMetaLine(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
    lumoInstallAccessibility();
    setAccessibleName(spokenText(options_));
    if (options_.status) {
        tag_ = new LumoTag(*options_.status, options_.statusMeaning, std::nullopt, this);
        tag_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(options_.wraps);
    setSizePolicy(policy);
    resize(sizeHint());
}

QString LumoMetaLine::spokenText(const Options& o) {
    QStringList parts;
    auto add = [&](const std::optional<QString>& s) {
        if (s && !s->isEmpty()) parts << *s;
    };
    add(o.time);
    for (const LumoMetaItem& item : o.items) add(item.label);
    add(o.status);
    add(o.detail);
    return parts.join(", ");
}

std::vector<LumoMetaLine::Piece> LumoMetaLine::pieces() const {
    std::vector<Piece> out;
    const double h = LumoText::height(LumoType::caption());
    if (options_.time) out.push_back({Piece::Kind::time, -1, LumoText::idealSize(*options_.time, timeStyle())});
    for (int i = 0; i < int(options_.items.size()); ++i) {
        out.push_back({Piece::Kind::item, i, QSizeF(itemWidth(options_.items[size_t(i)]), std::max(13.0, h))});
    }
    if (tag_) out.push_back({Piece::Kind::status, -1, QSizeF(tag_->sizeHint())});
    if (options_.detail) out.push_back({Piece::Kind::detail, -1, LumoText::idealSize(*options_.detail, LumoType::caption())});
    return out;
}

std::vector<QRectF> LumoMetaLine::layoutFor(double width) const {
    const std::vector<Piece> ps = pieces();
    std::vector<QRectF> rects;
    if (options_.wraps) {
        std::vector<QSizeF> sizes;
        for (const Piece& p : ps) sizes.push_back(p.ideal);
        const auto at = LumoMetaFlow{}.place(sizes, width);
        for (size_t i = 0; i < ps.size(); ++i) rects.emplace_back(at[i], QSizeF(std::min(sizes[i].width(), width), sizes[i].height()));
        return rects;
    }
    // One line: the detail gives way first, then the items (shared evenly); time and tag never.
    double fixed = 0, items = 0, detail = 0;
    for (const Piece& p : ps) {
        if (p.kind == Piece::Kind::time || p.kind == Piece::Kind::status) fixed += p.ideal.width();
        else if (p.kind == Piece::Kind::item) items += p.ideal.width();
        else detail += p.ideal.width();
    }
    const double gaps = ps.empty() ? 0 : 6.0 * double(ps.size() - 1);
    double room = std::max(0.0, width - fixed - gaps);
    const double detailShown = std::min(detail, std::max(0.0, room - items));
    const double itemScale = items > 0 ? std::min(1.0, room / items) : 1;
    double lineHeight = 0;
    for (const Piece& p : ps) lineHeight = std::max(lineHeight, p.ideal.height());
    double x = 0;
    for (const Piece& p : ps) {
        double w = p.ideal.width();
        if (p.kind == Piece::Kind::item) w *= itemScale;
        if (p.kind == Piece::Kind::detail) w = detailShown;
        rects.emplace_back(x, (lineHeight - p.ideal.height()) / 2, w, p.ideal.height());
        x += w + 6;
    }
    return rects;
}

std::vector<QRectF> LumoMetaLine::pieceRects() const { return layoutFor(width()); }

int LumoMetaLine::heightForWidth(int width) const {
    std::vector<QSizeF> sizes;
    for (const Piece& p : pieces()) sizes.push_back(p.ideal);
    if (options_.wraps) return int(std::ceil(LumoMetaFlow{}.size(sizes, double(width)).height()));
    double h = 0;
    for (const QSizeF& s : sizes) h = std::max(h, s.height());
    return int(std::ceil(h));
}

QSize LumoMetaLine::sizeHint() const {
    std::vector<QSizeF> sizes;
    for (const Piece& p : pieces()) sizes.push_back(p.ideal);
    const QSizeF s = LumoMetaFlow{}.size(sizes, std::nullopt);
    return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
}

void LumoMetaLine::resizeEvent(QResizeEvent*) {
    if (!tag_) return;
    const std::vector<Piece> ps = pieces();
    const std::vector<QRectF> rects = layoutFor(width());
    for (size_t i = 0; i < ps.size(); ++i) {
        if (ps[i].kind == Piece::Kind::status) tag_->setGeometry(rects[i].toAlignedRect());
    }
}

void LumoMetaLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoGlassTheme theme = LumoEnvironment::of(this).theme;
    const std::vector<Piece> ps = pieces();
    const std::vector<QRectF> rects = layoutFor(width());
    for (size_t i = 0; i < ps.size(); ++i) {
        const QRectF r = rects[i];
        switch (ps[i].kind) {
        case Piece::Kind::time: LumoText::draw(p, r, *options_.time, timeStyle(), theme.ink()); break;
        case Piece::Kind::item: {
            const LumoMetaItem& item = options_.items[size_t(ps[i].item)];
            double x = r.left();
            if (auto s = item.symbol()) {
                if (r.width() >= 13) LumoSymbol::paint(p, QRectF(x, r.center().y() - 6.5, 13, 13), *s, 2, theme.ink2());
                x += 13 + 4;
            }
            if (r.right() > x) LumoText::draw(p, QRectF(x, r.top(), r.right() - x, r.height()), item.label, LumoType::caption(), theme.ink2());
            break;
        }
        case Piece::Kind::detail:
            if (r.width() > 0) LumoText::draw(p, r, *options_.detail, LumoType::caption(), theme.ink2());
            break;
        case Piece::Kind::status: break;  // the tag draws itself
        }
    }
}

}  // namespace tandril::lumo
