#include "lumo-kit/wallpaper/LumoGlassHostingView.h"

#include <QVBoxLayout>

#include "lumo-kit/theme/LumoEnvironment.h"

namespace tandril::lumo {

LumoGlassHostingView::LumoGlassHostingView(std::optional<LumoGlassTheme> theme, const Content& content, QWidget* parent)
    : QWidget(parent), theme_(std::move(theme)) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    if (theme_) LumoEnvironment::setTheme(this, *theme_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(safeAreaInsets());
    layout->setSpacing(0);
    content_ = content ? content(this) : nullptr;
    if (content_) layout->addWidget(content_);
}

}  // namespace tandril::lumo
