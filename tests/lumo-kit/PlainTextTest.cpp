// Texts from a phone or a file reach tooltips and message boxes as written: a tag, a picture, a link or
// an entity shows as its characters and loads or opens nothing.
#include "lumo-kit/resources/LumoPlainText.h"

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

#include "LumoTestSupport.h"
#include "support/widgets/PlainTextWalk.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QHelpEvent>
#include <QImage>

#include <cmath>

#include <gtest/gtest.h>

namespace tandril::lumo {
namespace {

namespace support = ::tandril::test;

QString accessibleDescription(QWidget& widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&widget);
    return accessible ? accessible->text(QAccessible::Description) : QString();
}

// The label QToolTip shows, as a person sees it.
QLabel* shownTip() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) return qobject_cast<QLabel*>(w);
    return nullptr;
}

QString seen(const QLabel& label) {
    const bool rich = label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    return rich ? support::seenAsRichText(label.text()) : label.text();
}

TEST(LumoPlainText, ToolTipsShowEveryHostileTextAsWritten) {
    test::ensureApp();
    QWidget anchor;
    anchor.setAttribute(Qt::WA_DontShowOnScreen);
    anchor.show();
    auto cases = support::hostileTexts();
    cases.push_back({"a tall picture", QStringLiteral("Qz7_<img width=400 height=400>tall"), true});
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        const QString tip = plainToolTipText(hostile.text);
        // Shown whole, or its first 1,000 characters and an ellipsis.
        const QString expected = hostile.text.size() > 1000 ? hostile.text.left(1000) + QChar(0x2026) : hostile.text;
        EXPECT_EQ(Qt::mightBeRichText(tip) ? support::seenAsRichText(tip) : tip, expected);
        QToolTip::showText(QPoint(20, 20), tip, &anchor);
        QLabel* label = shownTip();
        ASSERT_TRUE(label);
        EXPECT_EQ(seen(*label), expected);
        EXPECT_LT(label->sizeHint().height(), hostile.text.size() > 1000 ? 400 : 100);
        QToolTip::hideText();
    }
    // Plain texts pass unchanged, with their line breaks; a tag after the first line is not read as one.
    for (const QString& plain : {QStringLiteral("Pixel 8"), QStringLiteral("a < 3"), QStringLiteral("two\nlines <b>x</b>")})
        EXPECT_EQ(plainToolTipText(plain), plain);
    const QString lines = QStringLiteral("<b>one</b>\n  two");
    EXPECT_EQ(support::seenAsRichText(plainToolTipText(lines)), lines);
    // A long text is cut between characters, never inside one: here a letter and its accent.
    const QString accented = QString(999, QLatin1Char('a')) + QStringLiteral("e\u0301") + QString(10, QLatin1Char('b'));
    EXPECT_EQ(plainToolTipText(accented), QString(999, QLatin1Char('a')) + QChar(0x2026));
    // 1,000 characters are shown whole; one more is cut.
    EXPECT_EQ(plainToolTipText(QString(1000, QLatin1Char('a'))), QString(1000, QLatin1Char('a')));
    EXPECT_EQ(plainToolTipText(QString(1001, QLatin1Char('a'))), QString(1000, QLatin1Char('a')) + QChar(0x2026));
}

// Relative luminance and the contrast of two opaque colours, as the accessibility guidelines count them.
double luminanceOf(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const double x = luminanceOf(a), y = luminanceOf(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A tooltip a control asks for, shown by hovering it, comes in the house's look of that control's
// window, Light or Dark: the floating sheet's colour under the theme's ink, at 4.5:1 or more, never
// the toolkit's stock colours.
TEST(LumoPlainText, AToolTipShowsInTheHouseLookOfItsWindowsAppearance) {
    test::ensureApp();
    for (const auto scheme : {LumoColorScheme::light, LumoColorScheme::dark}) {
        SCOPED_TRACE(scheme == LumoColorScheme::light ? "light" : "dark");
        QWidget window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        LumoEnvironment::setColorScheme(&window, scheme);
        auto* help = new QPushButton(QStringLiteral("Help"), &window);
        setPlainToolTip(*help, QStringLiteral("How input reaches the phone"));
        window.show();
        const QPoint at = help->rect().center();
        QHelpEvent hover(QEvent::ToolTip, at, help->mapToGlobal(at));
        QApplication::sendEvent(help, &hover);
        QLabel* tip = shownTip();
        ASSERT_TRUE(tip);
        QColor sheet = LumoColor::floatSheet().resolve(scheme), ink = LumoColor::ink().resolve(scheme);
        sheet.setAlpha(255);
        ink.setAlpha(255);
        EXPECT_EQ(tip->palette().color(QPalette::ToolTipText), ink);
        EXPECT_EQ(tip->font(), LumoText::font(LumoType::caption()));
        // The panel is cut to rounded corners: its corner pixels show what lies behind it.
        const QRegion cut = tip->mask();
        EXPECT_TRUE(cut.contains(tip->rect().center()));
        for (const QPoint corner : {tip->rect().topLeft(), tip->rect().topRight(), tip->rect().bottomLeft(), tip->rect().bottomRight()})
            EXPECT_FALSE(cut.contains(corner)) << corner.x() << "," << corner.y();
        // The ground as drawn, a few pixels in from the frame.
        const QImage drawn = tip->grab().toImage();
        const QColor ground = drawn.pixelColor(4, drawn.height() / 2);
        EXPECT_LE(std::abs(ground.red() - sheet.red()) + std::abs(ground.green() - sheet.green()) +
                      std::abs(ground.blue() - sheet.blue()),
                  6)
            << ground.name().toStdString() << " for " << sheet.name().toStdString();
        EXPECT_GE(contrast(ink, ground), 4.5);
        // Its text is drawn, in the ink: some pixel of it stands 4.5:1 from the ground.
        double strongest = 1;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) strongest = std::max(strongest, contrast(drawn.pixelColor(x, y), ground));
        EXPECT_GE(strongest, 4.5);
        QToolTip::hideText();
    }
}

TEST(LumoPlainText, AnEscapedToolTipIsSpokenAsItsText) {
    test::ensureApp();
    QPushButton button;
    const QString name = QStringLiteral("<b>Family</b>");
    setPlainToolTip(button, name);
    EXPECT_EQ(accessibleDescription(button), name);
    setPlainToolTip(button, QStringLiteral("Family"));
    EXPECT_EQ(accessibleDescription(button), QStringLiteral("Family"));  // its tooltip again
    EXPECT_TRUE(button.accessibleDescription().isEmpty());
    // A description of the widget's own stays.
    button.setAccessibleDescription(QStringLiteral("Opens the chat"));
    setPlainToolTip(button, name);
    EXPECT_EQ(accessibleDescription(button), QStringLiteral("Opens the chat"));
}

TEST(LumoPlainText, MessageBoxesShowTextAndDetailPlain) {
    test::ensureApp();
    const auto& hostile = support::hostileTexts();
    QMessageBox box;
    box.setAttribute(Qt::WA_DontShowOnScreen);
    setPlainMessage(box, hostile[2].text, hostile[1].text);
    box.show();
    QApplication::processEvents();
    EXPECT_EQ(box.text(), hostile[2].text);
    EXPECT_EQ(box.informativeText(), hostile[1].text);
    int labels = 0;
    for (auto* label : box.findChildren<QLabel*>()) {
        if (!label->objectName().startsWith(QLatin1String("qt_msgbox_")) || label->objectName() == QLatin1String("qt_msgboxex_icon_label")) continue;
        ++labels;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_FALSE(label->openExternalLinks()) << label->objectName().toStdString();
    }
    EXPECT_EQ(labels, 2);
    const auto findings = support::markupFindings();
    EXPECT_TRUE(findings.empty()) << findings.front();
    // A long unbroken name wraps inside the screen rather than widening the box past it.
    setPlainMessage(box, QStringLiteral("Delete \u201C") + QStringLiteral("x").repeated(4000) + QStringLiteral("\u201D?"));
    QApplication::processEvents();
    EXPECT_LE(box.width(), box.screen()->geometry().width());
    box.hide();
}

}  // namespace
}  // namespace tandril::lumo
