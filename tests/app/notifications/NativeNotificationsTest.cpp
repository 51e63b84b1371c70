#include <sys/stat.h>

#include <fstream>

#include "support/notifications/TestImages.h"
#include "app/notifications/PresenterFixture.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/log/Log.h"
#include "support/Facility.h"
#include "support/SmallDisk.h"

namespace tandril::presenter_test {
namespace {

namespace nm = notification_message;

TEST_F(PresenterTest, StartRegistersOnceAndReadsPermission) {
    EXPECT_EQ(presenter->focus(), NotificationSoundPolicy::Focus::unknown);
    EXPECT_EQ(*presenter->permission, "Mac notification access has not been requested");
    presenter->start();
    presenter->start();
    drain();
    EXPECT_EQ(center->removeAllCount(), 1);
    const auto categories = center->categories();
    ASSERT_EQ(categories.size(), 7u);
    EXPECT_EQ(categories[0].identifier, "bridge.reply.dismiss");
    EXPECT_TRUE(categories[0].actions[0].textInput);
    EXPECT_EQ(categories[0].actions[1].title, "Clear on Phone");
    EXPECT_FALSE(categories[5].customDismissAction);
    EXPECT_TRUE(*presenter->authorized);
    EXPECT_TRUE(presenter->macSoundsAllowed);
    EXPECT_EQ(*presenter->permission, "Mac access allowed \u00B7 Focus and system previews apply");

    center->settings.authorizationStatus = notify::AuthorizationStatus::provisional;
    center->setApplicationActive(true);
    drain();
    EXPECT_TRUE(*presenter->authorized);
    EXPECT_FALSE(presenter->compatibilityAuthorizationGranted());
    EXPECT_EQ(*presenter->permission, "Mac access is provisional \u00B7 delivered quietly");

    center->settings.authorizationStatus = notify::AuthorizationStatus::denied;
    clock.advance(60);
    drain();
    EXPECT_FALSE(*presenter->authorized);
}

TEST_F(PresenterTest, NotificationRoadWithReplyResultAndRemoval) {
    PhoneRoute link;
    online(link);
    auto p = posted(1);
    p.avatarPng = test_images::png(64, 64);
    p.iconPng = test_images::png(48, 48);
    send(link, phone::upsert(link.subscription(), p));

    const std::string request = requestFor(link, p);
    const auto shown = center->deliveredRequest(request);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->content.title, "Ann");
    EXPECT_EQ(shown->content.subtitle, "Chat");
    EXPECT_EQ(shown->content.body, "At <b>8</b> & later");
    EXPECT_EQ(shown->content.categoryIdentifier, "bridge.reply.dismiss");
    EXPECT_EQ(shown->content.threadIdentifier, "corvane.notification." + device);
    EXPECT_EQ(shown->content.interruptionLevel, notify::InterruptionLevel::active);
    EXPECT_EQ(shown->content.userInfo.at("revision"), Uuid::parse(p.revision)->upper());
    ASSERT_EQ(shown->content.attachments.size(), 1u);
    const auto file = shown->content.attachments[0].file;
    EXPECT_EQ(file.parent_path(), home.root() / "run" / "tandril");
    EXPECT_EQ(file.extension(), ".png");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "upsert snapshot=0 effects=1 conversations=0"), lines.end());

    center->respond(request, NativeNotifications::replyAction, std::string("On my way"));
    drain();
    const auto actions = link.ofType("notification-action");
    ASSERT_EQ(actions.size(), 1u);
    const Json& a = actions[0];
    const auto read = phone::readAction(a);
    ASSERT_TRUE(read) << a.dump();
    EXPECT_EQ(read->text, "On my way");
    EXPECT_EQ(a["subscription"], Uuid::parse(link.subscription())->upper());
    EXPECT_EQ(a["key"], p.key);
    EXPECT_EQ(a["revision"], Uuid::parse(p.revision)->upper());
    EXPECT_EQ(a["token"], Uuid::parse(*p.replyToken)->upper());
    EXPECT_EQ(a["action"], "reply");
    EXPECT_EQ(a["text"], "On my way");
    EXPECT_TRUE(Uuid::parse(a["requestId"].get<std::string>()));
    EXPECT_FALSE(center->deliveredRequest(request));
    EXPECT_FALSE(std::filesystem::exists(file));

    send(link, phone::result(link.subscription(), a["requestId"], "sent"));
    EXPECT_EQ(presenter->devices->at(device).status, "Reply accepted by Android app");

    // A second notification goes away when the phone removes it.
    const auto& withdrawn = withCards().withdrawnKeys;
    auto q = posted(2);
    send(link, phone::upsert(link.subscription(), q));
    ASSERT_TRUE(center->deliveredRequest(requestFor(link, q)));
    send(link, phone::remove(link.subscription(), q.key, q.revision));
    EXPECT_FALSE(center->deliveredRequest(requestFor(link, q)));
    EXPECT_EQ(withdrawn, std::vector<std::string>{q.key});
}

TEST_F(PresenterTest, RefusedRepliesAndDismissalInTheCentre) {
    PhoneRoute link;
    online(link);
    auto p = posted(1);
    send(link, phone::upsert(link.subscription(), p));
    const std::string request = requestFor(link, p);
    center->respond(request, NativeNotifications::replyAction, std::string(""));
    drain();
    EXPECT_EQ(presenter->devices->at(device).status, "Notification changed or action expired");
    EXPECT_TRUE(link.ofType("notification-action").empty());
    EXPECT_TRUE(center->deliveredRequest(request));
    center->respond(request, NativeNotifications::replyAction);  // a plain response: nothing
    drain();
    EXPECT_TRUE(link.ofType("notification-action").empty());

    center->respond(request, std::string(notify::dismissActionIdentifier));
    drain();
    const auto actions = link.ofType("notification-action");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["action"], "dismiss");
    EXPECT_TRUE(phone::readAction(actions[0]));
    EXPECT_EQ(actions[0]["token"], Uuid::parse(*p.dismissToken)->upper());
    EXPECT_FALSE(actions[0].contains("text"));

    // One the phone gave no way to dismiss leaves the centre and asks nothing of the phone.
    auto kept = posted(2);
    kept.dismissToken.reset();
    send(link, phone::upsert(link.subscription(), kept));
    const std::string keptRequest = requestFor(link, kept);
    ASSERT_TRUE(center->deliveredRequest(keptRequest));
    center->respond(keptRequest, std::string(notify::dismissActionIdentifier));
    drain();
    EXPECT_EQ(link.ofType("notification-action").size(), 1u);
    EXPECT_FALSE(center->deliveredRequest(keptRequest));
}

TEST_F(PresenterTest, CardsSoundsAndFocus) {
    PhoneRoute link;
    online(link);
    const auto& cards = withCards(true).presentedCards;
    auto p = posted(1);
    p.sound = true;
    p.code = "482913";
    p.iconPng = test_images::png(20, 20);
    send(link, phone::upsert(link.subscription(), p));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].code, "482913");
    EXPECT_TRUE(cards[0].canReply);
    EXPECT_EQ(cards[0].icon, p.iconPng);
    EXPECT_EQ(focusCenter->requests, 0);  // access was already granted: nobody is asked
    const auto shown = center->deliveredRequest(requestFor(link, p));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->content.interruptionLevel, notify::InterruptionLevel::passive);
    EXPECT_FALSE(shown->content.sound);
    EXPECT_TRUE(shown->content.recordOnly);  // the card shows it: the desktop's copy is its record
    EXPECT_EQ(center->alertSounds(), 1);

    focusCenter->focused = true;  // Focus on: no card, an active banner with its own sound
    auto q = posted(2);
    q.sound = true;
    send(link, phone::upsert(link.subscription(), q));
    EXPECT_EQ(cards.size(), 1u);
    const auto banner = center->deliveredRequest(requestFor(link, q));
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->content.interruptionLevel, notify::InterruptionLevel::active);
    EXPECT_TRUE(banner->content.sound);
    EXPECT_FALSE(banner->content.recordOnly);

    focusCenter->focused.reset();  // no answer: unknown, a card but silent
    auto r = posted(3);
    r.sound = true;
    send(link, phone::upsert(link.subscription(), r));
    EXPECT_EQ(cards.size(), 2u);
    EXPECT_EQ(center->alertSounds(), 1);
}

TEST_F(PresenterTest, FocusAccessIsAskedOnceAtFirstAlert) {
    focusCenter->status = 0;
    PhoneRoute link;
    online(link);
    send(link, phone::upsert(link.subscription(), posted(1)));
    send(link, phone::upsert(link.subscription(), posted(2)));
    EXPECT_EQ(focusCenter->requests, 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "focus access 0"), lines.end());
}

TEST_F(PresenterTest, PicturesArriveAfterTheNotification) {
    PhoneRoute link;
    online(link, true, true);
    const auto& pictures = withCards().pictures;
    auto p = posted(1);
    p.avatarPng = test_images::png(32, 32);
    const Bytes jpeg = test_images::jpegOfSize(640, 480, 30000);
    p.picture = 3;
    send(link, phone::upsert(link.subscription(), p));
    const std::string request = requestFor(link, p);
    const auto first = center->deliveredRequest(request)->content.attachments.at(0).file;
    for (const auto& chunk : phone::pictureChunks(link.subscription(), p.key, p.revision, jpeg)) send(link, chunk);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0], jpeg);
    const auto now = center->deliveredRequest(request);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->content.interruptionLevel, notify::InterruptionLevel::passive);
    EXPECT_EQ(now->content.attachments.at(0).file.extension(), ".jpg");
    EXPECT_FALSE(std::filesystem::exists(first));
}

// Without a folder for its picture a notification still shows, only without the picture.
TEST_F(PresenterTest, WithoutAPlaceForItsPictureANotificationShowsWithoutIt) {
    const auto notAFolder = home.root() / "run-is-a-file";
    std::ofstream(notAFolder) << "x";
    const std::vector<std::pair<std::string, std::function<std::filesystem::path()>>> folders{
        {"the folder cannot be found", []() -> std::filesystem::path { throw std::runtime_error("no runtime folder"); }},
        {"there is no folder", [] { return std::filesystem::path(); }},
        {"the folder is a file", [notAFolder] { return notAFolder; }},
    };
    for (const auto& [why, folder] : folders) {
        presenter = std::make_shared<NativeNotifications>(
            NativeNotifications::Environment{main, center, focusCenter, defaults, folder});
        PhoneRoute link;
        online(link);
        auto p = posted(1);
        p.avatarPng = test_images::png(32, 32);
        send(link, phone::upsert(link.subscription(), p));
        const auto shown = center->deliveredRequest(requestFor(link, p));
        ASSERT_TRUE(shown) << why;
        EXPECT_TRUE(shown->content.attachments.empty()) << why;
        EXPECT_EQ(shown->content.title, "Ann") << why;
        center->removeAllDelivered();
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(notAFolder));
}

// A notification without a picture of its own carries its app's icon, as its card shows it, so
// the desktop's copy is not shown with a generic one.
TEST_F(PresenterTest, TheAppsIconStandsInForAMissingPicture) {
    PhoneRoute link;
    online(link, true, true);
    auto first = posted(1);
    const Bytes icon = test_images::png(16, 16);
    first.iconPng = icon;
    send(link, phone::upsert(link.subscription(), first));
    const auto second = posted(2);
    send(link, phone::upsert(link.subscription(), second));
    const auto shown = center->deliveredRequest(requestFor(link, second));
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->content.attachments.size(), 1u);
    std::ifstream in(shown->content.attachments[0].file, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), icon);
}

TEST_F(PresenterTest, BadInputLeavesOtherDevicesAlone) {
    PhoneRoute link;
    online(link);
    auto p = posted(1);
    send(link, phone::upsert(link.subscription(), p));
    const auto before = center->delivered().size();
    const auto lineCount = lines.size();
    for (const std::string& bad : {std::string("{"), std::string(30000, ' '), std::string("\xFF\xFE")})
        presenter->receive(asBytes(bad), device, link.channel);
    presenter->receive(phone::bytes(phone::upsert(link.subscription(), posted(2))), std::string(64, 'e'), link.channel);
    PhoneRoute stranger;
    presenter->receive(phone::bytes(phone::upsert(link.subscription(), posted(3))), device, stranger.channel);
    drain();
    EXPECT_EQ(center->delivered().size(), before);
    EXPECT_EQ(lines.size(), lineCount);
}

std::vector<std::string>& loggedLines() {
    static std::vector<std::string> logged;
    return logged;
}

// A notification the wire refuses (a body over its limit) shows nothing and says in the log what
// was refused; the next one shows.
TEST_F(PresenterTest, ARefusedNotificationIsLoggedWithWhatWasRefused) {
    PhoneRoute link;
    online(link);
    loggedLines().clear();
    setLogSink([](LogLevel, std::string_view, std::string_view category, std::string_view line) {
        if (category == "notifications") loggedLines().emplace_back(line);
    });
    auto longBody = posted(1);
    longBody.body = std::string(4097, 'a');
    send(link, phone::upsert(link.subscription(), longBody));
    setLogSink(nullptr);
    EXPECT_TRUE(center->delivered().empty());
    EXPECT_EQ(loggedLines(), std::vector<std::string>{"refused from " + device +
                                                      ": a notification whose body is over 4096 bytes or not text"});
    auto fits = posted(2);
    fits.body = std::string(4096, 'a');
    send(link, phone::upsert(link.subscription(), fits));
    EXPECT_EQ(center->delivered().size(), 1u);
}

TEST_F(PresenterTest, APreferenceTheDiskRefusedIsNeitherShownNorSubscribed) {
    test::SmallDisk disk(home.root() / "config" / "tandril", 256 << 10);
    if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
    std::vector<std::string> told;
    SettingSaves::setTeller([&](const std::string& sentence) { told.push_back(sentence); });
    PhoneRoute link;
    online(link);
    const auto before = presenter->devices->at(device).preferences;
    const auto sent = link.received.size();
    ASSERT_TRUE(disk.fill());
    presenter->setPreviews(device, false);
    presenter->setBlocked(device, "com.example.chat", true);
    drain();
    SettingSaves::setTeller(nullptr);
    EXPECT_EQ(presenter->devices->at(device).preferences, before) << "the window shows a change the disk refused";
    EXPECT_EQ(told.size(), 2u);
    // Whatever the phone was told since asks for what is stored.
    for (std::size_t i = sent; i < link.received.size(); ++i)
        EXPECT_FALSE(link.received[i].dump().find("com.example.chat") != std::string::npos) << link.received[i].dump();
}

TEST_F(PresenterTest, FailedAddReportsAndCleansUp) {
    PhoneRoute link;
    online(link);
    center->failNextAdd = notify::Error{"test", 7, "no"};
    auto p = posted(1);
    p.avatarPng = test_images::png(16, 16);
    send(link, phone::upsert(link.subscription(), p));
    EXPECT_EQ(presenter->devices->at(device).status, "The desktop could not present the notification");
    EXPECT_TRUE(presenter->iconFileTable().empty());
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_FALSE(presenter->subscriptionPolicy(device)->delivered.contains(p.key));
}

TEST_F(PresenterTest, RenewalsAreLimited) {
    PhoneRoute link;
    online(link, false);
    const auto leaky = [&] {
        auto p = posted(static_cast<int>(link.received.size()));
        const std::string s = link.subscription();
        send(link, phone::state(s, "ready"));
        send(link, phone::reset(s));
        send(link, phone::ready(s));
        send(link, phone::upsert(s, p));
    };
    const auto subscriptions = [&] { return link.ofType("notification-subscribe").size(); };
    const auto start = subscriptions();
    leaky();
    clock.advance(5);
    leaky();
    EXPECT_EQ(subscriptions(), start + 2);
    clock.advance(4.9);
    leaky();
    EXPECT_EQ(subscriptions(), start + 2);
    EXPECT_EQ(presenter->routeCount(device), 0u);
    EXPECT_EQ(presenter->devices->at(device).status, "Notification stream needs to reconnect");
}

TEST_F(PresenterTest, RoutesSwitchToTheLatestEligible) {
    PhoneRoute first, second;
    online(first);
    send(first, phone::upsert(first.subscription(), posted(1)));
    connect(second);
    EXPECT_EQ(presenter->subscriptionPolicy(device)->channel, first.channel);
    send(second, phone::capabilities());
    EXPECT_EQ(presenter->subscriptionPolicy(device)->channel, second.channel);
    const auto farewell = first.ofType("notification-subscribe").back();
    EXPECT_EQ(farewell["enabled"], false);
    EXPECT_FALSE(second.subscription().empty());
    EXPECT_TRUE(center->delivered().empty());
    presenter->disconnect(device, second.channel);
    drain();
    EXPECT_EQ(presenter->subscriptionPolicy(device)->channel, first.channel);
    first.current = false;
    presenter->disconnect(device, first.channel);
    EXPECT_EQ(presenter->subscriptionPolicy(device), nullptr);
    EXPECT_EQ(presenter->devices->at(device).status, "Waiting for an authenticated connection");
}

TEST_F(PresenterTest, AForgottenDeviceLeavesNothingBehind) {
    PhoneRoute link;
    online(link);
    send(link, phone::upsert(link.subscription(), posted(1)));
    drain();
    ASSERT_EQ(center->delivered().size(), 1u);
    ASSERT_TRUE(presenter->keepsStateFor(device));
    // Forgotten while the centre's permission answer is on its way: nothing is left waiting for it.
    presenter->setEnabled(device, true);
    ASSERT_TRUE(presenter->requesting->contains(device));
    presenter->reconcile({});
    EXPECT_FALSE(presenter->requesting->contains(device)) << "the forgotten phone still waits on the permission";
    drain();
    EXPECT_FALSE(presenter->keepsStateFor(device));
    EXPECT_FALSE(presenter->devices->contains(device));
    EXPECT_EQ(presenter->subscriptionPolicy(device), nullptr);
    EXPECT_TRUE(center->delivered().empty());
}

TEST_F(PresenterTest, PreferencesPersistInTheDefaults) {
    presenter->start();
    drain();
    presenter->reconcile({{device, "Pixel"}});
    presenter->setEnabled(device, true);
    drain();
    presenter->setPreviews(device, true);
    presenter->setAllowed(device, "com.example.chat", true);
    presenter->setBlocked(device, "bad name", true);
    const auto stored = defaults->data("corvane.notification." + device);
    ASSERT_TRUE(stored);
    const auto decoded = NotificationPreferences::decode(*stored);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->enabled);
    EXPECT_TRUE(decoded->previews);
    EXPECT_EQ(decoded->allowedApps, std::set<std::string>{"com.example.chat"});
    EXPECT_TRUE(std::filesystem::exists(home.root() / "config" / "tandril"));

    // A later launch reads them back from the file.
    presenter.reset();
    auto fresh = make();
    fresh->start();
    drain();
    fresh->reconcile({{device, "Pixel"}});
    EXPECT_EQ(fresh->devices->at(device).preferences, *decoded);

    fresh->forget(device);
    EXPECT_FALSE(defaults->data("corvane.notification." + device));
    EXPECT_EQ(fresh->devices->at(device).preferences, NotificationPreferences{});

    NotificationPreferences tooMany = *decoded;
    for (int i = 0; i < 129; ++i) tooMany.blockedApps.insert("com.b" + std::to_string(i));
    defaults->setData("corvane.notification." + std::string(64, 'e'), tooMany.encoded());
    fresh->reconcile({{device, "Pixel"}, {std::string(64, 'e'), "Tab"}});
    EXPECT_EQ(fresh->devices->at(std::string(64, 'e')).preferences, NotificationPreferences{});
}

TEST_F(PresenterTest, EnablingFollowsThePermissionPrompt) {
    center->settings.authorizationStatus = notify::AuthorizationStatus::notDetermined;
    center->promptAnswer = notify::AuthorizationStatus::denied;
    presenter->start();
    drain();
    presenter->reconcile({{device, "Pixel"}});
    center->holdCompletions = true;
    presenter->setEnabled(device, true);
    EXPECT_TRUE(presenter->requesting->contains(device));
    presenter->setEnabled(device, false);
    EXPECT_FALSE(presenter->requesting->contains(device));
    center->holdCompletions = false;
    center->releaseCompletions();
    drain();
    EXPECT_FALSE(presenter->devices->at(device).preferences.enabled);

    presenter->setEnabled(device, true);
    drain();
    EXPECT_FALSE(presenter->devices->at(device).preferences.enabled);
    EXPECT_EQ(*presenter->permission, "Mac access denied \u00B7 allow Tandril in Settings");
    EXPECT_FALSE(presenter->requesting->contains(device));
}

TEST_F(PresenterTest, AppListsAndChoices) {
    PhoneRoute link;
    online(link);
    presenter->requestApps(device);
    const auto ask = link.ofType("notification-list-apps");
    ASSERT_EQ(ask.size(), 1u);
    const std::string request = ask[0]["requestId"];
    std::vector<std::pair<std::string, std::string>> page;
    for (int i = 0; i < 500; ++i) page.emplace_back("com.a" + std::to_string(i), "A");
    send(link, phone::apps(request, page, false));
    send(link, phone::apps(request, std::vector<std::pair<std::string, std::string>>(13, {"com.x", "X"}), true));
    EXPECT_EQ(presenter->devices->at(device).installed.size(), 500u);
    EXPECT_TRUE(presenter->devices->at(device).installedComplete);
    send(link, phone::apps(phone::uuid(), {{"com.y", "Y"}}, true));
    EXPECT_EQ(presenter->devices->at(device).installed.size(), 1u);

    const auto before = link.ofType("notification-subscribe").size();
    // A choice made under another subscription is no longer the phone's word.
    send(link, phone::choose(phone::uuid(), true, {"com.stale"}, false));
    EXPECT_FALSE(presenter->devices->at(device).preferences.onlyChosen);
    EXPECT_TRUE(presenter->devices->at(device).preferences.allowedApps.empty());
    EXPECT_EQ(link.ofType("notification-subscribe").size(), before);
    send(link, phone::choose(link.subscription(), true, {"com.one", "com.two"}, false));
    const auto& prefs = presenter->devices->at(device).preferences;
    EXPECT_TRUE(prefs.onlyChosen);
    EXPECT_EQ(prefs.allowedApps, (std::set<std::string>{"com.one", "com.two"}));
    EXPECT_FALSE(prefs.conversations);
    EXPECT_EQ(link.ofType("notification-subscribe").size(), before + 1);
    EXPECT_TRUE(defaults->data("corvane.notification." + device));

    // Choosing every app but the blocked ones on the phone unblocks the apps it names, and only those.
    presenter->setBlocked(device, "com.two", true);
    presenter->setBlocked(device, "com.three", true);
    send(link, phone::choose(link.subscription(), false, {"com.two"}, true));
    const auto& open = presenter->devices->at(device).preferences;
    EXPECT_FALSE(open.onlyChosen);
    EXPECT_EQ(open.blockedApps, (std::set<std::string>{"com.three"}));
    EXPECT_TRUE(open.conversations);
}

TEST_F(PresenterTest, CapabilitiesThatArriveLaterRenewTheSubscriptionOnce) {
    PhoneRoute link;
    online(link);
    const auto subscribes = [&] { return link.ofType("notification-subscribe"); };
    const auto before = subscribes().size();
    EXPECT_FALSE(subscribes().back().contains("native"));
    send(link, phone::nativeCapabilities());
    ASSERT_EQ(subscribes().size(), before + 1);
    EXPECT_EQ(subscribes().back()["native"], true);
    send(link, phone::presentationCapabilities());
    ASSERT_EQ(subscribes().size(), before + 2);
    EXPECT_EQ(subscribes().back()["richPresentation"], true);
    EXPECT_EQ(subscribes().back()["native"], true);
    send(link, phone::nativeCapabilities());
    send(link, phone::presentationCapabilities());
    EXPECT_EQ(subscribes().size(), before + 2);
}

TEST_F(PresenterTest, PanelActionsReportTheirOutcome) {
    PhoneRoute link;
    online(link);
    const auto& outcomes = withCards(true).actionWords;
    auto p = posted(1);
    send(link, phone::upsert(link.subscription(), p));
    presenter->panelAction(device, p.key, std::string("Sure"));
    const auto actions = link.ofType("notification-action");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(presenter->panelRequestCount(), 1u);
    send(link, phone::result(link.subscription(), actions[0]["requestId"], "sent"));
    EXPECT_EQ(outcomes, std::vector<std::string>{"sent"});
    EXPECT_EQ(presenter->panelRequestCount(), 0u);

    presenter->panelAction(device, p.key, std::string("Again"));
    EXPECT_EQ(outcomes.back(), "stale");

    auto q = posted(2);
    send(link, phone::upsert(link.subscription(), q));
    presenter->panelAction(device, q.key, std::nullopt);
    EXPECT_EQ(link.ofType("notification-action").back()["action"], "dismiss");
    clock.advance(31);
    drain();
    EXPECT_EQ(outcomes.back(), "timeout");
    EXPECT_EQ(presenter->panelRequestCount(), 0u);
}

// A card cleared in the panel dismisses its notification on the phone once and takes it out of the
// centre; a card opened from the panel leaves the centre too, and opens its app on the phone, whose
// name the notification gave.
TEST_F(PresenterTest, APanelsClearAndOpenRetireTheNotification) {
    PhoneRoute link;
    online(link);
    send(link, phone::openCapabilities());
    auto& cards = withCards(true);
    auto p = posted(1);
    send(link, phone::upsert(link.subscription(), p));
    presenter->panelClear(device, p.key);
    drain();
    const auto dismissals = link.ofType("notification-action");
    ASSERT_EQ(dismissals.size(), 1u);
    EXPECT_EQ(dismissals[0]["action"], "dismiss");
    EXPECT_EQ(dismissals[0]["key"], p.key);
    EXPECT_EQ(std::ranges::count(cards.withdrawnKeys, p.key), 1);
    presenter->panelClear(device, p.key);
    drain();
    EXPECT_EQ(link.ofType("notification-action").size(), 1u) << "a cleared card dismissed again";

    auto q = posted(2);
    send(link, phone::upsert(link.subscription(), q));
    EXPECT_EQ(presenter->appName(device, q.package), std::optional<std::string>(q.app));
    EXPECT_EQ(presenter->appName(device, "com.example.unknown"), std::nullopt);
    EXPECT_EQ(presenter->appName(std::string(64, 'e'), q.package), std::nullopt);
    presenter->panelOpen(device, q.key);
    drain();
    EXPECT_EQ(std::ranges::count(cards.withdrawnKeys, q.key), 1);
    EXPECT_EQ(cards.opened, std::vector<std::string>{"app " + q.package});
    ASSERT_EQ(link.ofType("notification-open").size(), 1u);
    EXPECT_EQ(link.ofType("notification-open")[0]["key"], q.key);
}

// The centre asks before it shows one of ours: a missed call shows as a banner unless it came
// quietly, a compatibility notice only while it still applies, a phone's notification only while
// it is current.
TEST_F(PresenterTest, TheCentreShowsOnlyWhatStillApplies) {
    presenter->start();
    drain();
    const auto asked = [&](const notify::Request& request) {
        std::optional<notify::PresentationOptions> got;
        presenter->willPresent(request, [&](notify::PresentationOptions o) { got = o; });
        drain();
        return got;
    };
    const notify::PresentationOptions banner{true, true, false}, listed{false, true, false}, none{};
    for (const bool shown : {true, false}) {
        presenter->showMissedCall(device, "Pixel", std::string("+15550100"), std::nullopt, std::nullopt, shown);
        drain();
        std::optional<notify::Request> missed;
        for (const auto& r : center->delivered())
            if (r.content.userInfo.contains("missedDevice")) missed = r;
        ASSERT_TRUE(missed);
        EXPECT_EQ(asked(*missed), std::optional(shown ? banner : listed)) << (shown ? "a banner" : "a quiet one");
    }

    const CompatibilityNoticeLedger::Key key{std::string(64, 'c'), "peer", "notification-codes", 1};
    bool applies = true;
    presenter->presentCompatibilityNotice(key, "Update Tandril on your phone", "Body", [&] { return applies; }, [] {});
    drain();
    std::optional<notify::Request> notice;
    for (const auto& r : center->delivered())
        if (r.content.userInfo.contains("compatibilityNotice")) notice = r;
    ASSERT_TRUE(notice);
    EXPECT_EQ(asked(*notice), std::optional(banner));
    applies = false;
    EXPECT_EQ(asked(*notice), std::optional(none));

    PhoneRoute link;
    online(link);
    auto p = posted(1);
    send(link, phone::upsert(link.subscription(), p));
    const auto shownNow = center->deliveredRequest(requestFor(link, p));
    ASSERT_TRUE(shownNow);
    EXPECT_EQ(asked(*shownNow), std::optional(banner));
    send(link, phone::remove(link.subscription(), p.key, p.revision));
    EXPECT_EQ(asked(*shownNow), std::optional(none));
}

TEST_F(PresenterTest, OpeningOnThePhone) {
    PhoneRoute link;
    online(link);
    send(link, phone::openCapabilities());
    auto& cards = withCards();
    cards.openNoteSentence = "note";
    auto& calls = cards.opened;
    presenter->openDevice = [&](const std::string&) { calls.push_back("settings"); };
    const auto& notes = cards.notes;
    const auto& results = cards.openWords;

    auto sms = posted(1);
    sms.package = "com.google.android.apps.messaging";
    send(link, phone::upsert(link.subscription(), sms));
    center->respond(requestFor(link, sms), std::string(notify::defaultActionIdentifier));
    drain();
    EXPECT_EQ(calls, std::vector<std::string>{"messages Ann"});
    EXPECT_TRUE(link.ofType("notification-open").empty());

    auto other = posted(2);
    send(link, phone::upsert(link.subscription(), other));
    center->respond(requestFor(link, other), std::string(notify::defaultActionIdentifier));
    drain();
    EXPECT_EQ(calls.back(), "app com.example.chat");
    EXPECT_EQ(notes, std::vector<std::string>{"com.example.chat:note"});
    const auto opens = link.ofType("notification-open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["key"], other.key);
    const std::string requestId = opens[0]["requestId"];
    EXPECT_EQ(requestId, Uuid::parse(requestId)->lower());
    send(link, phone::result(link.subscription(), requestId, "opened"));
    EXPECT_EQ(results, std::vector<std::string>{"opened"});

    EXPECT_FALSE(presenter->panelOpen(device, phone::key(77)));
    EXPECT_EQ(calls.back(), "settings");

    // Without cards to open it in, a message opens the device's page.
    presenter->cards.reset();
    auto later = posted(3);
    later.package = "com.google.android.apps.messaging";
    send(link, phone::upsert(link.subscription(), later));
    const auto before = calls.size();
    center->respond(requestFor(link, later), std::string(notify::defaultActionIdentifier));
    drain();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), "settings");
}

TEST_F(PresenterTest, CallsAndMissedCalls) {
    presenter->showCall(device, "Pixel", "ringing", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(lines.back(), "call ringing center=0");
    presenter->start();
    drain();
    center->settings.timeSensitiveEnabled = true;
    presenter->namesDevices = true;
    presenter->showCall(device, "Pixel", "ringing", std::string("+15550100"), std::string("Ann"), test_images::jpeg(40, 40));
    const auto call = center->deliveredRequest("pellion.call." + device);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->content.title, "Ann");
    EXPECT_EQ(call->content.subtitle, "Incoming call \u00B7 Pixel");
    EXPECT_EQ(call->content.body, "Answer here, then talk on your phone.");
    EXPECT_EQ(call->content.interruptionLevel, notify::InterruptionLevel::timeSensitive);
    EXPECT_EQ(call->content.attachments.size(), 1u);
    EXPECT_EQ(lines.back(), "banner posted");

    const auto& answers = withCards().answers;
    center->respond("pellion.call." + device, std::string(notify::defaultActionIdentifier));
    drain();
    EXPECT_TRUE(answers.empty());
    presenter->showCall(device, "Pixel", "ringing", std::nullopt, std::nullopt, std::nullopt);
    center->respond("pellion.call." + device, NativeNotifications::declineCallAction);
    drain();
    EXPECT_EQ(answers, std::vector<std::string>{"decline"});

    presenter->showCall(device, "Pixel", "ringing", std::nullopt, std::nullopt, test_images::jpeg(8, 8));
    presenter->showCall(device, "Pixel", "Ended\n", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(center->deliveredRequest("pellion.call." + device));
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(lines[lines.size() - 1], "call Ended\\x0A center=1");

    presenter->namesDevices = false;
    presenter->showMissedCall(device, "Pixel", std::nullopt, std::nullopt, Bytes{1, 2, 3}, false);
    const auto missed = center->deliveredRequest("pellion.missed." + device + ".unknown");
    ASSERT_TRUE(missed);
    EXPECT_EQ(missed->content.title, "Unknown caller");
    EXPECT_EQ(missed->content.subtitle, "Missed call");
    EXPECT_EQ(missed->content.categoryIdentifier, "bridge.read");
    EXPECT_EQ(missed->content.interruptionLevel, notify::InterruptionLevel::passive);
    EXPECT_FALSE(missed->content.userInfo.contains("missedAddress"));
    EXPECT_TRUE(missed->content.attachments.empty());
    EXPECT_TRUE(temporaryFiles().empty());

    const auto& missedCalls = withCards().missedCalls;
    presenter->showMissedCall(device, "Pixel", std::string("+1555"), std::nullopt, std::nullopt, true);
    center->respond("pellion.missed." + device + ".+1555", std::string(notify::defaultActionIdentifier));
    drain();
    center->respond("pellion.missed." + device + ".unknown", NativeNotifications::callBackAction);
    drain();
    EXPECT_EQ(missedCalls, std::vector<std::string>{"+1555 message"});

    presenter->showSessionOutcome(device, "Mirror stopped", "Pixel", "The cable was unplugged.");
    presenter->showSessionOutcome(device, "Mirror stopped again", "Pixel", "");
    const auto outcome = center->deliveredRequest("pellion.session." + device);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->content.title, "Mirror stopped again");
    EXPECT_EQ(outcome->content.threadIdentifier, "pellion.session");
}

TEST_F(PresenterTest, CompatibilityNoticesPostOnce) {
    presenter->start();
    drain();
    const CompatibilityNoticeLedger::Key key{std::string(64, 'c'), "peer", "notification-codes", 1};
    bool current = true;
    int opened = 0;
    presenter->presentCompatibilityNotice(key, "Update Tandril on your phone", "Body", [&] { return current; },
                                          [&] { ++opened; });
    presenter->presentCompatibilityNotice(key, "Update Tandril on your phone", "Body", [&] { return current; },
                                          [&] { ++opened; });
    drain();
    std::vector<notify::Request> notices;
    for (const auto& r : center->delivered())
        if (r.content.categoryIdentifier == "pellion.compatibility") notices.push_back(r);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].content.userInfo.at("compatibilityNotice"), notices[0].identifier);
    ASSERT_TRUE(defaults->data(NativeNotifications::compatibilityLedgerKey));

    center->respond(notices[0].identifier, std::string(notify::defaultActionIdentifier));
    drain();
    EXPECT_EQ(opened, 1);

    // A relaunch remembers the delivered key.
    presenter.reset();
    auto again = make();
    again->start();
    drain();
    again->presentCompatibilityNotice(key, "T", "B", [] { return true; }, [] {});
    drain();
    EXPECT_EQ(again->compatibilityLedger().delivered.size(), 1u);
    EXPECT_TRUE(again->compatibilityLedger().pending.empty());

    // Provisional permission reserves but releases: nothing posted, the key stays free.
    center->settings.authorizationStatus = notify::AuthorizationStatus::provisional;
    again->refreshAuthorization();
    drain();
    const CompatibilityNoticeLedger::Key other{std::string(64, 'c'), "local", "control", 3};
    again->presentCompatibilityNotice(other, "T", "B", [] { return true; }, [] {});
    drain();
    EXPECT_FALSE(again->compatibilityLedger().delivered.contains(other));
    EXPECT_TRUE(again->compatibilityLedger().pending.empty());
}

// A compatibility notice the centre could not take is not counted as delivered, so it may be posted
// again; one that stopped applying while the centre took it is taken back at once.
TEST_F(PresenterTest, ACompatibilityNoticeIsDeliveredOnlyWhenPostedAndStillApplying) {
    presenter->start();
    drain();
    const CompatibilityNoticeLedger::Key refused{std::string(64, 'c'), "peer", "notification-codes", 1};
    center->failNextAdd = notify::Error{"test", 1, "full"};
    presenter->presentCompatibilityNotice(refused, "Update Tandril on your phone", "Body", [] { return true; }, [] {});
    drain();
    const auto notices = [&] {
        std::size_t n = 0;
        for (const auto& r : center->delivered()) n += r.content.categoryIdentifier == "pellion.compatibility";
        return n;
    };
    EXPECT_EQ(notices(), 0u);
    EXPECT_FALSE(presenter->compatibilityLedger().delivered.contains(refused));
    EXPECT_TRUE(presenter->compatibilityLedger().pending.empty());
    presenter->presentCompatibilityNotice(refused, "Update Tandril on your phone", "Body", [] { return true; }, [] {});
    drain();
    EXPECT_EQ(notices(), 1u) << "a notice the centre refused is never posted again";

    // Still applying when asked and when the centre's settings came, no longer once it is posted.
    const CompatibilityNoticeLedger::Key passing{std::string(64, 'c'), "peer", "control", 2};
    int asked = 0;
    presenter->presentCompatibilityNotice(passing, "Update Tandril on your phone", "Body", [&] { return ++asked <= 2; }, [] {});
    drain();
    EXPECT_GE(asked, 3);
    EXPECT_EQ(notices(), 1u) << "a notice that stopped applying stays posted";
    EXPECT_TRUE(presenter->compatibilityLedger().delivered.contains(passing));
}

TEST_F(PresenterTest, WhileActiveStaleNotificationsAreSuppressed) {
    PhoneRoute link;
    online(link);
    auto p = posted(1);
    send(link, phone::upsert(link.subscription(), p));
    notify::PresentationOptions options;
    center->askDelegateToPresent(requestFor(link, p), [&](notify::PresentationOptions o) { options = o; });
    drain();
    EXPECT_EQ(options, (notify::PresentationOptions{true, true, false}));
    auto newer = p;
    newer.revision = phone::uuid();
    newer.snapshot = true;
    send(link, phone::reset(link.subscription()));
    center->askDelegateToPresent(requestFor(link, p), [&](notify::PresentationOptions o) { options = o; });
    drain();
    EXPECT_EQ(options, notify::PresentationOptions{});
}

}  // namespace
}  // namespace tandril::presenter_test

namespace tandril::presenter_test {
namespace {

TEST_F(PresenterTest, PassiveReplacementFollowsTheCentre) {
    PhoneRoute link;
    online(link);
    auto p = posted(1);
    send(link, phone::upsert(link.subscription(), p));
    const std::string s = link.subscription();

    // A new snapshot of a shown notification replaces it quietly while it is still listed.
    auto update = p;
    update.revision = phone::uuid();
    update.snapshot = true;
    update.title = "Dinner at 9?";
    send(link, phone::upsert(s, update));
    EXPECT_FALSE(center->deliveredRequest(requestFor(link, p)));
    const auto quiet = center->deliveredRequest(requestFor(link, update));
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->content.interruptionLevel, notify::InterruptionLevel::passive);
    EXPECT_FALSE(quiet->content.sound);

    // Once the user cleared it in the centre, a later snapshot posts nothing.
    center->userRemoves(requestFor(link, update));
    auto later = update;
    later.revision = phone::uuid();
    send(link, phone::upsert(s, later));
    EXPECT_TRUE(center->delivered().empty());
    EXPECT_FALSE(presenter->subscriptionPolicy(device)->delivered.contains(p.key));
}

TEST_F(PresenterTest, StaleAttachmentsOfAnEarlierRunAreRemovedAtStart) {
    const auto folder = paths::temporaryDirectory();
    const auto old = folder / "corvane-source-OLD.png";
    { std::ofstream(old) << "x"; }
    const auto unrelated = folder / "keep.txt";
    { std::ofstream(unrelated) << "x"; }
    presenter->start();
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
}

// A click on a compatibility notice that no longer applies (the update came meanwhile) opens nothing.
TEST_F(PresenterTest, AClickOnACompatibilityNoticeThatNoLongerAppliesOpensNothing) {
    presenter->start();
    drain();
    bool applies = true;
    int opened = 0;
    presenter->presentCompatibilityNotice({device, "peer", "notifications", 2}, "T", "B", [&] { return applies; },
                                          [&] { ++opened; });
    drain();
    std::optional<std::string> notice;
    for (const auto& r : center->delivered())
        if (r.content.categoryIdentifier == "pellion.compatibility") notice = r.identifier;
    ASSERT_TRUE(notice);
    applies = false;
    center->respond(*notice, std::string(notify::defaultActionIdentifier));
    drain();
    EXPECT_EQ(opened, 0);
}

// A notice that no longer applies when it is asked for holds no place for its key: asked for
// again once it applies, it is posted.
TEST_F(PresenterTest, ACompatibilityNoticeThatNoLongerAppliesHoldsNoPlaceForItsKey) {
    presenter->start();
    drain();
    const CompatibilityNoticeLedger::Key key{device, "peer", "notifications", 2};
    presenter->presentCompatibilityNotice(key, "T", "B", [] { return false; }, [] {});
    EXPECT_TRUE(presenter->compatibilityLedger().pending.empty());
    presenter->presentCompatibilityNotice(key, "T", "B", [] { return true; }, [] {});
    drain();
    std::size_t notices = 0;
    for (const auto& r : center->delivered()) notices += r.content.categoryIdentifier == "pellion.compatibility";
    EXPECT_EQ(notices, 1u);
    EXPECT_TRUE(presenter->compatibilityLedger().delivered.contains(key));
}

TEST_F(PresenterTest, DisconnectWithdrawsNoticesOfThatDevice) {
    PhoneRoute link;
    online(link);
    bool applies = true;
    const CompatibilityNoticeLedger::Key key{device, "peer", "notifications", 2};
    presenter->presentCompatibilityNotice(key, "T", "B", [&] { return applies; }, [] {});
    drain();
    const auto posted = [&] {
        for (const auto& r : center->delivered())
            if (r.content.categoryIdentifier == "pellion.compatibility") return true;
        return false;
    };
    ASSERT_TRUE(posted());
    PhoneRoute other;
    connect(other);
    presenter->disconnect(device, other.channel);
    EXPECT_TRUE(posted());  // still applies
    // A route no longer current is bid no farewell; the current one is.
    PhoneRoute stale;
    connect(stale);
    send(stale, phone::capabilities());
    stale.current = false;
    stale.received.clear();
    presenter->disconnect(device, std::nullopt);
    EXPECT_FALSE(posted());
    EXPECT_EQ(link.ofType("notification-subscribe").back()["enabled"], false);
    EXPECT_TRUE(stale.ofType("notification-subscribe").empty()) << "a farewell went down a route no longer current";
}

}  // namespace
}  // namespace tandril::presenter_test

namespace tandril::presenter_test {
namespace {

TEST_F(PresenterTest, SubscriptionsWaitForTheRouteCheck) {
    presenter->start();
    drain();
    presenter->reconcile({{device, "Pixel"}});
    presenter->setEnabled(device, true);
    drain();
    PhoneRoute link;
    connect(link);
    center->holdCompletions = true;
    send(link, phone::capabilities());
    presenter->resubscribe(device);
    EXPECT_TRUE(link.ofType("notification-subscribe").empty());
    center->holdCompletions = false;
    center->releaseCompletions();
    drain();
    ASSERT_EQ(link.ofType("notification-subscribe").size(), 1u);
    EXPECT_FALSE(link.ofType("notification-subscribe")[0].contains("codes"));

    presenter->setPreviews(device, true);
    presenter->supportsCodes = [](const std::string&) { return true; };
    presenter->featuresChanged(device);
    const auto subs = link.ofType("notification-subscribe");
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_NE(subs[1]["subscription"], subs[2]["subscription"]);
    EXPECT_EQ(subs[2]["codes"], true);
}

TEST_F(PresenterTest, ARouteCheckOutlivedByANewerSelectionDoesNothing) {
    presenter->start();
    drain();
    presenter->reconcile({{device, "Pixel"}});
    presenter->setEnabled(device, true);
    drain();
    PhoneRoute first, second;
    connect(first);
    connect(second);
    center->holdCompletions = true;
    send(first, phone::capabilities());
    send(second, phone::capabilities());
    center->holdCompletions = false;
    center->releaseCompletions();
    drain();
    // The first route only hears that it is switched off; the stale check subscribed nothing.
    for (const auto& m : first.ofType("notification-subscribe")) EXPECT_EQ(m["enabled"], false);
    ASSERT_EQ(second.ofType("notification-subscribe").size(), 1u);
    EXPECT_EQ(second.ofType("notification-subscribe")[0]["enabled"], true);
}

TEST_F(PresenterTest, ListLimitsOfThePreferences) {
    // Hundreds of writes: the memory store keeps this quick; persistence has its own test.
    defaults = std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<MemoryDefaultsStore>());
    presenter = make();
    presenter->start();
    drain();
    presenter->reconcile({{device, "Pixel"}});
    for (int i = 0; i < 128; ++i) presenter->setBlocked(device, "com.b" + std::to_string(i), true);
    presenter->setBlocked(device, "com.b0", true);
    presenter->setBlocked(device, "com.b128", true);
    EXPECT_EQ(presenter->devices->at(device).preferences.blockedApps.size(), 128u);
    for (int i = 0; i < 512; ++i) presenter->setAllowed(device, "com.a" + std::to_string(i), true);
    presenter->setAllowed(device, "com.a0", true);
    presenter->setAllowed(device, "com.a512", true);
    EXPECT_EQ(presenter->devices->at(device).preferences.allowedApps.size(), 512u);
    presenter->setAllowed(device, "com.a0", false);
    presenter->setAllowed(device, "", false);
    EXPECT_EQ(presenter->devices->at(device).preferences.allowedApps.size(), 511u);
    const auto stored = NotificationPreferences::decode(*defaults->data("corvane.notification." + device));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->allowedApps.size(), 511u);
}

TEST_F(PresenterTest, BurstsOfAlertsAreCapped) {
    // The presenter keeps its own budget beside the policy's: five alerting posts per 10 s.
    PhoneRoute link;
    online(link);
    const auto before = center->added().size();
    MirroredNotification entry;
    entry.app = "Chat";
    for (int i = 0; i < 6; ++i) {
        entry.key = phone::key(200 + i);
        entry.revision = Uuid::random();
        presenter->deliver(device, entry);
        clock.advance(1);
    }
    EXPECT_EQ(center->added().size(), before + 5);
    presenter->deliver(device, entry, true);  // passive deliveries are neither limited nor counted
    EXPECT_EQ(center->added().size(), before + 6);
    clock.advance(4);  // the first alert is now 10 s old
    entry.key = phone::key(300);
    presenter->deliver(device, entry);
    EXPECT_EQ(center->added().size(), before + 7);
}

TEST_F(PresenterTest, OpenRequestsArePurgedAfterThirtySeconds) {
    PhoneRoute link;
    online(link);
    send(link, phone::openCapabilities(true));
    EXPECT_TRUE(presenter->supportsAppWindow(device));
    const auto& results = withCards().openWords;
    ASSERT_TRUE(presenter->requestOpen(device, phone::key(1), "com.example.chat"));
    const std::string firstRequest = link.ofType("notification-open")[0]["requestId"];
    clock.advance(30);
    ASSERT_TRUE(presenter->requestOpen(device, phone::key(2), "com.example.chat"));
    EXPECT_EQ(presenter->openRequestCount(), 2u);
    clock.advance(1);
    ASSERT_TRUE(presenter->requestOpen(device, phone::key(3), "com.example.chat"));
    EXPECT_EQ(presenter->openRequestCount(), 2u);
    send(link, phone::result(link.subscription(), firstRequest, "opened"));
    EXPECT_TRUE(results.empty());

    link.current = false;
    presenter->disconnect(device, link.channel);
    EXPECT_FALSE(presenter->requestOpen(device, phone::key(4), "com.example.chat"));
    EXPECT_EQ(presenter->openRequestCount(), 2u);
}

}  // namespace
}  // namespace tandril::presenter_test

namespace tandril::presenter_test {
namespace {

TEST_F(PresenterTest, ResponsesToNotificationsThatMovedOn) {
    PhoneRoute link;
    online(link);
    std::vector<std::string> opened;
    presenter->openDevice = [&](const std::string& id) { opened.push_back(id); };
    auto p = posted(1);
    send(link, phone::upsert(link.subscription(), p));
    const std::string request = requestFor(link, p);
    const auto content = center->deliveredRequest(request);
    ASSERT_TRUE(content);

    // The phone replaced the notification: clearing the old one in the centre does nothing at all.
    auto newer = posted(1);
    send(link, phone::upsert(link.subscription(), newer));
    center->add(*content, nullptr);
    center->respond(request, std::string(notify::dismissActionIdentifier));
    drain();
    EXPECT_TRUE(link.ofType("notification-action").empty());

    // A click for a device that has since gone does nothing either.
    presenter->reconcile({});
    center->add(*content, nullptr);
    center->respond(request, std::string(notify::defaultActionIdentifier));
    drain();
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace tandril::presenter_test
