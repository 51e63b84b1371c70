#include "lumo-kit/navigation/LumoPageDots.h"

#include "lumo-kit/theme/LumoPaint.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <numeric>

namespace tandril::lumo {
namespace {

int clampIndex(int index, int count) { return std::max(0, std::min(index, count - 1)); }

int windowDistance(int i, int index, int count) {
    const int a = std::max(0, std::min(index - 2, count - 5));
    if (i < a) return a - i;
    if (i > a + 4) return i - (a + 4);
    return 0;
}

}  // namespace

double LumoPageDotsGeometry::scale(int i, int index, int count) {
    if (count <= roomy) return 1;
    switch (windowDistance(i, index, count)) {
        case 0: return 1;
        case 1: return 0.5;
        case 2: return 0.25;
        default: return 0;
    }
}

std::vector<double> LumoPageDotsGeometry::cellWidths(int index, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        if (i == index) out.push_back(currentCell);
        else if (count > roomy && windowDistance(i, index, count) >= 3) out.push_back(0);
        else out.push_back(cell);
    }
    return out;
}

QString LumoPageDotsGeometry::value(int index, int count, const std::set<int>& done) {
    QString text = QStringLiteral("Step %1 of %2").arg(index + 1).arg(count);
    const auto k = std::count_if(done.begin(), done.end(), [&](int d) { return d >= 0 && d < count; });
    if (k > 0) text += QStringLiteral(", %1 done").arg(k);
    return text;
}

int LumoPageDotsGeometry::target(int from, int count, double delta, double speed, double commitAt, double velocity) {
    int step = 0;
    if (speed > velocity) step = 1;
    else if (speed < -velocity) step = -1;
    else if (delta > commitAt) step = 1;
    else if (delta < -commitAt) step = -1;
    return std::max(0, std::min(from + step, count - 1));
}

double LumoPageDotsGeometry::currentCentre(int index, int count) {
    const std::vector<double> s = cellWidths(index, count);
    if (s.empty()) return margin;
    return margin + std::accumulate(s.begin(), s.begin() + index, 0.0) + s[size_t(index)] / 2;
}

double LumoPageDotsGeometry::rowWidth(int index, int count) {
    const std::vector<double> s = cellWidths(index, count);
    return std::accumulate(s.begin(), s.end(), 0.0) + margin * 2;
}

LumoPageDots::LumoPageDots(int count, int index, std::set<int> done, std::function<void(int)> onIndexChange,
                           QWidget* parent)
    : QWidget(parent), count_(std::max(0, count)), index_(clampIndex(index, std::max(0, count))), done_(std::move(done)),
      onIndexChange_(std::move(onIndexChange)) {
    lumoInstallAccessibility();
    setFocusPolicy(interactive() ? Qt::TabFocus : Qt::NoFocus);
    setFixedSize(sizeHint());
    // Screen readers on the desktop read a name before a value: the row names where the steps stand.
    setAccessibleName(lumoValue());
}

std::set<int> LumoPageDots::doneFirst(int doneFirst, int count) {
    std::set<int> out;
    for (int i = 0; i < std::min(doneFirst, count); ++i) out.insert(i);
    return out;
}

void LumoPageDots::setIndex(int index) {
    index_ = clampIndex(index, count_);
    setFixedSize(sizeHint());
    setAccessibleName(lumoValue());
    update();
}

void LumoPageDots::setDone(std::set<int> done) {
    if (done == done_) return;
    done_ = std::move(done);
    setAccessibleName(lumoValue());
    update();
}

QSize LumoPageDots::sizeHint() const {
    return {int(std::ceil(LumoPageDotsGeometry::rowWidth(index_, count_))), int(LumoPageDotsGeometry::height)};
}

QSizeF LumoPageDots::dotSize(int i) const {
    if (i == index_) return {LumoPageDotsGeometry::currentWidth, LumoPageDotsGeometry::dot};
    const double side = LumoPageDotsGeometry::dot * LumoPageDotsGeometry::scale(i, index_, count_);
    return {side, side};
}

QColor LumoPageDots::fill(int i, const LumoEnvironment& env) const {
    if (i == index_ || done_.count(i)) return env.theme.ink();
    return env.theme.color("color-page-dot-upcoming", LumoColor::pageDotUpcoming());
}

QRectF LumoPageDots::dotRect(int i) const {
    const std::vector<double> s = LumoPageDotsGeometry::cellWidths(index_, count_);
    if (i < 0 || i >= count_ || s[size_t(i)] <= 0) return {};
    const double start = LumoPageDotsGeometry::margin + std::accumulate(s.begin(), s.begin() + i, 0.0);
    const QSizeF size = dotSize(i);
    double centre = start + s[size_t(i)] / 2;
    if (rtl()) centre = width() - centre;
    const double mid = LumoPageDotsGeometry::height / 2;
    return QRectF(centre - size.width() / 2, mid - size.height() / 2, size.width(), size.height());
}

void LumoPageDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    for (int i = 0; i < count_; ++i) {
        const QRectF r = dotRect(i);
        if (r.isEmpty()) continue;
        p.fillPath(LumoPaint::capsule(r), fill(i, env));
    }
}

void LumoPageDots::ask(int page) {
    const int target = clampIndex(page, count_);
    if (target != index_ && onIndexChange_) onIndexChange_(target);
}

void LumoPageDots::step(bool forward) {
    if (interactive()) ask(index_ + (forward ? 1 : -1));
}

void LumoPageDots::mouseReleaseEvent(QMouseEvent* e) {
    if (!interactive() || e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    double x = e->position().x();
    if (rtl()) x = width() - x;
    // A click on a dot asks for its page, as a person reads the row; elsewhere in the row it steps
    // towards the side it fell on.
    const std::vector<double> cells = LumoPageDotsGeometry::cellWidths(index_, count_);
    double left = LumoPageDotsGeometry::margin;
    for (std::size_t i = 0; i < cells.size(); left += cells[i], ++i)
        if (cells[i] > 0 && x >= left && x < left + cells[i]) return ask(int(i));
    step(x >= LumoPageDotsGeometry::currentCentre(index_, count_));
}

void LumoPageDots::keyPressEvent(QKeyEvent* e) {
    // The keyboard form of adjusting the row: up and right go forward, down and left back.
    if (interactive() && (e->key() == Qt::Key_Right || e->key() == Qt::Key_Up)) step(!rtl() || e->key() == Qt::Key_Up);
    else if (interactive() && (e->key() == Qt::Key_Left || e->key() == Qt::Key_Down)) step(rtl() && e->key() == Qt::Key_Left);
    else QWidget::keyPressEvent(e);
}

}  // namespace tandril::lumo
