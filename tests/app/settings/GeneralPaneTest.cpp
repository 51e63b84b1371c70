// The General page: its version text, which account row shows in each state, the open-at-login
// control, and what each button calls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/GeneralPane.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "platform/observable/Published.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

using Json = nlohmann::json;

TEST(GeneralPaneVersion, ShortVersionAndBuild) {
    const struct {
        Json info;
        std::optional<std::string> expected;
    } cases[] = {
        {{{"CFBundleShortVersionString", "2.0"}, {"CFBundleVersion", "31"}}, "Version 2.0 (31)"},
        {{{"CFBundleShortVersionString", "2.0"}}, "Version 2.0"},
        {{{"CFBundleShortVersionString", "2.0"}, {"CFBundleVersion", 31}}, "Version 2.0"},  // a build that is not text
        {{{"CFBundleVersion", "31"}}, std::nullopt},
        {{{"CFBundleShortVersionString", 2}}, std::nullopt},
        {Json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(GeneralPane::version(c.info), c.expected) << c.info.dump();
}

class GeneralPaneTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureOffscreenApp(); }

    // The account and open at login as the fixture's fields say, and what the page asks of them.
    struct Facts final : SettingsAccount, LoginItemSwitch {
        explicit Facts(GeneralPaneTest& t) : t(t) {}
        GeneralPaneTest& t;
        std::optional<std::string> name() const override { return t.name.get(); }
        bool busy() const override { return t.busy.get(); }
        bool configured() const override { return t.configured; }
        void signIn() override { t.calls.push_back("signIn"); }
        void cancelSignIn() override { t.calls.push_back("cancel"); }
        void signOut() override { t.calls.push_back("signOut"); }
        GeneralLoginRow row() const override { return t.login; }
        void set(bool on) override { t.calls.push_back(on ? "loginOn" : "loginOff"); }
        void refresh() override { ++t.refreshes; }
        void openLoginItems() override { t.calls.push_back("openLoginItems"); }
    };

    GeneralPageSource source() {
        GeneralPageSource s;
        s.account = facts;
        s.login = facts;
        s.showPairing = [this] { calls.push_back("pair"); };
        s.showSetup = [this] { calls.push_back("setup"); };
        s.revealLog = [this](std::function<void(bool)> done) {
            calls.push_back("reveal");
            done(true);
        };
        s.bundleInfo = [] { return Json{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"}}; };
        s.watch = [this](std::function<void()> changed) {
            std::vector<Connection> c;
            c.push_back(name.observe([changed](const auto&) { changed(); }));
            c.push_back(busy.observe([changed](const auto&) { changed(); }));
            return c;
        };
        return s;
    }
    // The row's title and detail as a screen reader speaks them.
    static std::string spoken(SettingsRow* row) { return row->listRow()->accessibleName().toStdString(); }
    static std::vector<std::string> titles(const std::vector<lumo::LumoDesktopButton*>& buttons) {
        std::vector<std::string> out;
        for (auto* b : buttons) out.push_back(b->text().toStdString() + (b->isEnabled() ? "" : " (off)"));
        return out;
    }

    Published<std::optional<std::string>> name;
    Published<bool> busy{false};
    bool configured = true;
    GeneralLoginRow login{"Starts when you log in.", false, true, "Open Login Items"};
    std::vector<std::string> calls;
    int refreshes = 0;
    std::shared_ptr<Facts> facts = std::make_shared<Facts>(*this);
};

TEST_F(GeneralPaneTest, TheAccountRowFollowsTheNameBusyAndConfiguredFacts) {
    const struct {
        std::optional<std::string> name;
        bool busy, configured;
        std::string title, detail;
        std::vector<std::string> buttons;
    } cases[] = {
        {"ada@example.org", true, true, "ada@example.org", GeneralPane::signedIn, {"Sign Out (off)"}},
        {"ada@example.org", false, false, "ada@example.org", GeneralPane::signedIn, {"Sign Out"}},
        {std::nullopt, false, true, GeneralPane::notSignedIn, GeneralPane::signInDetail, {"Sign In with Google"}},
        {std::nullopt, true, true, GeneralPane::notSignedIn, GeneralPane::signInDetail, {"Cancel", "Sign In with Google (off)"}},
        {std::nullopt, false, false, GeneralPane::notSignedIn, GeneralPane::noAccounts, {"Sign In with Google (off)"}},
    };
    for (const auto& c : cases) {
        name = c.name;
        busy = c.busy;
        configured = c.configured;
        GeneralPane page(source());
        EXPECT_EQ(spoken(page.accountRow()), c.title + ", " + c.detail);
        EXPECT_EQ(titles(page.accountButtons()), c.buttons) << c.title << " busy " << c.busy;
    }
}

TEST_F(GeneralPaneTest, ThePageRedrawsWhenSigningInEndsAndButtonsCallTheirOperations) {
    GeneralPane page(source());
    EXPECT_EQ(titles(page.accountButtons()), std::vector<std::string>{"Sign In with Google"});
    page.accountButtons().front()->click();
    busy = true;
    EXPECT_EQ(titles(page.accountButtons()), (std::vector<std::string>{"Cancel", "Sign In with Google (off)"}));
    page.accountButtons().front()->click();
    busy = false;
    name = std::string("ada@example.org");
    EXPECT_EQ(spoken(page.accountRow()), "ada@example.org, Signed in");
    page.accountButtons().front()->click();
    page.pairButton()->click();
    ASSERT_TRUE(page.setUpButtonWidget());
    page.setUpButtonWidget()->click();
    page.revealButton()->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"signIn", "cancel", "signOut", "pair", "setup", "reveal"}));
    // Without a setup to open, its row is left out.
    auto bare = source();
    bare.showSetup = nullptr;
    EXPECT_FALSE(GeneralPane(bare).setUpButtonWidget());
    EXPECT_EQ(spoken(page.versionRow()), "Tandril, Version 1.4 (212)");
}

TEST_F(GeneralPaneTest, OpenAtLoginIsASwitchOrTheLoginItemsButtonAndIsReadOnShowAndActivation) {
    {
        GeneralPane page(source());
        EXPECT_EQ(refreshes, 1) << "the login item is read as the page is made";
        ASSERT_TRUE(page.loginSwitch());
        EXPECT_FALSE(page.loginItemsButton());
        EXPECT_EQ(page.loginSwitch()->accessibleName(), "Open at login");
        EXPECT_TRUE(page.loginSwitch()->isOn());
        page.loginSwitch()->click();
        EXPECT_EQ(calls.back(), "loginOff");
        // The controller kept the item: the switch stays on.
        EXPECT_TRUE(page.loginSwitch()->isOn());
        const int before = refreshes;
        page.show();
        EXPECT_GT(refreshes, before);
        const int shown = refreshes;
        QEvent activate(QEvent::ApplicationActivate);
        QApplication::sendEvent(qApp, &activate);
        EXPECT_GT(refreshes, shown);
        // Another of the app's windows coming to the front reads it too; one going to the back does not.
        QWidget other;
        for (const auto& [type, reads] : {std::pair{QEvent::WindowActivate, true}, std::pair{QEvent::WindowDeactivate, false}}) {
            const int before = refreshes;
            QEvent event(type);
            QApplication::sendEvent(&other, &event);
            EXPECT_EQ(refreshes > before, reads) << type;
        }
    }
    calls.clear();
    login = {"Waiting for your approval.", true, false, "Open Login Items"};
    GeneralPane page(source());
    ASSERT_TRUE(page.loginItemsButton());
    EXPECT_FALSE(page.loginSwitch());
    EXPECT_EQ(page.loginItemsButton()->text(), "Open Login Items");
    page.loginItemsButton()->click();
    EXPECT_EQ(calls, std::vector<std::string>{"openLoginItems"});
}

// Remote Mac is a switch on the page only where the source both reads and sets it; the switch
// starts as the source says and, after a flip, shows what the source kept (a setting the disk
// refused stays as it was).
TEST_F(GeneralPaneTest, RemoteMacIsASwitchThatShowsWhatTheSourceKept) {
    struct Case {
        const char* what;
        bool reads, sets;
    };
    for (const Case& c : {Case{"neither", false, false}, Case{"read only", true, false}, Case{"set only", false, true}}) {
        auto s = source();
        if (c.reads) s.remoteEnabled = [] { return true; };
        if (c.sets) s.setRemoteEnabled = [](bool) {};
        EXPECT_FALSE(GeneralPane(s).remoteSwitch()) << c.what;
    }

    bool stored = false, refuse = false;
    std::vector<bool> asked;
    auto s = source();
    s.remoteEnabled = [&] { return stored; };
    s.setRemoteEnabled = [&](bool on) {
        asked.push_back(on);
        if (!refuse) stored = on;
    };
    GeneralPane page(s);
    auto* remote = page.remoteSwitch();
    ASSERT_TRUE(remote);
    EXPECT_TRUE(page.isAncestorOf(remote)) << "the switch is not on the page";
    EXPECT_EQ(remote->accessibleName(), "Remote Mac");
    // The row the switch sits in reads its title and detail.
    SettingsRow* row = nullptr;
    for (QWidget* w = remote->parentWidget(); w && !row; w = w->parentWidget()) row = dynamic_cast<SettingsRow*>(w);
    ASSERT_TRUE(row) << "the switch is in no row";
    // Said once: the switch is named as its row.
    EXPECT_EQ(spoken(row), std::string("Remote Mac, ") + GeneralPane::remoteDetail);
    EXPECT_FALSE(remote->isOn());

    remote->click();
    EXPECT_TRUE(remote->isOn());
    refuse = true;
    remote->click();
    EXPECT_TRUE(remote->isOn()) << "the switch shows a change the source refused";
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));

    // A build without accounts has nothing that asks: the row says so, as the account row does, and
    // its switch is off and cannot be turned on, whatever was stored.
    configured = false;
    stored = true;
    GeneralPane without(s);
    auto* idle = without.remoteSwitch();
    ASSERT_TRUE(idle);
    SettingsRow* idleRow = nullptr;
    for (QWidget* w = idle->parentWidget(); w && !idleRow; w = w->parentWidget()) idleRow = dynamic_cast<SettingsRow*>(w);
    ASSERT_TRUE(idleRow);
    EXPECT_EQ(spoken(idleRow), "Remote Mac, Remote Mac requests aren\u2019t available in this build.");
    EXPECT_EQ(spoken(without.accountRow()), "Not Signed In, Account connections aren\u2019t available in this build.");
    EXPECT_FALSE(idle->isOn());
    EXPECT_FALSE(idle->isEnabled());

    // What the source says of the last request stands under the group; with nothing to say, nothing does.
    const auto footerOf = [](GeneralPane& pane) -> lumo::LumoCaption* {
        SettingsGroup* group = nullptr;
        for (QWidget* w = pane.remoteSwitch()->parentWidget(); w && !group; w = w->parentWidget())
            group = dynamic_cast<SettingsGroup*>(w);
        return group ? group->footer() : nullptr;
    };
    configured = true;
    GeneralPane silent(s);
    EXPECT_FALSE(footerOf(silent));
    s.remoteMessage = [] { return std::string("Requests come from your signed-in phones."); };
    GeneralPane told(s);
    ASSERT_TRUE(footerOf(told));
    EXPECT_EQ(footerOf(told)->text(), "Requests come from your signed-in phones.");
}

}  // namespace
}  // namespace tandril
