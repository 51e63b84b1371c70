#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/notifications/NativeNotifications.h"
#include "platform/notify/MemoryNotificationCenter.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/Paths.h"
#include "support/TempHome.h"
#include "support/notifications/NotificationPhone.h"

namespace tandril::presenter_test {

namespace phone = notification_phone;
using Json = nlohmann::json;

// A HOME of the test's own, with the XDG folders inside it.
struct TemporaryHome : test::TempHome {
    TemporaryHome() : TempHome("tandril-notifications") {}
};

class MemoryFocus final : public notify::FocusStatusCenter {
public:
    int status = 3;
    std::optional<bool> focused = false;
    int requests = 0;
    int authorizationStatus() const override { return status; }
    std::optional<bool> isFocused() const override { return focused; }
    void requestAuthorization(std::function<void(int)> completion) override {
        ++requests;
        completion(status);
    }
};

// One phone on one control channel, seen from the phone.
struct PhoneRoute {
    Uuid channel = Uuid::random();
    bool current = true;
    std::vector<Json> received;
    std::string subscription() const {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if ((*it)["type"] == "notification-subscribe") return (*it)["subscription"];
        return {};
    }
    std::vector<Json> ofType(const std::string& type) const {
        std::vector<Json> out;
        for (const auto& m : received)
            if (m["type"] == type) out.push_back(m);
        return out;
    }
};

// The alert cards as the presenter reaches them, keeping what it hands them. Cards show only once
// the test says a panel is there.
struct RecordingCards final : NotificationCards {
    bool panel = false;
    // Asked to open a notification's app on the phone, answering `openNote` as the sentence.
    NativeNotifications* presenter = nullptr;
    std::optional<std::string> openNoteSentence;
    std::vector<PresentedNotification> presentedCards;
    std::vector<std::string> withdrawnKeys;
    std::vector<Bytes> pictures;
    std::vector<std::string> actionWords, openWords;
    std::vector<std::string> answers;      // "answer" or "decline"
    std::vector<std::string> missedCalls;  // the address, and " back" or " message"
    std::vector<std::string> opened;       // "messages <title>" or "app <package>"
    std::vector<std::string> notes;        // "<package>:<note>"

    bool showsCards() const override { return panel; }
    void presented(const PresentedNotification& shown) override { presentedCards.push_back(shown); }
    void withdrawn(const std::string&, const std::string& key) override { withdrawnKeys.push_back(key); }
    void pictureArrived(const std::string&, const std::string&, const Bytes& picture) override { pictures.push_back(picture); }
    void actionFinished(const std::string&, const std::string&, const std::string& word) override { actionWords.push_back(word); }
    void answerCall(const std::string&, bool answer) override { answers.push_back(answer ? "answer" : "decline"); }
    void missedCall(const std::string&, const std::string& address, const std::optional<std::string>&, bool back) override {
        missedCalls.push_back(address + (back ? " back" : " message"));
    }
    void openMessaging(const std::string&, const std::string& title) override { opened.push_back("messages " + title); }
    std::optional<std::string> openApp(const std::string& device, const std::string& key, const std::string& package) override {
        opened.push_back("app " + package);
        if (presenter) presenter->requestOpen(device, key, package);
        return openNoteSentence;
    }
    void openNote(const std::string&, const std::string&, const std::string& package, const std::string&,
                  const std::string& note) override {
        notes.push_back(package + ":" + note);
    }
    void openFinished(const std::string&, const std::string&, const std::string& word) override { openWords.push_back(word); }
};

class PresenterTest : public ::testing::Test {
protected:
    static inline const std::string device = std::string(64, 'd');

    TemporaryHome home;
    ManualClock clock{1000};
    MainQueue main{clock};
    std::shared_ptr<notify::MemoryNotificationCenter> center = std::make_shared<notify::MemoryNotificationCenter>();
    std::shared_ptr<MemoryFocus> focusCenter = std::make_shared<MemoryFocus>();
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<FileDefaultsStore>());
    std::shared_ptr<NativeNotifications> presenter = make();
    std::vector<std::string> lines;
    std::shared_ptr<RecordingCards> recorder = std::make_shared<RecordingCards>();

    // The presenter reaches the recording cards from now on; with `panel`, notifications show as cards.
    RecordingCards& withCards(bool panel = false) {
        recorder->panel = panel;
        recorder->presenter = presenter.get();
        presenter->cards = recorder;
        return *recorder;
    }

    std::shared_ptr<NativeNotifications> make() {
        return std::make_shared<NativeNotifications>(NativeNotifications::Environment{
            main, center, focusCenter, defaults, [] { return paths::temporaryDirectory(); }});
    }

    void SetUp() override {
        center->settings.authorizationStatus = notify::AuthorizationStatus::authorized;
        center->settings.soundEnabled = true;
        NativeNotifications::log = [this](const std::string& line) { lines.push_back(line); };
    }
    void TearDown() override { NativeNotifications::log = nullptr; }

    void drain() { main.drain(); }

    void connect(PhoneRoute& link, const std::string& id = device) {
        presenter->connect(id, link.channel, [&link] { return link.current; },
                           [&link](const Json& m) { link.received.push_back(m); });
    }
    void send(PhoneRoute& link, const Json& message, const std::string& id = device) {
        presenter->receive(phone::bytes(message), id, link.channel);
        drain();
    }

    // Started, one device switched on with previews, a phone subscribed and live.
    void online(PhoneRoute& link, bool previews = true, bool native = false) {
        presenter->start();
        drain();
        presenter->reconcile({{device, "Pixel"}});
        presenter->setEnabled(device, true);
        drain();
        presenter->setOnlyChosen(device, false);
        presenter->setPreviews(device, previews);
        connect(link);
        if (native) send(link, phone::nativeCapabilities());
        send(link, phone::capabilities());
        const std::string s = link.subscription();
        ASSERT_FALSE(s.empty());
        send(link, phone::state(s, "ready"));
        send(link, phone::reset(s));
        send(link, phone::ready(s));
        ASSERT_TRUE(presenter->subscriptionPolicy(device)->isReady());
    }

    phone::Posted posted(int key) {
        phone::Posted p;
        p.key = phone::key(key);
        p.revision = phone::uuid();
        p.title = "Dinner?";
        p.body = "At <b>8</b> & later";
        p.sender = "Ann";
        p.replyToken = phone::uuid();
        p.dismissToken = phone::uuid();
        return p;
    }

    std::string requestFor(const PhoneRoute& link, const phone::Posted& p) const {
        return NativeNotifications::prefix + device + "." + p.key + "." + Uuid::parse(link.subscription())->upper() +
               "." + Uuid::parse(p.revision)->upper();
    }

    std::vector<std::filesystem::path> temporaryFiles() const {
        std::vector<std::filesystem::path> files;
        const auto folder = home.root() / "run" / "tandril";
        if (!std::filesystem::exists(folder)) return files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
        return files;
    }
};

}  // namespace tandril::presenter_test
