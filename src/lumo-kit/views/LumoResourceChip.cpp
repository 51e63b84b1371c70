#include "lumo-kit/views/LumoResourceChip.h"

#include "lumo-kit/controls/LumoPointerStyles.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QPainter>

#include <cmath>
#include <limits>

namespace tandril::lumo {
namespace {

struct Metrics {
    double glyph, pad, height;
};
Metrics metrics(bool inlineSize) { return inlineSize ? Metrics{12, 6, 20} : Metrics{13, 8, 24}; }

LumoTextStyle titleStyle() {
    LumoTextStyle s = LumoType::secondary();
    s.weight = LumoFontWeight::medium;
    return s;
}

}  // namespace

const std::vector<LumoResourceKind>& LumoResourceKinds::allCases() {
    static const std::vector<LumoResourceKind> all{LumoResourceKind::web,  LumoResourceKind::app,    LumoResourceKind::document,
                                                   LumoResourceKind::page, LumoResourceKind::pdf,    LumoResourceKind::image,
                                                   LumoResourceKind::video, LumoResourceKind::data,  LumoResourceKind::code,
                                                   LumoResourceKind::folder, LumoResourceKind::item};
    return all;
}

QString LumoResourceKinds::rawValue(LumoResourceKind k) {
    static const char* names[] = {"web", "app", "document", "page", "pdf", "image", "video", "data", "code", "folder", "item"};
    return QString::fromLatin1(names[int(k)]);
}

std::optional<LumoResourceKind> LumoResourceKinds::fromRaw(const QString& raw) {
    for (LumoResourceKind k : allCases()) {
        if (rawValue(k) == raw) return k;
    }
    return std::nullopt;
}

LumoSymbolName LumoResourceKinds::symbol(LumoResourceKind k) {
    switch (k) {
    case LumoResourceKind::web: return LumoSymbolName::objectGlobe;
    case LumoResourceKind::app: return LumoSymbolName::objectApp;
    case LumoResourceKind::document: return LumoSymbolName::objectDocument;
    case LumoResourceKind::page: return LumoSymbolName::objectDisplay;
    case LumoResourceKind::pdf: return LumoSymbolName::objectDocumentFill;
    case LumoResourceKind::image: return LumoSymbolName::objectPhoto;
    case LumoResourceKind::video: return LumoSymbolName::objectFilm;
    case LumoResourceKind::data: return LumoSymbolName::viewGrid;
    case LumoResourceKind::code: return LumoSymbolName::objectKind;
    case LumoResourceKind::folder: return LumoSymbolName::objectFolder;
    case LumoResourceKind::item: break;
    }
    return LumoSymbolName::objectGoal;
}

bool LumoResourceKinds::isFile(LumoResourceKind k) {
    return k != LumoResourceKind::web && k != LumoResourceKind::app && k != LumoResourceKind::item;
}

QString LumoResourceKinds::extension(const QString& fileName) {
    QString name = fileName;
    while (name.size() > 1 && name.endsWith('/')) name.chop(1);
    const QString last = name.mid(name.lastIndexOf('/') + 1);
    const qsizetype dot = last.lastIndexOf('.');
    return dot < 0 ? QString() : last.mid(dot + 1).toLower();
}

LumoResourceKind LumoResourceKinds::forFile(const QString& fileName) {
    const QString e = extension(fileName);
    auto in = [&](std::initializer_list<const char*> list) {
        for (const char* x : list) {
            if (e == QLatin1String(x)) return true;
        }
        return false;
    };
    if (in({"md", "markdown", "txt", "rtf", "doc", "docx", "pages", "key", "pptx", "numbers"})) return LumoResourceKind::document;
    if (in({"html", "htm"})) return LumoResourceKind::page;
    if (in({"pdf"})) return LumoResourceKind::pdf;
    if (in({"png", "jpg", "jpeg", "gif", "svg", "webp", "heic"})) return LumoResourceKind::image;
    if (in({"mp4", "mov", "m4v", "webm"})) return LumoResourceKind::video;
    if (in({"csv", "tsv", "json", "xlsx", "yaml", "yml", "toml"})) return LumoResourceKind::data;
    if (in({"swift", "py", "ts", "tsx", "js", "jsx", "sh", "kt", "java", "rb", "go", "rs"})) return LumoResourceKind::code;
    if (e.isEmpty()) return LumoResourceKind::folder;
    return LumoResourceKind::document;
}

QString LumoResourceKinds::typeWord(const QString& fileName) {
    const QString e = extension(fileName);
    if (e == "md" || e == "markdown") return QObject::tr("Markdown");
    if (e == "html" || e == "htm") return QObject::tr("Web page");
    if (e.isEmpty()) return QObject::tr("Folder");
    return e.toUpper();
}

QTextCharFormat LumoResourceKinds::inlineAttributes(LumoResourceKind kind, bool found, const LumoTextStyle& style,
                                                    const LumoGlassTheme& theme) {
    QTextCharFormat f;
    if (!found) {
        f.setForeground(theme.ink2());
        return f;
    }
    f.setForeground(theme.keyInk());
    if (kind == LumoResourceKind::web || kind == LumoResourceKind::app) {
        f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    } else if (kind == LumoResourceKind::item) {
        f.setFont(LumoText::font(style, LumoFontWeight::semibold));
    } else {
        f.setFont(LumoText::font(style, LumoFontWeight::medium));
        f.setUnderlineStyle(QTextCharFormat::DotLine);
    }
    return f;
}

LumoResourceChip::LumoResourceChip(const QString& title, LumoResourceKind kind, Options options,
                                   std::function<void()> action, QWidget* parent)
    : LumoControl(parent), title_(title), kind_(kind), options_(std::move(options)) {
    if (options_.inlineSize) options_.detail.reset();
    setText(title);
    setPlainToolTip(*this, options_.help.value_or(title));
    QStringList spoken{title};
    if (options_.missing) spoken << QObject::tr("Not found");
    else if (options_.detail) spoken << *options_.detail;
    setAccessibleName(spoken.join(", "));
    setAccessibleDescription(options_.missing ? QString() : QObject::tr("Opens %1").arg(title));
    setEnabled(!options_.missing);
    lumoPointingHand(this, !options_.missing);
    if (action) connect(this, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        if (!options_.missing) action();
    });
    resize(sizeHint());
}

std::optional<QString> LumoResourceChip::shownDetail() const {
    if (options_.missing && !options_.inlineSize) return QObject::tr("Not found");
    return options_.detail;
}

std::optional<QColor> LumoResourceChip::stateOverlay(const LumoEnvironment& env) const {
    if (options_.missing || !isEnabled()) return std::nullopt;
    if (pressedLook()) return env.color(LumoColor::statePressed());
    if (hoveredLook()) return env.color(LumoColor::stateHover());
    return std::nullopt;
}

LumoResourceChip::Parts LumoResourceChip::layoutFor(double width) const {
    const Metrics m = metrics(options_.inlineSize);
    Parts parts;
    double x = m.pad;
    parts.glyph = QRectF(x, (m.height - m.glyph) / 2, m.glyph, m.glyph);
    x += m.glyph + 4;
    const double room = std::max(0.0, width - m.pad - x);
    const double titleWant = LumoText::width(title_, titleStyle());
    const auto detail = shownDetail();
    const double detailWant = detail ? LumoText::width(*detail, LumoType::caption()) : 0;
    // The detail gives up its width first, the title only once the detail is gone.
    const double titleWidth = std::min(titleWant, room);
    const double detailWidth = detail ? std::max(0.0, std::min(detailWant, room - titleWidth - 4)) : 0;
    const double th = LumoText::height(titleStyle());
    parts.title = QRectF(x, (m.height - th) / 2, titleWidth, th);
    if (detail) {
        const double dh = LumoText::height(LumoType::caption());
        parts.detail = QRectF(parts.title.right() + 4, (m.height - dh) / 2, detailWidth, dh);
    }
    return parts;
}

QRectF LumoResourceChip::glyphRect() const { return layoutFor(width()).glyph; }
QRectF LumoResourceChip::titleRect() const { return layoutFor(width()).title; }
QRectF LumoResourceChip::detailRect() const { return layoutFor(width()).detail; }

QSize LumoResourceChip::sizeHint() const {
    const Metrics m = metrics(options_.inlineSize);
    double w = m.pad * 2 + m.glyph + 4 + LumoText::width(title_, titleStyle());
    if (auto d = shownDetail()) w += 4 + LumoText::width(*d, LumoType::caption());
    return {int(std::ceil(w)), int(m.height)};
}

QSize LumoResourceChip::minimumSizeHint() const {
    const Metrics m = metrics(options_.inlineSize);
    return {int(std::ceil(m.pad * 2 + m.glyph + 4)), int(m.height)};
}

QPainterPath LumoResourceChip::hitShape() const { return LumoPaint::capsule(QRectF(rect())); }

void LumoResourceChip::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    const LumoGlassTheme& theme = env.theme;
    if (!options_.missing) {
        LumoPaint::controlFill(p, r, 1e9, std::nullopt, glassState(), env);
        if (auto overlay = stateOverlay(env)) LumoPaint::fill(p, r, 1e9, *overlay);
        if (showsHoverRing()) LumoPaint::strokeInside(p, r, 1e9, 1, theme.keyIndicator());
    } else {
        QPen pen(theme.controlRim(), 1);
        pen.setDashPattern({3, 2});
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(LumoPaint::capsule(r.adjusted(0.5, 0.5, -0.5, -0.5)));
    }
    const Parts parts = layoutFor(width());
    LumoSymbol::paint(p, parts.glyph, LumoResourceKinds::symbol(kind_), 1.75, options_.missing ? theme.ink3() : theme.keyInk());
    // The title is cut in the middle, the detail at its end.
    const QFont tf = LumoText::font(titleStyle());
    const QString title = QFontMetricsF(tf).elidedText(title_, Qt::ElideMiddle, parts.title.width() + 0.5);
    LumoText::draw(p, parts.title, title, titleStyle(), options_.missing ? theme.ink3() : theme.ink());
    if (auto d = shownDetail(); d && parts.detail.width() > 0) {
        LumoText::draw(p, parts.detail, *d, LumoType::caption(), theme.ink3());
    }
}

// Flow layout ------------------------------------------------------------------------------------

LumoFlowLayout::LumoFlowLayout(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

LumoFlowLayout::~LumoFlowLayout() {
    for (QLayoutItem* item : items_) delete item;
}

std::vector<LumoFlowLayout::Row> LumoFlowLayout::rows(const std::vector<QSizeF>& sizes, double width, double spacing) {
    std::vector<Row> out;
    Row row;
    for (int i = 0; i < int(sizes.size()); ++i) {
        const double w = std::min(width, sizes[size_t(i)].width());
        if (!row.indices.empty() && width < row.width + spacing + w) {
            out.push_back(std::move(row));
            row = Row();
        }
        row.width += (row.indices.empty() ? 0 : spacing) + w;
        row.height = std::max(row.height, sizes[size_t(i)].height());
        row.indices.push_back(i);
    }
    if (!row.indices.empty()) out.push_back(std::move(row));
    return out;
}

void LumoFlowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

QLayoutItem* LumoFlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[size_t(index)] : nullptr;
}

QLayoutItem* LumoFlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[size_t(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

std::vector<QSizeF> LumoFlowLayout::measure(double width) const {
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            sizes.emplace_back(0, 0);
            continue;
        }
        const QSize hint = item->sizeHint();
        const double w = std::min(width, double(hint.width()));
        const double h = item->hasHeightForWidth() ? item->heightForWidth(int(w)) : hint.height();
        sizes.emplace_back(hint.width(), h);
    }
    return sizes;
}

int LumoFlowLayout::heightForWidth(int width) const {
    const auto rs = rows(measure(width), width, spacing_);
    double h = 0;
    for (const Row& r : rs) h += r.height;
    if (!rs.empty()) h += spacing_ * double(rs.size() - 1);
    return int(std::ceil(h));
}

QSize LumoFlowLayout::sizeHint() const {
    constexpr double unbounded = std::numeric_limits<double>::max() / 4;
    const auto rs = rows(measure(unbounded), unbounded, spacing_);
    double w = 0, h = 0;
    for (const Row& r : rs) {
        w = std::max(w, r.width);
        h += r.height;
    }
    if (!rs.empty()) h += spacing_ * double(rs.size() - 1);
    return {int(std::ceil(w)), int(std::ceil(h))};
}

QSize LumoFlowLayout::minimumSize() const {
    QSize s(0, 0);
    for (QLayoutItem* item : items_) s = s.expandedTo(item->minimumSize());
    return s;
}

void LumoFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const double width = rect.width();
    const auto sizes = measure(width);
    double y = rect.top();
    for (const Row& row : rows(sizes, width, spacing_)) {
        double x = rect.left();
        for (int i : row.indices) {
            const double w = std::min(width, sizes[size_t(i)].width());
            items_[size_t(i)]->setGeometry(QRect(int(std::round(x)), int(std::round(y)), int(std::round(w)),
                                                 int(std::round(sizes[size_t(i)].height()))));
            x += w + spacing_;
        }
        y += row.height + spacing_;
    }
}

LumoResourceChips::LumoResourceChips(QWidget* parent) : QWidget(parent), flow_(new LumoFlowLayout(4, this)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LumoResourceChips::addChip(QWidget* chip) {
    if (chip) flow_->addWidget(chip);
}

}  // namespace tandril::lumo
