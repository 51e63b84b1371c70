#pragma once
// A light-appearance page to put controls on, with the frame clock on the test clock.

#include "LumoTestSupport.h"

#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/motion/LumoAnimator.h"

#include <QAccessible>
#include <QTest>
#include <QPainter>
#include <QWidget>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

namespace tandril::lumo::test {

class LumoControls : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        LumoAppearance::setColorScheme(LumoColorScheme::light);
        LumoAccessibility::setReduceMotion(false);
        LumoAccessibility::setReduceTransparency(false);
        page = std::make_unique<QWidget>();
        page->setAttribute(Qt::WA_DontShowOnScreen);
        page->resize(400, 200);
        page->show();
    }
    void TearDown() override { page.reset(); }

    // Moves past any settle time of the library's phases.
    static void settle() { testClock().advance(1.0); }

    static QString accessibleText(QWidget* w, QAccessible::Text t) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        return a ? a->text(t) : QString();
    }
    static QAccessible::State accessibleState(QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        return a ? a->state() : QAccessible::State();
    }

    // Renders a control placed on the page (so it sees the page's environment).
    QImage shot(QWidget& w, const std::string& name) {
        QImage image(w.width() + 16, w.height() + 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            w.render(&p, QPoint(8, 8), QRegion(), QWidget::DrawChildren);
        }
        const std::filesystem::path dir = std::filesystem::path(TANDRIL_BUILD_DIR) / "lumo-kit-renders";
        std::filesystem::create_directories(dir);
        image.save(QString::fromStdString((dir / (name + ".png")).string()));
        return image;
    }
    static QColor at(const QImage& image, double x, double y) { return image.pixelColor(int(x) + 8, int(y) + 8); }
    static QColor onWhite(const QColor& c) { return over(c, Qt::white); }

    std::unique_ptr<QWidget> page;
};

// A token's colour in the light scheme.
inline QColor light(const LumoColorToken& t) { return t.resolve(LumoColorScheme::light); }

}  // namespace tandril::lumo::test
