// The windows under a compositor, each in front of another window full of text: X11 has no blur
// behind a window, so whatever the glass lets through would stand among the window's own texts.
// Each window's texts keep 4.5:1 over it, in Light and Dark.
#include <gtest/gtest.h>

#include <QApplication>

#include "ContractTest.h"
#include "WindowContract.h"
#include "app/alert-panel/AlertPanel.h"
#include "app/alert-panel/AlertPanelWindow.h"
#include "app/feedback/FeedbackForm.h"
#include "app/messages-window/MessagesWindow.h"
#include "app/messages/MessagesModel.h"
#include "app/model/BridgeModel.h"
#include "app/settings/SettingsBlocks.h"
#include "app/settings/SettingsWindow.h"
#include "app/views/StatusPanelController.h"
#include "control-link/ControlRuntime.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "platform/crypto/Uuid.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/MemoryNotificationCenter.h"
#include "support/messages/MessagesPhone.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {
namespace {

using test::WindowContract;
using test::WindowUnderTest;

class OverText : public test::ContractTest {
protected:
    OverText() : ContractTest("tandril-contract-over-text") {}
    void SetUp() override {
        ContractTest::SetUp();
        if (IsSkipped()) return;
        std::string whyNot;
        compositor = test::DeskCompositor::start(whyNot);
        ASSERT_TRUE(compositor) << whyNot;
    }
    void TearDown() override {
        ContractTest::TearDown();
        compositor.reset();
    }
    static void expectClear(const WindowUnderTest& w) {
        const test::ContractResult r = WindowContract::runOverText(w);
        std::cout << "CONTRACT " << w.name << " (compositor): " << r.summary() << std::endl;
        EXPECT_TRUE(r.kept()) << w.name << " lets the window behind show through:\n" << r.details();
    }
    std::unique_ptr<test::DeskCompositor> compositor;
};

TEST_F(OverText, SettingsWindow) {
    Signal<> changed;
    SettingsContext context;
    context.devices = [] { return std::vector<SettingsDevice>{}; };
    context.deviceStatus = [](const SettingsDevice&) { return QString(); };
    context.outstandingPermissions = [] { return 0LL; };
    context.updateBadge = [] { return 0LL; };
    context.makePage = [](const SettingsPage&, bool) -> SettingsScroll* {
        auto* scroll = new SettingsScroll;
        auto* group = new SettingsGroup(QStringLiteral("Account"), std::nullopt);
        auto* button = new lumo::LumoDesktopButton(QStringLiteral("Sign In"), lumo::LumoDesktopButton::Kind::glass);
        group->addRow(new SettingsRow(std::string("person"), QStringLiteral("Account"),
                                      QStringLiteral("Sign in to reach your devices anywhere."), {}, button));
        scroll->addContent(group);
        return scroll;
    };
    context.watch = [&](std::function<void()> onChange) {
        std::vector<Connection> connections;
        connections.push_back(changed.connect(std::move(onChange)));
        return connections;
    };
    expectClear({"settings", [&]() -> QWidget* {
                     SettingsWindows::show(context);
                     return SettingsWindows::window();
                 }});
}

TEST_F(OverText, ReportAProblemWindow) {
    MainQueue main;
    auto center = offlineReportCenter(main);
    FeedbackWindow window(center, FeedbackFacts{"Laptop 7 \u00b7 Debian GNU/Linux 12", "2.1"});
    expectClear({"report-a-problem", [&]() -> QWidget* {
                     window.present();
                     return &window;
                 }, true});
}

TEST_F(OverText, MessagesWindow) {
    MainQueue queue;
    MessagesModel model(queue);
    testing::MessagesPhone phone;
    phone.threads = {SmsThreadSummary{7, {"+15550107"}, "See you at six", 5000, 1, {"Ann"}, {}}};
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "Hi there", 4000, SmsBox::inbox, true, false, {}}};
    const Uuid channel = Uuid::random();
    model.connect("fp-1", "Pixel 7", channel, phone.sender());
    phone.deliver(model, "fp-1", channel);
    MessagesWindowController controller(model);
    expectClear({"messages", [&]() -> QWidget* {
                     controller.show("Messages \u00b7 Pixel 7");
                     phone.deliver(model, "fp-1", channel);
                     return controller.window();
                 }});
}

TEST_F(OverText, StatusPanel) {
    MainQueue main;
    SerialQueue timers{"contract.control-timers"};
    ControlRuntime runtime(systemClock(), timers, main);
    auto model = offlineModel(main, runtime);
    {
        StatusPanelController controller(model);
        expectClear({"status-panel", [&]() -> QWidget* {
                         controller.show();
                         main.drain();
                         return controller.panel();
                     }, true});
    }
    model->quit();
    main.drain();
}

TEST_F(OverText, AlertCard) {
    MainQueue main;
    auto panel = std::make_shared<AlertPanel>(main, &AlertPanelWindow::make);
    int n = 0;
    expectClear({"alert-card", [&]() -> QWidget* {
                     AlertCard card;
                     card.id = "n|" + std::to_string(++n);
                     card.title = "Ann";
                     card.subtitle = "Chat \u00b7 Pixel 7";
                     card.body = "See you at 8, by the fountain in the park";
                     panel->show(card);
                     main.drain();
                     return static_cast<AlertPanelWindow*>(panel->window());
                 }, true});
    panel.reset();
    main.drain();
}

}  // namespace
}  // namespace tandril
