// The house's question and name dialogs answered with the keyboard, and the house menu's check
// marks, as a person meets them.
#include "app/style/GlassWindows.h"
#include "app/style/HouseDialogs.h"

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/WhenModalUp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyleOption>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace tandril {
namespace {

void press(QWidget& dialog, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* to = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    QTest::keyClick(to, Qt::Key(key), modifiers);
}

TEST(HouseDialogs, TheNameDialogStartsInItsFieldReturnAcceptsAndEscapeCancels) {
    test::ensureOffscreenApp();
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<QString> answer;
    };
    for (const Case& c : {Case{"Return", Qt::Key_Return, Qt::NoModifier, QStringLiteral("trip.jpg")},
                          Case{"Enter", Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("trip.jpg")},
                          Case{"Escape", Qt::Key_Escape, Qt::NoModifier, std::nullopt},
                          Case{"Ctrl+W", Qt::Key_W, Qt::ControlModifier, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        QString focusedText;
        bool draftSelected = false;
        std::optional<QFont> headingFont;
        test::whenModalUp([&](QWidget& dialog) {
            for (auto* label : dialog.findChildren<QLabel*>())
                if (label->text() == QStringLiteral("Rename")) headingFont = label->font();
            auto* field = qobject_cast<QLineEdit*>(dialog.focusWidget());
            if (field) {
                focusedText = field->text();
                draftSelected = field->selectedText() == field->text();
            }
            QTest::keyClicks(dialog.focusWidget(), QStringLiteral("trip.jpg"));
            press(dialog, c.key, c.modifiers);
        });
        const auto answer = askNameInHouseDialog(QStringLiteral("Rename"), QStringLiteral("Rename"), QStringLiteral("IMG_0001.jpg"));
        EXPECT_EQ(focusedText, QStringLiteral("IMG_0001.jpg"));
        EXPECT_TRUE(draftSelected);
        EXPECT_EQ(answer, c.answer);
        // The title heads the dialog in the strong type.
        const QFont strong = lumo::LumoText::font(lumo::LumoType::strong());
        ASSERT_TRUE(headingFont);
        EXPECT_EQ(headingFont->weight(), strong.weight());
        EXPECT_EQ(headingFont->pixelSize(), strong.pixelSize());
    }
}

TEST(HouseDialogs, TheQuestionIsAnsweredByReturnAndCancelledByEscape) {
    test::ensureOffscreenApp();
    const HouseQuestion question{QStringLiteral("Enable the camera?"), QStringLiteral("It starts now and at each login."),
                                 QStringLiteral("Continue"), QStringLiteral("Cancel")};
    for (const auto& [key, accepted] : std::vector<std::pair<int, bool>>{{Qt::Key_Return, true}, {Qt::Key_Escape, false}}) {
        test::whenModalUp([key = key](QWidget& dialog) { press(dialog, key); });
        EXPECT_EQ(askInHouseDialog(question), accepted) << key;
    }
    // The chrome every house window has: Ctrl+W closes, and counts as cancelling.
    test::whenModalUp([](QWidget& dialog) { press(dialog, Qt::Key_W, Qt::ControlModifier); });
    EXPECT_FALSE(askInHouseDialog(question));
    // An answer that destroys: Return as well as Escape keeps what there is.
    HouseQuestion forget{QStringLiteral("Forget Pixel 7?"), QStringLiteral("Pair it again to use it."), QStringLiteral("Forget Device"),
                         QStringLiteral("Cancel"), true};
    for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
        test::whenModalUp([key](QWidget& dialog) { press(dialog, key); });
        EXPECT_FALSE(askInHouseDialog(forget)) << key;
    }
}

// An alert whose second answer is no refusal: only a click on it gives it; Return, Escape and Ctrl+W
// give the first.
TEST(HouseDialogs, TheAlertsSecondAnswerComesOnlyFromItsButton) {
    test::ensureOffscreenApp();
    const HouseQuestion alert{QStringLiteral("Reconnect"), QStringLiteral("Open the app on the phone."), QStringLiteral("OK"),
                              QStringLiteral("Show Pairing QR")};
    const auto click = [](const QString& name) {
        return [name](QWidget& dialog) {
            for (auto* button : dialog.findChildren<QAbstractButton*>())
                if (button->accessibleName() == name) return button->click();
            ADD_FAILURE() << "no button " << name.toStdString();
            dialog.close();
        };
    };
    const auto key = [](int pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [pressed, modifiers](QWidget& dialog) { press(dialog, pressed, modifiers); };
    };
    struct Case {
        const char* name;
        std::function<void(QWidget&)> answer;
        std::size_t index;
    };
    for (const Case& c : {Case{"Return", key(Qt::Key_Return), 0}, Case{"Escape", key(Qt::Key_Escape), 0},
                          Case{"Ctrl+W", key(Qt::Key_W, Qt::ControlModifier), 0}, Case{"the first", click("OK"), 0},
                          Case{"the second", click("Show Pairing QR"), 1}}) {
        SCOPED_TRACE(c.name);
        test::whenModalUp(c.answer);
        EXPECT_EQ(answerInHouseAlert(alert), c.index);
    }
}

// What the menu's style draws for an item's check box, on a clear square.
QImage checkBox(QMenu& menu, bool on) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QStyleOptionButton option;
    option.initFrom(&menu);
    option.rect = image.rect();
    option.state = QStyle::State_Enabled | (on ? QStyle::State_On : QStyle::State_Off);
    menu.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, &menu);
    return image;
}

// A checkable item shows the house's check mark in the menu's ink when checked and nothing when not,
// where the stock style draws a box either way.
TEST(HouseMenu, ACheckedItemShowsTheCheckMarkInTheMenusInkAndAnUncheckedOneNothing) {
    test::ensureOffscreenApp();
    QMenu stock;
    bool stockBox = false;
    for (const QImage off = checkBox(stock, false); const int y : {0, 4, 8, 12, 15})
        for (int x = 0; x < 16; ++x) stockBox = stockBox || off.pixelColor(x, y).alpha() > 0;
    ASSERT_TRUE(stockBox);  // what the house menu must not show

    for (const auto scheme : {lumo::LumoColorScheme::light, lumo::LumoColorScheme::dark}) {
        QWidget window;
        lumo::LumoEnvironment::setColorScheme(&window, scheme);
        QMenu menu(&window);
        houseMenu(menu);
        const QColor ink = menu.palette().color(QPalette::Text);
        const QImage off = checkBox(menu, false), on = checkBox(menu, true);
        int inked = 0, stray = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                EXPECT_EQ(off.pixelColor(x, y).alpha(), 0);
                const QColor c = on.pixelColor(x, y);
                if (c.alpha() < 200) continue;
                ++inked;
                stray += std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) > 12;
            }
        EXPECT_GT(inked, 6);
        EXPECT_EQ(stray, 0);
    }
}

}  // namespace
}  // namespace tandril
