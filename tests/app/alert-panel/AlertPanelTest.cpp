// The panel's rules on a test clock: which cards it holds, when they hide, what each gesture
// raises and what state a card keeps.
#include <gtest/gtest.h>

#include "app/alert-panel/AlertPanel.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"

namespace tandril {
namespace {

using State = AlertPanel::State;

struct FakeWindow : AlertPanel::Window {
    int& presents;
    int& orderOuts;
    int& keys;
    FakeWindow(int& p, int& o, int& k) : presents(p), orderOuts(o), keys(k) {}
    void present() override { ++presents; }
    void orderOut() override { ++orderOuts; }
    void makeKey() override { ++keys; }
};

struct Panel : ::testing::Test {
    ManualClock clock{1000};
    MainQueue main{clock};
    int windows = 0, presents = 0, orderOuts = 0, keys = 0;
    std::shared_ptr<AlertPanel> panel = std::make_shared<AlertPanel>(main, [this](AlertPanel&) {
        ++windows;
        return std::make_unique<FakeWindow>(presents, orderOuts, keys);
    });
    std::vector<std::pair<std::string, bool>> calls;
    std::vector<std::pair<std::string, std::optional<std::string>>> replies;
    std::vector<std::string> clears, opens;

    void SetUp() override {
        panel->onCall = [this](const std::string& id, bool answer) { calls.emplace_back(id, answer); };
        panel->onReply = [this](const std::string& id, const std::optional<std::string>& text) { replies.emplace_back(id, text); };
        panel->onClear = [this](const std::string& id) { clears.push_back(id); };
        panel->onOpen = [this](const std::string& id) { opens.push_back(id); };
    }

    static AlertCard card(const std::string& id, AlertCard::Kind kind = AlertCard::Kind::notification) {
        AlertCard c;
        c.id = id;
        c.kind = kind;
        c.title = "Ann";
        c.subtitle = "Chat";
        c.body = "Hi";
        return c;
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& a : panel->alerts()) out.push_back(a.id);
        return out;
    }
    void pass(double seconds) {
        clock.advance(seconds);
        main.drain();
    }
};

TEST_F(Panel, HoldsTheThreeNewestAndReplacesInPlace) {
    // A ringing call is pushed out like any other card by a fourth one.
    panel->show(card("call|d", AlertCard::Kind::call));
    panel->show(card("d|1"));
    panel->show(card("d|2"));
    panel->show(card("d|3"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"d|3", "d|2", "d|1"}));
    auto changed = card("d|2");
    changed.body = "Changed";
    panel->show(changed);
    EXPECT_EQ(ids(), (std::vector<std::string>{"d|3", "d|2", "d|1"}));
    EXPECT_EQ(panel->alerts()[1].body, "Changed");
    EXPECT_EQ(windows, 1);

    // Closing every card orders the window out; it is kept for the next card.
    for (const auto& id : ids()) panel->close(id);
    EXPECT_EQ(orderOuts, 1);
    panel->show(card("d|4"));
    EXPECT_EQ(windows, 1);
}

TEST_F(Panel, HideTimers) {
    struct Case {
        const char* name;
        std::function<void(AlertPanel&, const std::string&)> setUp;
        double hides;  // seconds after which the card has gone; 0: it stays
        bool code = false;
    };
    const auto nothing = [](AlertPanel&, const std::string&) {};
    const std::vector<Case> cases = {
        {"a plain notification", nothing, 8},
        {"a card with a code", nothing, 20, true},
        {"the pointer over the panel", [](AlertPanel& p, const std::string&) { p.setHovering(true); }, 0},
        {"an open reply field", [](AlertPanel& p, const std::string& id) { p.beginReply(id); }, 0},
        {"a reply outcome", [](AlertPanel& p, const std::string& id) { p.reply(id, "ok"); }, 0},
        {"an action outcome", [](AlertPanel& p, const std::string& id) { p.act(id, "x"); }, 0},
    };
    panel->onAction = [](const std::string&, const std::string&) { return std::optional<State>(State::working("…")); };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel->setHovering(false);
        const std::string id = "d|" + std::to_string(++n);
        auto alert = card(id);
        alert.canReply = true;
        if (c.code) alert.code = "C" + std::to_string(n) + "9X42";
        panel->show(alert);
        c.setUp(*panel, id);
        pass(7.9);
        EXPECT_EQ(panel->alerts().front().id, id);
        pass(0.2);
        EXPECT_EQ(!ids().empty() && ids().front() == id, c.hides != 8);
        pass(12);
        EXPECT_EQ(!ids().empty() && ids().front() == id, c.hides == 0);
        panel->close(id);
    }

    // A call never hides by itself.
    panel->show(card("call|d", AlertCard::Kind::call));
    pass(600);
    EXPECT_EQ(ids(), std::vector<std::string>{"call|d"});
}

TEST_F(Panel, LeavingThePanelRestartsEveryTimerInFull) {
    panel->show(card("d|1"));
    pass(5);
    panel->show(card("d|2"));
    panel->setHovering(true);
    pass(10);  // both timers ended while the pointer rested on the panel
    EXPECT_EQ(ids().size(), 2u);
    panel->setHovering(false);
    pass(7.9);
    EXPECT_EQ(ids().size(), 2u);
    pass(0.2);
    EXPECT_TRUE(ids().empty());
}

TEST_F(Panel, OneTimeCodes) {
    panel->setHovering(true);  // the cards stay while the clock runs
    auto first = card("text|d|+1");
    first.code = "482913";
    panel->show(first);
    ASSERT_EQ(panel->alerts()[0].actions.size(), 1u);
    EXPECT_EQ(panel->alerts()[0].actions[0], (AlertCard::Action{"copy-code", "Copy Code", AlertCard::ButtonKind::glass}));

    // The same code on another card within two minutes is the same message: dropped.
    auto second = card("d|sms");
    second.code = "482913";
    panel->show(second);
    EXPECT_EQ(ids(), std::vector<std::string>{"text|d|+1"});
    // Under the same id it shows again and refreshes the time; a copy action is never doubled.
    pass(100);
    auto again = first;
    again.actions = {{"copy-code", "Copy", AlertCard::ButtonKind::primary}};
    panel->show(again);
    EXPECT_EQ(panel->alerts()[0].actions.size(), 1u);
    pass(119);
    panel->show(second);
    EXPECT_EQ(ids().size(), 1u);
    pass(1);
    panel->show(second);
    EXPECT_EQ(ids().front(), "d|sms");
}

TEST_F(Panel, RepliesAndTheirResults) {
    auto text = card("text|d|+1");
    text.canReply = true;
    panel->show(text);
    panel->finished("text|d|+1", std::nullopt);  // no reply yet: ignored
    EXPECT_FALSE(panel->outcome("text|d|+1"));
    EXPECT_FALSE(panel->canRetry("text|d|+1"));

    panel->beginReply("text|d|+1");
    EXPECT_TRUE(panel->replying("text|d|+1"));
    EXPECT_EQ(keys, 1);
    panel->reply("text|d|+1", "on my way");
    EXPECT_EQ(panel->outcome("text|d|+1"), State::working("Sending to Ann"));
    panel->withdraw("text|d|+1");  // a reply under way keeps the card
    EXPECT_EQ(ids().size(), 1u);
    panel->finished("text|d|+1", "No phone");
    EXPECT_EQ(panel->outcome("text|d|+1"), State::failed("No phone"));
    EXPECT_TRUE(panel->canRetry("text|d|+1"));
    panel->retry("text|d|+1");
    EXPECT_EQ(replies.back(), (std::pair<std::string, std::optional<std::string>>{"text|d|+1", "on my way"}));
    panel->finished("text|d|+1", std::nullopt);
    EXPECT_EQ(panel->outcome("text|d|+1"), State::done("Sent to Ann"));

    // Only text cards retry; a card that is gone replies to "Android".
    panel->show(card("d|k"));
    panel->reply("d|k", "x");
    panel->finished("d|k", "Refused");
    EXPECT_FALSE(panel->canRetry("d|k"));
    panel->reply("d|gone", "x");
    EXPECT_EQ(panel->outcome("d|gone"), State::working("Sending to Android"));
    // Without an outcome a withdrawal closes the card, and closing clears its state.
    panel->show(card("d|w"));
    panel->withdraw("d|w");
    EXPECT_EQ(ids(), (std::vector<std::string>{"d|k", "text|d|+1"}));
    panel->close("text|d|+1");
    EXPECT_FALSE(panel->outcome("text|d|+1"));
    EXPECT_FALSE(panel->replying("text|d|+1"));
    EXPECT_FALSE(panel->canRetry("text|d|+1"));
}

TEST_F(Panel, GesturesRaiseTheirCallbacksAndClose) {
    panel->show(card("call|d", AlertCard::Kind::call));
    panel->call("call|d", false);
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{{"call|d", false}}));
    EXPECT_TRUE(ids().empty());

    auto dismissable = card("d|1");
    dismissable.canDismiss = true;
    panel->show(dismissable);
    panel->show(card("d|2"));
    panel->clear("d|1");
    panel->clear("d|2");  // closes on the computer only
    EXPECT_EQ(clears, std::vector<std::string>{"d|1"});
    EXPECT_TRUE(ids().empty());

    // Open closes the card unless the model set a note during the callback.
    panel->show(card("d|3"));
    panel->open("d|3");
    EXPECT_TRUE(ids().empty());
    panel->show(card("d|4"));
    panel->onOpen = [this](const std::string& id) {
        panel->close(id);  // the card may even be gone: the one being opened still takes the note
        panel->note(id, "Open it on the phone", std::nullopt);
    };
    panel->open("d|4");
    EXPECT_EQ(ids(), std::vector<std::string>{"d|4"});
    EXPECT_EQ(panel->noteOf("d|4"), "Open it on the phone");
    // A note for another card during an open, of a card neither listed nor given, shows nothing.
    panel->onOpen = [this](const std::string&) { panel->note("d|9", "Elsewhere", std::nullopt); };
    panel->open("d|4");
    EXPECT_EQ(panel->noteOf("d|9"), std::nullopt);
    EXPECT_EQ(ids(), std::vector<std::string>{"d|4"});
    panel->note("d|none", "x", std::nullopt);
    EXPECT_EQ(ids().size(), 1u);
    panel->note("d|5", "Shown", card("d|5"));
    EXPECT_EQ(ids().front(), "d|5");

    // An action without state closes; with one the card stays, timer stopped, until its hold ends.
    panel->act("d|5", "x");
    EXPECT_EQ(ids(), std::vector<std::string>{"d|4"});
    panel->onAction = [](const std::string&, const std::string&) { return std::optional<State>(State::working("")); };
    panel->act("d|4", "copy-code");
    EXPECT_FALSE(panel->hasTimer("d|4"));
    panel->actionFinished("d|4", "other", State::done("No"));
    EXPECT_EQ(panel->actionOutcome("d|4")->state, State::working(""));
    panel->actionFinished("d|4", "copy-code", State::done("Copied"));
    EXPECT_EQ(panel->actionOutcome("d|4")->state, State::done("Copied"));
}

// What the cards are handed to reach the panel reaches it while it lives, and nothing once it is gone.
TEST_F(Panel, TheCardsServicesReachThePanelWhileItLives) {
    const auto services = alertPanelServices(panel);
    services.show(card("d|1"));
    services.show(card("d|2"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"d|2", "d|1"}));
    const Bytes picture{1, 2, 3};
    services.setPicture("d|1", picture);
    EXPECT_EQ(panel->alerts().back().picture, std::optional<Bytes>(picture));
    panel->reply("d|1", std::string("On my way"));
    services.finished("d|1", std::nullopt);
    EXPECT_EQ(panel->outcome("d|1"), State::done("Sent to Ann"));
    services.note("d|1", "Open it on the phone", std::nullopt);
    EXPECT_EQ(panel->noteOf("d|1"), "Open it on the phone");
    EXPECT_EQ(services.alerts().size(), 2u);
    services.close("d|2");
    EXPECT_EQ(ids(), std::vector<std::string>{"d|1"});

    panel.reset();
    services.show(card("d|3"));
    services.close("d|1");
    services.setPicture("d|1", picture);
    services.finished("d|1", std::string("failed"));
    services.note("d|1", "x", card("d|1"));
    EXPECT_TRUE(services.alerts().empty());
}

TEST_F(Panel, UnsetCallbacksStillClose) {
    AlertPanel bare(main);
    auto owned = std::shared_ptr<AlertPanel>(&bare, [](AlertPanel*) {});
    bare.show(card("call|d", AlertCard::Kind::call));
    bare.call("call|d", true);
    bare.show(card("d|1"));
    bare.act("d|1", "x");
    bare.show(card("d|2"));
    bare.open("d|2");
    bare.show(card("d|3"));
    bare.reply("d|3", "x");
    EXPECT_EQ(bare.alerts().size(), 1u);
    EXPECT_EQ(bare.outcome("d|3"), State::working("Sending to Ann"));
}

}  // namespace
}  // namespace tandril
