#include "lumo-kit/views/LumoInlineChipText.h"

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"

#include <QAbstractButton>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandril::lumo {

// ---- the flow ------------------------------------------------------------------------------------

LumoInlineFlow::LumoInlineFlow(double lineGap, QWidget* parent) : QLayout(parent), lineGap_(lineGap) {
    setContentsMargins(0, 0, 0, 0);
}

LumoInlineFlow::~LumoInlineFlow() {
    for (QLayoutItem* item : items_) delete item;
}

std::vector<LumoInlineFlow::Line> LumoInlineFlow::lines(const std::vector<QSizeF>& sizes, double width) {
    std::vector<Line> out;
    Line line;
    for (int i = 0; i < int(sizes.size()); ++i) {
        const double w = sizes[size_t(i)].width();
        const double h = std::max(0.0, sizes[size_t(i)].height());
        if (line.end > line.begin && line.width + w > width) {
            out.push_back(line);
            line = Line{i, i + 1, w, h};
            continue;
        }
        line.end = i + 1;
        line.width += w;
        line.height = std::max(line.height, h);
    }
    if (line.end > line.begin) out.push_back(line);
    return out;
}

double LumoInlineFlow::height(const std::vector<Line>& lines, double lineGap) {
    if (lines.empty()) return 0;
    double h = lineGap * double(lines.size() - 1);
    for (const Line& l : lines) h += l.height;
    return h;
}

void LumoInlineFlow::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

QLayoutItem* LumoInlineFlow::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[size_t(index)] : nullptr;
}

QLayoutItem* LumoInlineFlow::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[size_t(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

std::vector<QSizeF> LumoInlineFlow::measure() const {
    std::vector<QSizeF> sizes;
    sizes.reserve(items_.size());
    for (QLayoutItem* item : items_) sizes.push_back(item->isEmpty() ? QSizeF(0, 0) : QSizeF(item->sizeHint()));
    return sizes;
}

int LumoInlineFlow::heightForWidth(int width) const {
    return int(std::ceil(height(lines(measure(), width), lineGap_)));
}

QSize LumoInlineFlow::sizeHint() const {
    const auto ls = lines(measure(), std::numeric_limits<double>::infinity());
    double w = 0;
    for (const Line& l : ls) w = std::max(w, l.width);
    return {int(std::ceil(w)), int(std::ceil(height(ls, lineGap_)))};
}

std::vector<QRectF> LumoInlineFlow::place(const QRectF& rect) const {
    const std::vector<QSizeF> sizes = measure();
    std::vector<QRectF> out(sizes.size());
    double top = rect.top();
    for (const Line& line : lines(sizes, rect.width())) {
        double x = rect.left();
        for (int i = line.begin; i < line.end; ++i) {
            const QSizeF s = sizes[size_t(i)];
            out[size_t(i)] = QRectF(QPointF(x, top + (line.height - s.height()) / 2), s);
            x += s.width();
        }
        top += line.height + lineGap_;
    }
    return out;
}

void LumoInlineFlow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const std::vector<QRectF> at = place(QRectF(rect));
    for (size_t i = 0; i < items_.size(); ++i) {
        const QRectF r = at[i];
        items_[i]->setGeometry(QRect(int(std::round(r.x())), int(std::round(r.y())), int(std::round(r.width())),
                                     int(std::round(r.height()))));
    }
}

// ---- words ---------------------------------------------------------------------------------------

std::vector<QString> lumoInlineWords(const QString& text) {
    std::vector<QString> words;
    QString buffer;
    bool lastWasSeparator = false;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = graphemes.toNextBoundary();
        if (end <= start) end = text.size();  // no further boundary: the rest is one character
        const QStringView ch = QStringView(text).mid(start, end - start);
        const bool separator = ch == u" " || ch == u"\t";
        if (!separator && !buffer.isEmpty() && lastWasSeparator) {
            words.push_back(buffer);
            buffer.clear();
        }
        buffer.append(ch);
        lastWasSeparator = separator;
        start = end;
    }
    if (!buffer.isEmpty()) words.push_back(buffer);
    return words;
}

LumoInlineWord::LumoInlineWord(QString text, LumoTextStyle style, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(style) {
    lumoInstallAccessibility();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LumoInlineWord::sizeHint() const {
    // A line feed stays inside the word: the word takes as many lines as it holds.
    const QStringList parts = text_.split('\n');
    double w = 0;
    for (const QString& part : parts) w = std::max(w, LumoText::width(part, style_));
    return {int(std::ceil(w)), int(LumoText::height(style_, int(parts.size())))};
}

void LumoInlineWord::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = LumoEnvironment::of(this).theme.ink();
    const QStringList parts = text_.split('\n');
    const double lineHeight = LumoText::height(style_);
    const double step = parts.size() > 1 ? (height() - lineHeight) / double(parts.size() - 1) : 0;
    for (int i = 0; i < int(parts.size()); ++i) {
        // Drawn at full width: a word's trailing separators must never elide it.
        LumoText::draw(p, QRectF(0, i * step, width() + 1, lineHeight), parts[i], style_, ink,
                       Qt::AlignLeft | Qt::AlignTop);
    }
}

// ---- the paragraph -------------------------------------------------------------------------------

LumoInlineChipTextBase::LumoInlineChipTextBase(LumoTextStyle style, QWidget* parent)
    : QWidget(parent), style_(style), flow_(new LumoInlineFlow(lineGap, this)) {
    lumoInstallAccessibility();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LumoInlineChipTextBase::rebuild(const std::vector<Child>& children) {
    while (QLayoutItem* item = flow_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();  // a chip may be rebuilding the paragraph from its own click
        }
        delete item;
    }
    QStringList spoken;
    for (const Child& c : children) {
        if (!c.isChip) {
            auto* word = new LumoInlineWord(c.word, style_, this);
            flow_->addWidget(word);
            spoken << c.word;
            continue;
        }
        if (!c.chip) continue;
        c.chip->setParent(this);
        flow_->addWidget(c.chip);
        QString name = c.chip->accessibleName();
        if (auto* b = qobject_cast<QAbstractButton*>(c.chip); b && name.isEmpty()) name = b->text();
        spoken << ' ' + name + ' ';
    }
    // One element for the whole paragraph: its words and the chips' names in reading order.
    setAccessibleName(spoken.join(QString()).simplified());
    for (int i = 0; i < flow_->count(); ++i) flow_->itemAt(i)->widget()->show();
    updateGeometry();
}

}  // namespace tandril::lumo
