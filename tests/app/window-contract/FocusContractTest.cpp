// House controls and views driven by the keyboard through the X server: views that rebuild their
// controls keep the keyboard on the control pressed and Tab walks on in reading order; a field's
// placeholder reads as one.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ContractTest.h"
#include "app/views/DeviceMenu.h"
#include "app/views/DeviceMenuList.h"
#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/controls/LumoFocusMark.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "app/style/GlassWindows.h"
#include "app/style/PellionStyle.h"
#include "lumo-kit/wallpaper/WallpaperModel.h"
#include "support/app/Xdotool.h"
#include "support/widgets/FakeMenuSource.h"

namespace tandril {
namespace {

using test::WindowContract;

class FocusContract : public test::ContractTest {
protected:
    FocusContract() : ContractTest("tandril-contract-focus") {}
    void SetUp() override {
        ContractTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        xdo.emplace(std::getenv("DISPLAY"));
    }

    // The device menu in a window of its own, shown and active.
    DeviceMenu* open() {
        window = std::make_unique<QWidget>();
        window->setWindowTitle("Tandril");
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        DeviceMenuActions actions;
        actions.showPairing = [] {};
        actions.showFeedback = [] {};
        actions.showSettings = [](const std::optional<std::string>&) {};
        actions.showPermission = [](const std::string&, const std::optional<std::string>&) {};
        actions.quit = [] {};
        menu = new DeviceMenu(source, actions, window.get());
        layout->addWidget(menu);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(test::qtUntil([&] { return window->isActiveWindow() && window->windowHandle()->isExposed(); }));
        return menu;
    }
    static QWidget* focus() { return QApplication::focusWidget(); }
    static std::string nameOf(const QWidget* w) {
        if (!w) return "nothing";
        if (!w->accessibleName().isEmpty()) return w->accessibleName().toStdString();
        if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text().toStdString();
        return "a nameless " + std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
    }
    // Tab through the window until `named` has the keyboard; bounded by the controls there are.
    bool tabTo(const std::string& named) {
        for (int i = 0; i < 60; ++i) {
            if (focus() && nameOf(focus()) == named) return true;
            QWidget* was = focus();
            xdo->key("Tab");
            test::qtUntil([&] { return focus() != was; }, 2);
        }
        return false;
    }
    bool press(const std::string& key) {
        const std::size_t before = source->calls.size();
        if (!xdo->key(key)) return false;
        return test::qtUntil([&] { return source->calls.size() > before; }, 5);
    }
    static bool ringed(const QWidget* w) {
        const auto* control = dynamic_cast<const lumo::LumoControl*>(w);
        return control && control->showsFocusRing();
    }

    std::shared_ptr<test::FakeMenuSource> source = std::make_shared<test::FakeMenuSource>();
    std::unique_ptr<QWidget> window;
    DeviceMenu* menu = nullptr;
    std::optional<test::Xdotool> xdo;  // on the display the X app runs on
};

TEST_F(FocusContract, TheDeviceMenuOpensOnItsNamedListWithItsRing) {
    source->rows = {test::row("L1", "Ana", true)};
    source->physical = {test::phone("local:1", "Ana", "L1", std::nullopt)};
    open();
    ASSERT_TRUE(test::qtUntil([&] { return focus() == menu->deviceList(); }, 5)) << "the menu opens on " << nameOf(focus());
    EXPECT_EQ(nameOf(focus()), "Devices");
    EXPECT_TRUE(menu->deviceRows()->focusRing());
    WindowContract::screen().save(QString::fromStdString((WindowContract::screenshotFolder() / "device-menu-opens-on-list.png").string()));
}

// Return on the camera row's fix and Space on Pause each send their request, and the menu's
// redraw that follows keeps the keyboard there, ringed; the next Tab goes on to the control after
// it, not back to the start.
TEST_F(FocusContract, TheDeviceMenuKeepsTheKeyboardOnTheControlPressed) {
    source->rows = {test::row("L1", "Ana", true, true)};
    source->rows[0].mode = BridgeMode::mirror;
    source->physical = {test::phone("local:1", "Ana", "L1", std::nullopt)};
    source->androidReported = {"L1"};
    source->cameras["L1"].switchOn = true;
    source->gaps[{MenuPermissionFeature::camera, MenuPermissionRoute::wifi}] = {
        DeviceMenuPermission{"androidCamera", true, "Camera"}, std::nullopt};
    open();
    ASSERT_TRUE(test::qtUntil([&] { return menu->findChild<QWidget*>("capability:Camera") != nullptr; }, 5));

    struct Case {
        std::string control;  // Tab goes here
        std::string key;      // and this key presses it
        std::string call;     // what the menu asks of the model
        std::string after;    // its name once the model has answered
        std::function<void()> answer;
    };
    const std::vector<Case> cases{
        {"Open on Android", "Return", "open on android androidCamera L1 -", "Open on Android", [] {}},
        {"Pause Mirror", "space", "pause L1", "Resume Mirror", [&] { source->paused.insert("L1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        ASSERT_TRUE(tabTo(c.control)) << "Tab never reached " << c.control;
        QWidget* pressed = focus();
        const std::string objectName = pressed->objectName().toStdString();
        ASSERT_TRUE(press(c.key));
        EXPECT_EQ(source->calls.back(), c.call);
        c.answer();
        source->poke();
        // The control itself is made again by the redraw: its twin has the keyboard, ringed.
        ASSERT_TRUE(test::qtUntil([&] { return focus() && focus() != pressed && focus()->objectName().toStdString() == objectName; }, 5))
            << "after the press the keyboard is on " << nameOf(focus());
        EXPECT_EQ(nameOf(focus()), c.after);
        EXPECT_TRUE(test::qtUntil([&] { return ringed(focus()); }, 2)) << nameOf(focus()) << " shows no ring";

        // Tab goes on from there to the control after it, in the order the menu reads.
        std::vector<QWidget*> stops;
        for (QWidget* w : menu->findChildren<QWidget*>())
            if (lumo::lumoIsTabStop(w) && w->isVisible() && w->isEnabled()) stops.push_back(w);
        const auto at = std::find(stops.begin(), stops.end(), focus());
        ASSERT_NE(at, stops.end());
        QWidget* next = std::next(at) == stops.end() ? stops.front() : *std::next(at);
        QWidget* was = focus();
        ASSERT_TRUE(xdo->key("Tab"));
        ASSERT_TRUE(test::qtUntil([&] { return focus() != was; }, 5));
        EXPECT_EQ(focus(), next) << "Tab went to " << nameOf(focus()) << ", not " << nameOf(next);
    }
}

// In Dark the placeholder cannot be much dimmer than typed text and still read at 4.5:1: it leans
// while it shows, and typed text stands upright; both keep 4.5:1.
TEST_F(FocusContract, APlaceholderReadsAsOneInDark) {
    PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::dark);
    window = std::make_unique<QWidget>();
    window->setWindowTitle("Field");
    pellionWindowGlass(window.get());
    auto* layout = new QVBoxLayout(window.get());
    auto* field = new lumo::LumoTextField("To", "Name or number", "", {});
    layout->addWidget(field);
    window->resize(360, 80);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(test::qtUntil([&] { return window->isActiveWindow() && window->windowHandle()->isExposed(); }));
    field->setFocus(Qt::TabFocusReason);
    QWidget* editor = field->focusProxy();
    ASSERT_TRUE(editor);
    const auto readable = [&](const char* what) {
        const auto shot = WindowContract::settledScreen();
        ASSERT_TRUE(shot);
        shot->copy(window->frameGeometry()).save(
            QString::fromStdString((WindowContract::screenshotFolder() / (std::string("field-dark-") + what + ".png")).string()));
        EXPECT_GE(WindowContract::textContrast(*shot, QRect(editor->mapToGlobal(QPoint(0, 0)), editor->size())), 4.5) << what;
    };
    EXPECT_TRUE(editor->font().italic()) << "the placeholder stands like typed text";
    readable("placeholder");
    ASSERT_TRUE(xdo->type("Ann"));
    ASSERT_TRUE(test::qtUntil([&] { return field->text() == QStringLiteral("Ann"); }, 5));
    EXPECT_FALSE(editor->font().italic()) << "typed text leans like the placeholder";
    readable("typed");
    for (int i = 0; i < 3; ++i) xdo->key("BackSpace");
    ASSERT_TRUE(test::qtUntil([&] { return field->text().isEmpty(); }, 5));
    EXPECT_TRUE(editor->font().italic()) << "the placeholder came back upright";
    PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::light);
}

}  // namespace
}  // namespace tandril
