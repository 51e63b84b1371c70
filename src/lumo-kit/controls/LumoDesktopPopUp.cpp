#include "lumo-kit/controls/LumoDesktopPopUp.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"

#include <QActionGroup>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tandril::lumo {

LumoDesktopPopUp::LumoDesktopPopUp(const QString& title, const QString& current, std::vector<Option> options,
                                   QString selection, std::function<void(const QString&)> select, QWidget* parent)
    : LumoControl(parent), options_(std::move(options)), selection_(std::move(selection)), select_(std::move(select)),
      menu_(std::make_unique<QMenu>()) {
    setAccessibleName(title);
    setText(current);
    rebuildMenu();
    // As high as a control row; as wide as its text where there is room, narrower where its owner
    // gives it less, the text then cut with an ellipsis.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
    resize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

void LumoDesktopPopUp::setCurrent(const QString& current, const QString& selection) {
    setText(current);
    selection_ = selection;
    rebuildMenu();
    resize(sizeHint());
    updateGeometry();
    update();
}

void LumoDesktopPopUp::setOptions(std::vector<Option> options, const QString& current, const QString& selection) {
    options_ = std::move(options);
    selection_ = selection;
    setText(current);
    menuStale_ = true;
    resize(sizeHint());
    updateGeometry();
    update();
}

QMenu* LumoDesktopPopUp::menu() const {
    if (menuStale_) {
        auto* self = const_cast<LumoDesktopPopUp*>(this);
        self->menuStale_ = false;
        self->rebuildMenu();
    }
    return menu_.get();
}

void LumoDesktopPopUp::rebuildMenu() {
    menu_->clear();
    auto* group = new QActionGroup(menu_.get());
    group->setExclusive(true);
    for (const Option& o : options_) {
        QAction* a = menu_->addAction(o.title);
        a->setCheckable(true);
        a->setChecked(o.value == selection_);
        group->addAction(a);
        const QString value = o.value;
        connect(a, &QAction::triggered, this, [this, value] {
            if (select_) select_(value);
        });
    }
}

void LumoDesktopPopUp::openMenu() {
    if (!isEnabled()) return;
    menu()->popup(mapToGlobal(QPoint(0, height())));
}

QSize LumoDesktopPopUp::sizeHint() const {
    const double w = 12 + LumoText::width(text(), LumoType::secondary()) + 8 + 12 + 8;
    return {int(std::ceil(w)), 24};
}

QPainterPath LumoDesktopPopUp::hitShape() const { return LumoPaint::roundedRect(QRectF(rect()), 8); }

void LumoDesktopPopUp::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    LumoPaint::glass(p, r, 8, std::nullopt, false, glassState(), LumoControlMaterial::glass, env);
    // The chevron keeps its place at the trailing edge; the text takes what is left.
    const double room = std::max(0.0, r.width() - 12 - 8 - 12 - 8);
    const QString shown = LumoText::width(text(), LumoType::secondary()) <= room
                              ? text()
                              : QFontMetricsF(LumoText::font(LumoType::secondary())).elidedText(text(), Qt::ElideRight, room);
    const double textWidth = std::min(room, LumoText::width(shown, LumoType::secondary()));
    LumoText::draw(p, QRectF(12, 0, textWidth, r.height()), shown, LumoType::secondary(), env.theme.ink());
    LumoSymbol::paint(p, QRectF(12 + textWidth + 8, (r.height() - 12) / 2, 12, 12), LumoSymbolName::navChevronDown, 2,
                      env.theme.ink2());
}

}  // namespace tandril::lumo
