#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/notify/DBusNotificationCenter.h"
#include "platform/process/ChildProcess.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/XServer.h"
#include "support/dbus/FakeNotificationServer.h"

namespace tandril::notify {
namespace {

using fake_notifications::FakeNotificationServer;

// Records what the centre reports, from its worker thread.
class RecordingDelegate final : public Delegate {
public:
    std::optional<PresentationOptions> answer;
    void willPresent(const Request& request, std::function<void(PresentationOptions)> completion) override {
        {
            std::lock_guard lock(mutex);
            asked.push_back(request.identifier);
        }
        completion(answer.value_or(PresentationOptions{true, true, false}));
    }
    void didReceive(const Response& response, std::function<void()> completion) override {
        {
            std::lock_guard lock(mutex);
            responses.push_back(response);
            changed.notify_all();
        }
        completion();
    }
    // Waits until the centre has reported exactly `count` responses.
    bool awaitReceived(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return responses.size() == count; });
    }
    std::vector<Response> received() {
        std::lock_guard lock(mutex);
        return responses;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> asked;
    std::vector<Response> responses;
};

// One answer the centre gives on its worker thread.
template <typename T>
struct Answer {
    std::mutex mutex;
    std::condition_variable given;
    std::optional<T> value;

    // Wakes the waiter under the lock: once it sees the value it may end the answer's life.
    void set(T v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
        given.notify_all();
    }
    bool await() {
        std::unique_lock lock(mutex);
        return given.wait_for(lock, std::chrono::seconds(20), [&] { return value.has_value(); });
    }
    void reset() {
        std::lock_guard lock(mutex);
        value.reset();
    }
};

class DBusCenterTest : public ::testing::Test {
protected:
    void startServer(std::vector<std::string> capabilities) {
        server = std::make_unique<FakeNotificationServer>(bus.address(), std::move(capabilities));
        center = std::make_unique<DBusNotificationCenter>(
            DBusNotificationCenter::Options{bus.address(), "Tandril", {}, "dev.example.tandril", {}});
        ASSERT_TRUE(center->waitUntilReady());
        center->setDelegate(delegate);
        center->setCategories({
            {"bridge.reply.dismiss",
             {{"corvane.reply", "Reply", true, "Send", "Reply", true, false, false, ""},
              {"corvane.dismiss", "Clear on Phone", false, "", "", true, false, false, ""}},
             true},
            {"pellion.call", {{"pellion.call.answer", "Answer on Phone", false, "", "", false, false, false, ""}}, false},
        });
    }

    std::optional<Error> post(const Request& request) {
        std::mutex m;
        std::condition_variable done;
        std::optional<std::optional<Error>> result;
        center->add(request, [&](std::optional<Error> error) {
            std::lock_guard lock(m);
            result = error;
            done.notify_all();
        });
        std::unique_lock lock(m);
        done.wait_for(lock, std::chrono::seconds(20), [&] { return result.has_value(); });
        return result.value_or(Error{"timeout", -1, ""});
    }

    std::vector<Request> delivered() {
        std::mutex m;
        std::condition_variable done;
        std::optional<std::vector<Request>> list;
        center->getDelivered([&](std::vector<Request> l) {
            std::lock_guard lock(m);
            list = std::move(l);
            done.notify_all();
        });
        std::unique_lock lock(m);
        done.wait_for(lock, std::chrono::seconds(20), [&] { return list.has_value(); });
        return list.value_or(std::vector<Request>{});
    }

    Request mirrored(const std::string& id) {
        Request r;
        r.identifier = id;
        r.content.title = "Ann <b>";
        r.content.subtitle = "Chat \u00B7 Pixel";
        r.content.body = "5 > 3 & <a href='x'>link</a>";
        r.content.categoryIdentifier = "bridge.reply.dismiss";
        r.content.interruptionLevel = InterruptionLevel::passive;
        r.content.userInfo = {{"device", "d"}, {"key", "k"}};
        return r;
    }

    test::PrivateBus bus;
    test::TempFolder dir{"tandril-dbus"};
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<DBusNotificationCenter> center;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(DBusCenterTest, PostsEscapedBodyPlainTitleActionsHintsAndReplacesInPlace) {
    startServer({"body", "body-markup", "actions", "sound"});
    Request r = mirrored("corvane.notification.d.k.S.R");
    const auto image = dir / "corvane-source-A.png";
    {
        std::ofstream out(image, std::ios::binary);
        out << "\x89PNG\r\n\x1A\nrest";
    }
    const auto attachment = makeAttachment("Android notification", image);
    ASSERT_TRUE(attachment);
    EXPECT_FALSE(makeAttachment("x", dir / "missing.png"));
    r.content.attachments = {*attachment};
    ASSERT_FALSE(post(r));
    ASSERT_TRUE(server->awaitNotified(1));
    const auto n = server->notified()[0];
    EXPECT_EQ(n.application, "Tandril");
    // Body markup covers the body only: the title is shown as it is, the app and device beside it
    // (a server that shows the body on one line would run them into the text).
    EXPECT_EQ(n.summary, "Ann <b> \u2014 Chat \u00B7 Pixel");
    EXPECT_EQ(n.body, "5 &gt; 3 &amp; &lt;a href=&apos;x&apos;&gt;link&lt;/a&gt;");
    // No inline reply offered by this server: the reply is left to the card.
    EXPECT_EQ(n.actions, (std::vector<std::string>{"default", "Open", "corvane.dismiss", "Clear on Phone"}));
    EXPECT_EQ(n.urgency, 0);
    EXPECT_TRUE(n.suppressSound);
    EXPECT_EQ(n.textHints.at("image-path"), "file://" + image.string());
    EXPECT_EQ(n.textHints.at("desktop-entry"), "dev.example.tandril");  // the source's icon and name
    EXPECT_EQ(n.icon, "dev.example.tandril") << "the app's installed icon, not the server's generic one";

    r.content.interruptionLevel = InterruptionLevel::active;
    r.content.sound = true;
    ASSERT_FALSE(post(r));
    ASSERT_TRUE(server->awaitNotified(2));
    const auto again = server->notified()[1];
    EXPECT_EQ(again.replaces, n.id);
    EXPECT_EQ(again.urgency, 1);
    EXPECT_EQ(again.textHints.at("sound-name"), "message-new-instant");
    EXPECT_EQ(delivered().size(), 1u);

    center->removeDelivered({r.identifier});
    ASSERT_TRUE(server->awaitClosed(1));
    EXPECT_EQ(server->closed()[0], n.id);
    EXPECT_TRUE(delivered().empty());

    // A picture in a folder whose name needs escaping still reaches the server as one file URI.
    const auto folder = dir / "Pictures of Ann \xC3\xA4 100%";
    std::filesystem::create_directories(folder);
    const auto odd = folder / "corvane-source-B.png";
    std::filesystem::copy_file(image, odd);
    const auto oddAttachment = makeAttachment("Android notification", odd);
    ASSERT_TRUE(oddAttachment);
    Request other = mirrored("corvane.notification.d.k2.S.R");
    other.content.attachments = {*oddAttachment};
    ASSERT_FALSE(post(other));
    ASSERT_TRUE(server->awaitNotified(3));
    EXPECT_EQ(server->notified()[2].textHints.at("image-path"),
              "file://" + (dir / "").string() + "Pictures%20of%20Ann%20%C3%A4%20100%25/corvane-source-B.png");
}

TEST_F(DBusCenterTest, PlainTextWithoutMarkupAndSettings) {
    startServer({"body", "actions"});
    ASSERT_FALSE(post(mirrored("a")));
    ASSERT_TRUE(server->awaitNotified(1));
    EXPECT_EQ(server->notified()[0].summary, "Ann <b> \u2014 Chat \u00B7 Pixel");
    Answer<Settings> settings;
    center->getSettings([&](Settings s) { settings.set(s); });
    ASSERT_TRUE(settings.await());
    EXPECT_EQ(settings.value->authorizationStatus, AuthorizationStatus::authorized);
    // A server that plays no sounds itself leaves the app's own sounds allowed.
    EXPECT_TRUE(settings.value->soundEnabled);
}

// The app's notification settings: GNOME Settings' Notifications panel where GNOME is the desktop,
// nothing elsewhere (no desktop but GNOME keeps notification settings for an app).
TEST_F(DBusCenterTest, TheNotificationSettingsAreGnomeSettingsNotificationsPanel) {
    startServer({"body"});
    test::TempFolder bin{"tandril-settings-program"};
    const auto asked = bin / "gnome-control-center.asked";
    {
        std::ofstream(bin / "gnome-control-center") << "#!/bin/sh\necho \"$*\" > \"$0.asked.new\" && mv \"$0.asked.new\" \"$0.asked\"\n";
    }
    ::chmod((bin / "gnome-control-center").c_str(), 0755);
    test::ScopedEnvironment environment;
    // The stand-in comes first; the shell's own tools after it.
    environment.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    const struct {
        std::optional<std::string> desktop;
        bool opens;
    } cases[] = {{"GNOME", true}, {"ubuntu:GNOME", true}, {"gnome", true}, {"X-Openbox", false},
                 {"GNOME-Flashback-Not", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop.value_or("(none)"));
        std::filesystem::remove(asked);
        if (c.desktop)
            environment.set("XDG_CURRENT_DESKTOP", *c.desktop);
        else
            environment.unset("XDG_CURRENT_DESKTOP");
        EXPECT_EQ(center->openSystemSettings(), c.opens);
        if (!c.opens) continue;
        ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(asked); }, 10));
        EXPECT_EQ(test::readFile(asked), "notifications\n");
    }
    // Without GNOME Settings installed, GNOME has no page to open either.
    environment.set("XDG_CURRENT_DESKTOP", "GNOME");
    environment.set("PATH", (bin / "missing").string());
    EXPECT_FALSE(center->openSystemSettings());
}

TEST_F(DBusCenterTest, ActionsRepliesAndDismissals) {
    startServer({"body", "actions", "inline-reply"});
    ASSERT_FALSE(post(mirrored("first")));
    ASSERT_FALSE(post(mirrored("second")));
    ASSERT_TRUE(server->awaitNotified(2));
    const auto first = server->notified()[0];
    const auto second = server->notified()[1];
    EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "Open", "inline-reply", "Reply", "corvane.dismiss",
                                                       "Clear on Phone"}));
    EXPECT_EQ(first.textHints.at("x-kde-reply-placeholder-text"), "Reply");

    // A forged signal from another connection is ignored.
    fake_notifications::forgeActionInvoked(bus.address(), first.id, "corvane.dismiss");
    server->reply(first.id, "On my way");
    ASSERT_TRUE(delegate->awaitReceived(1));
    auto responses = delegate->received();
    EXPECT_EQ(responses[0].actionIdentifier, "corvane.reply");
    EXPECT_EQ(responses[0].userText, "On my way");
    EXPECT_EQ(responses[0].request.identifier, "first");
    EXPECT_EQ(responses[0].request.content.userInfo.at("key"), "k");

    // A close after an action is not a dismissal; a close by the user is.
    server->close(first.id, 2);
    server->invokeAction(second.id, "default");
    server->close(second.id, 2);
    ASSERT_TRUE(delegate->awaitReceived(2));
    ASSERT_FALSE(post(mirrored("third")));
    ASSERT_TRUE(server->awaitNotified(3));
    server->close(server->notified()[2].id, 2);
    ASSERT_TRUE(delegate->awaitReceived(3));
    responses = delegate->received();
    EXPECT_EQ(responses[1].actionIdentifier, std::string(defaultActionIdentifier));
    EXPECT_EQ(responses[1].request.identifier, "second");
    EXPECT_EQ(responses[2].actionIdentifier, std::string(dismissActionIdentifier));
    EXPECT_EQ(responses[2].request.identifier, "third");

    // A reply to a notification that offers none answers nothing; its own action still does.
    auto call = mirrored("call");
    call.content.categoryIdentifier = "pellion.call";
    ASSERT_FALSE(post(call));
    ASSERT_TRUE(server->awaitNotified(4));
    const auto callID = server->notified()[3].id;
    server->reply(callID, "Hello");
    server->invokeAction(callID, "pellion.call.answer");
    ASSERT_TRUE(delegate->awaitReceived(4));
    responses = delegate->received();
    ASSERT_EQ(responses.size(), 4u);
    EXPECT_EQ(responses[3].actionIdentifier, "pellion.call.answer");
    EXPECT_EQ(responses[3].request.identifier, "call");
    EXPECT_FALSE(responses[3].userText.has_value());

    // A close by the user answers nothing where the category asks for no dismissal or no category
    // is registered under the name; the last, a dismissal again, shows the server's closes before
    // it were heard.
    auto quiet = mirrored("quiet");
    quiet.content.categoryIdentifier = "pellion.call";
    auto unnamed = mirrored("unnamed");
    unnamed.content.categoryIdentifier = "no.such.category";
    std::size_t count = 4;
    for (const auto& request : {quiet, unnamed, mirrored("last")}) {
        ASSERT_FALSE(post(request));
        ASSERT_TRUE(server->awaitNotified(++count));
        server->close(server->notified()[count - 1].id, 2);
    }
    ASSERT_TRUE(delegate->awaitReceived(5));
    server->settle();
    responses = delegate->received();
    ASSERT_EQ(responses.size(), 5u);
    EXPECT_EQ(responses[4].actionIdentifier, std::string(dismissActionIdentifier));
    EXPECT_EQ(responses[4].request.identifier, "last");
}

TEST_F(DBusCenterTest, ARestartedServerStartsAFreshRegistry) {
    startServer({"body", "actions"});
    ASSERT_FALSE(post(mirrored("a")));
    ASSERT_EQ(server->notified().size(), 1u);
    const std::uint32_t oldID = server->notified()[0].id;

    // The new server hands out the same ids to notifications that are not ours.
    server.reset();
    server = std::make_unique<FakeNotificationServer>(bus.address(), std::vector<std::string>{"body", "actions", "sound"},
                                                      oldID);
    ASSERT_TRUE(FakeNotificationServer::waitFor([&] { return center->capabilities().contains("sound"); }));
    EXPECT_TRUE(delivered().empty());
    center->removeDelivered({"a"});
    ASSERT_FALSE(post(mirrored("a")));
    ASSERT_EQ(server->notified().size(), 1u);
    EXPECT_EQ(server->notified()[0].replaces, 0u);
    server->settle();
    EXPECT_TRUE(server->closed().empty());

    // Signals about the old server's ids now name the new server's notifications.
    const std::uint32_t newID = server->notified()[0].id;
    server->invokeAction(newID, "default");
    ASSERT_TRUE(delegate->awaitReceived(1));
    EXPECT_EQ(delegate->received()[0].request.identifier, "a");
}

// The record of a notification the app shows as its own card: a server with a quiet list keeps it
// (the test server stands for GNOME Shell's); the real dunst, which pops every notification up,
// gets none, and a copy it had of that notification goes.
TEST_F(DBusCenterTest, ARecordOfACardGoesToAServerThatOnlyListsIt) {
    startServer({"body", "actions"});
    Request record = mirrored("card");
    record.content.recordOnly = true;
    ASSERT_FALSE(post(record));
    ASSERT_EQ(server->notified().size(), 1u);
    EXPECT_EQ(server->notified()[0].urgency, std::optional<std::uint8_t>(0));
    EXPECT_EQ(delivered().size(), 1u);
}

// A record that a server which pops everything up never gets is no success once that server has
// gone: with no server at all the post fails, as any other does.
TEST_F(DBusCenterTest, ARecordAfterAPopUpServerLeftIsRefusedLikeAnyPost) {
    server = std::make_unique<FakeNotificationServer>(bus.address(), std::vector<std::string>{"body"}, 1, "dunst");
    center = std::make_unique<DBusNotificationCenter>(DBusNotificationCenter::Options{bus.address(), "Tandril", {}, "dev.example.tandril", {}});
    ASSERT_TRUE(center->waitUntilReady());
    Request record = mirrored("card");
    record.content.recordOnly = true;
    ASSERT_FALSE(post(record));
    EXPECT_TRUE(server->notified().empty());

    server.reset();
    ASSERT_TRUE(FakeNotificationServer::waitFor([&] { return center->capabilities().empty(); }));
    EXPECT_TRUE(post(record).has_value()) << "a record with no server to take it was reported as posted";
}

TEST(DBusCenterOnDunst, ARecordOfACardIsNoSecondPopup) {
    if (access("/usr/bin/dunst", X_OK) != 0 || access("/usr/bin/dunstctl", X_OK) != 0) TANDRIL_NEEDS_FACILITY("dunst is not installed");
    std::string whyNot;
    const auto x = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!x) TANDRIL_NEEDS_FACILITY(whyNot);
    test::PrivateBus bus;
    test::TempHome home;
    const std::map<std::string, std::string> environment = {
        {"DISPLAY", x->display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"HOME", home.root().string()}};
    process::SpawnOptions options;
    options.executable = "/usr/bin/dunst";
    // Its own defaults, with popups that stay until closed: none leaves for the history by itself.
    const auto config = home.root() / "dunstrc";
    std::ofstream(config) << "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n";
    options.arguments = {"-config", config.string()};
    options.environment.set = environment;
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    const auto dunst = test::spawnTestXServer(options);
    const auto count = [&](const std::string& what) -> std::optional<int> {
        process::SpawnOptions ctl;
        ctl.executable = "/usr/bin/dunstctl";
        ctl.arguments = {"count", what};
        ctl.environment.set = environment;
        const auto result = process::run(ctl, 1 << 12, 10, 2);
        if (result.outcome != process::RunResult::Outcome::finished || !result.exit || !result.exit->success()) return std::nullopt;
        try {
            return std::stoi(result.output);
        } catch (...) {
            return std::nullopt;
        }
    };
    ASSERT_TRUE(test::waitUntil([&] { return count("displayed").has_value(); }, 20)) << "dunst did not come up";

    DBusNotificationCenter center(DBusNotificationCenter::Options{bus.address(), "Tandril", {}, "dev.example.tandril", {}});
    ASSERT_TRUE(center.waitUntilReady());
    const auto post = [&](const Request& request) {
        Answer<std::optional<Error>> answer;
        center.add(request, [&](std::optional<Error> error) { answer.set(error); });
        EXPECT_TRUE(answer.await());
        return answer.value.value_or(Error{"timeout", -1, ""});
    };
    Request record{"card", {}};
    record.content.title = "Ann";
    record.content.body = "Shown on the app's own card";
    record.content.interruptionLevel = InterruptionLevel::passive;
    record.content.recordOnly = true;
    // Posted while it was not a card yet: that copy goes once the record replaces it.
    Request first = record;
    first.content.recordOnly = false;
    first.content.interruptionLevel = InterruptionLevel::active;
    EXPECT_FALSE(post(first));
    ASSERT_TRUE(test::waitUntil([&] { return count("displayed") == 1; }, 20));
    EXPECT_FALSE(post(record));
    Request other{"other", {}};
    other.content.title = "Bo";
    other.content.body = "The desktop's only copy";
    other.content.interruptionLevel = InterruptionLevel::passive;
    EXPECT_FALSE(post(other));
    // The server takes calls in order: once the later notification shows, the record would have,
    // and the first copy would have gone to the history.
    const auto seen = [&] { return count("displayed").value_or(0) + count("history").value_or(0); };
    ASSERT_TRUE(test::waitUntil([&] { return seen() >= 2; }, 20)) << "the later notification never showed";
    EXPECT_EQ(count("displayed"), 1) << "the record popped up, or the first copy stayed beside it";
    EXPECT_EQ(count("history"), 1) << "the copy posted before the record did not go";
    EXPECT_EQ(count("waiting"), 0);
}

TEST_F(DBusCenterTest, AnIdleCentreDoesNotWakeUp) {
    startServer({"body"});
    ASSERT_FALSE(post(mirrored("a")));
    EXPECT_EQ(delivered().size(), 1u);
    const auto workers = test::threadsNamed("dbus-worker");
    ASSERT_EQ(workers.size(), 2u);  // the centre's and the fake server's
    std::vector<long> before;
    for (int worker : workers) before.push_back(test::voluntarySwitches(worker));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // A worker that polled every 20 ms would have woken twenty times.
    for (std::size_t i = 0; i < workers.size(); ++i) EXPECT_LE(test::voluntarySwitches(workers[i]) - before[i], 2);
}

TEST_F(DBusCenterTest, WhileActiveTheDelegateDecides) {
    startServer({"body", "actions"});
    center->setApplicationActive(true);
    delegate->answer = PresentationOptions{};
    ASSERT_FALSE(post(mirrored("hidden")));
    delegate->answer = PresentationOptions{false, true, false};
    ASSERT_FALSE(post(mirrored("listed")));
    ASSERT_TRUE(server->awaitNotified(1));
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0].identifier, "listed");
}

// A delegate that answers only when the test says so, as one that asks the app's windows first.
class HeldDelegate final : public Delegate {
public:
    void willPresent(const Request&, std::function<void(PresentationOptions)> completion) override {
        std::lock_guard lock(mutex);
        held.push_back(std::move(completion));
    }
    void didReceive(const Response&, std::function<void()> completion) override { completion(); }
    // Answers every question asked so far: shown as a banner.
    void answerAll() {
        std::vector<std::function<void(PresentationOptions)>> answers;
        {
            std::lock_guard lock(mutex);
            answers.swap(held);
        }
        for (auto& answer : answers) answer(PresentationOptions{true, true, false});
    }
    std::mutex mutex;
    std::vector<std::function<void(PresentationOptions)>> held;
};

// A removal of pending notifications drops what was added up to it, the last addition included,
// while the delegate still decides, and nothing added after it.
TEST_F(DBusCenterTest, PendingRemovalsDropWhatWasAddedUpToThemAndNothingLater) {
    startServer({"body", "actions"});
    const auto held = std::make_shared<HeldDelegate>();
    center->setDelegate(held);
    center->setApplicationActive(true);
    std::mutex m;
    std::condition_variable done;
    int finished = 0;
    const auto add = [&](const std::string& id) {
        center->add(mirrored(id), [&](std::optional<Error> error) {
            EXPECT_FALSE(error) << id;
            std::lock_guard lock(m);
            ++finished;
            done.notify_all();
        });
    };
    add("early");
    add("last-before-all");
    center->removeAllPending();
    add("named");
    center->removePending({"named"});
    add("after");
    add("named");  // the same identifier again, after its removal
    held->answerAll();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return finished == 5; }));
    }
    std::vector<std::string> shown;
    for (const auto& r : delivered()) shown.push_back(r.identifier);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"after", "named"}));
}

TEST(DBusCenterWithoutServer, ReportsNotDeterminedAndFailsPosts) {
    test::PrivateBus bus;
    DBusNotificationCenter center(DBusNotificationCenter::Options{bus.address(), "Tandril", {}, {}, {}});
    EXPECT_FALSE(center.waitUntilReady());
    Answer<Settings> settings;
    Answer<std::optional<Error>> added;
    center.getSettings([&](Settings s) { settings.set(s); });
    center.add({"x", {}}, [&](std::optional<Error> e) { added.set(e); });
    ASSERT_TRUE(settings.await());
    ASSERT_TRUE(added.await());
    EXPECT_EQ(settings.value->authorizationStatus, AuthorizationStatus::notDetermined);
    EXPECT_TRUE(added.value->has_value());

    // A server that starts later is found at the next settings read.
    FakeNotificationServer late(bus.address(), {"body"});
    settings.reset();
    center.getSettings([&](Settings s) { settings.set(s); });
    ASSERT_TRUE(settings.await());
    EXPECT_EQ(settings.value->authorizationStatus, AuthorizationStatus::authorized);
}

TEST(DBusCenterWithoutBus, StillAnswers) {
    DBusNotificationCenter center(DBusNotificationCenter::Options{"unix:path=/nonexistent/tandril-bus", "Tandril", {}, {}, {}});
    EXPECT_FALSE(center.waitUntilReady());
    Answer<bool> granted;
    center.requestAuthorization(true, true, [&](bool g, std::optional<Error>) { granted.set(g); });
    ASSERT_TRUE(granted.await());
    EXPECT_FALSE(*granted.value);
}

TEST(NotificationMarkup, Escapes) {
    EXPECT_EQ(escapeMarkup("<img src=\"/etc/x\"/>&"), "&lt;img src=&quot;/etc/x&quot;/&gt;&amp;");
}

}  // namespace
}  // namespace tandril::notify
