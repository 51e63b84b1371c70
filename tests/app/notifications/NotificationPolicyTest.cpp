#include <gtest/gtest.h>

#include <functional>

#include "app/notifications/NotificationPolicy.h"
#include "app/notifications/NotificationWire.h"
#include "support/notifications/NotificationPhone.h"
#include "support/notifications/TestImages.h"

namespace tandril {
namespace notification_policy_test {

namespace phone = notification_phone;
namespace ne = notification_effect;
using Json = nlohmann::json;

NotificationPreferences openPreferences() {
    NotificationPreferences p;
    p.enabled = true;
    p.previews = true;
    p.onlyChosen = false;
    return p;
}

class PolicyTest : public ::testing::Test {
protected:
    NotificationPolicy policy{Uuid::random(), openPreferences()};
    double now = 100;

    std::string sub() const { return policy.subscription.lower(); }
    std::vector<NotificationEffect> send(const Json& message) {
        const auto decoded = NotificationWire::decode(phone::bytes(message), now);
        EXPECT_TRUE(decoded) << message.dump();
        if (!decoded) return {};
        return policy.receive(*decoded, now);
    }
    void subscribe(bool authorized = true) {
        (void)send(phone::capabilities());
        lastSubscribe = policy.subscribe(authorized, policy.preferences);
    }
    void live() {
        subscribe();
        send(phone::state(sub(), "ready"));
        send(phone::reset(sub()));
        send(phone::ready(sub()));
        ASSERT_TRUE(policy.isReady());
    }
    phone::Posted posted(int key, bool snapshot = false) {
        phone::Posted p;
        p.key = phone::key(key);
        p.revision = phone::uuid();
        p.snapshot = snapshot;
        p.title = std::string(1, 'T');
        p.replyToken = phone::uuid();
        p.dismissToken = phone::uuid();
        return p;
    }
    Json lastSubscribe;
};

TEST_F(PolicyTest, SubscribeMessage) {
    (void)send(phone::presentationCapabilities());
    (void)send(phone::nativeCapabilities());
    policy.preferences.blockedApps = {"b.b", "a.a"};
    subscribe();
    EXPECT_EQ(lastSubscribe["type"], "notification-subscribe");
    EXPECT_EQ(lastSubscribe["subscription"], policy.subscription.upper());
    EXPECT_EQ(lastSubscribe["blockedApps"], Json::array({"a.a", "b.b"}));
    EXPECT_EQ(lastSubscribe["richPresentation"], true);
    EXPECT_EQ(lastSubscribe["native"], true);
    EXPECT_FALSE(lastSubscribe.contains("allowedApps"));
    EXPECT_FALSE(lastSubscribe.contains("conversations"));
    EXPECT_FALSE(lastSubscribe.contains("codes"));
    EXPECT_EQ(policy.state, "Syncing current notifications\u2026");

    policy.codesSupported = true;
    policy.conversationsSupported = true;
    auto chosen = openPreferences();
    chosen.onlyChosen = true;
    chosen.allowedApps = {"z.z"};
    const auto m = policy.subscribe(false, chosen);
    EXPECT_EQ(m["enabled"], false);
    EXPECT_EQ(m["allowedApps"], Json::array({"z.z"}));
    EXPECT_EQ(m["conversations"], true);
    EXPECT_EQ(m["codes"], true);
    EXPECT_EQ(policy.state, "Mac notification access required");
}

TEST_F(PolicyTest, PhasesAndForeignSubscriptions) {
    subscribe();
    const std::string old = sub();
    EXPECT_TRUE(send(phone::upsert(sub(), posted(1, true))).empty());  // before the source is ready
    send(phone::reset(sub()));
    send(phone::ready(sub()));  // before "ready" state: stays in the snapshot
    EXPECT_FALSE(policy.ready);
    EXPECT_EQ(policy.state, "Syncing current notifications\u2026");
    send(phone::state(sub(), "ready"));
    EXPECT_FALSE(policy.ready);
    EXPECT_TRUE(send(phone::upsert(sub(), posted(2, false))).empty());  // live upsert during snapshot
    EXPECT_TRUE(send(phone::upsert(sub(), posted(3, true))).empty());
    EXPECT_TRUE(policy.entries.contains(phone::key(3)));
    send(phone::ready(sub()));
    EXPECT_TRUE(policy.isReady());
    EXPECT_EQ(policy.state, "Ready");

    // A renewed subscription ignores everything naming the old one.
    subscribe();
    EXPECT_TRUE(send(phone::state(old, "disabled")).empty());
    EXPECT_EQ(policy.state, "Syncing current notifications\u2026");
    EXPECT_EQ(send(phone::state(sub(), "disabled")), std::vector<NotificationEffect>{ne::Clear{}});
    EXPECT_EQ(policy.state, "Forwarding is off on Android");
}

TEST_F(PolicyTest, NothingCountsWhenOffOrUnauthorized) {
    subscribe(false);
    EXPECT_TRUE(send(phone::reset(sub())).empty());
    EXPECT_EQ(policy.state, "Mac notification access required");
    policy.preferences.enabled = false;
    policy.subscribe(true, policy.preferences);
    EXPECT_TRUE(send(phone::reset(sub())).empty());
    EXPECT_EQ(policy.state, "Off");
}

TEST_F(PolicyTest, LiveDeliveryBudgetAndRevisions) {
    live();
    std::vector<phone::Posted> six;
    for (int i = 0; i < 6; ++i) six.push_back(posted(10 + i));
    for (int i = 0; i < 5; ++i) {
        now = 100 + i;
        const auto effects = send(phone::upsert(sub(), six[i]));
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<ne::Deliver>(effects[0]));
    }
    now = 109.9;
    EXPECT_TRUE(send(phone::upsert(sub(), six[5])).empty());
    EXPECT_TRUE(policy.entries.contains(six[5].key));
    auto later = posted(20);
    now = 110;  // the first alert is exactly 10 s old and no longer counts
    EXPECT_EQ(send(phone::upsert(sub(), later)).size(), 1u);

    // A revision is taken once; removing keeps it refused; an older revision's removal does nothing.
    EXPECT_TRUE(send(phone::upsert(sub(), later)).empty());
    EXPECT_TRUE(send(phone::remove(sub(), later.key, phone::uuid())).empty());
    EXPECT_EQ(send(phone::remove(sub(), later.key, later.revision)), std::vector<NotificationEffect>{ne::Withdraw{later.key}});
    now = 200;
    EXPECT_TRUE(send(phone::upsert(sub(), later)).empty());
}

TEST_F(PolicyTest, SnapshotReplacementOnlyForPresented) {
    live();
    auto shown = posted(1);
    send(phone::upsert(sub(), shown));
    auto update = posted(1, true);
    const auto effects = send(phone::upsert(sub(), update));
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ne::ReplacePassive>(effects[0]));
    send(phone::upsert(sub(), posted(2, true)));
    EXPECT_TRUE(send(phone::upsert(sub(), posted(2, true))).empty());
}

TEST_F(PolicyTest, RenewalsForBrokenTerms) {
    policy.preferences.previews = false;
    live();
    phone::Posted leaky = posted(1);
    EXPECT_EQ(send(phone::upsert(sub(), leaky)), std::vector<NotificationEffect>{ne::Renew{}});
    EXPECT_FALSE(policy.entries.contains(leaky.key));
    // Any one of the words or tokens previews leave out is a broken term on its own.
    const std::vector<std::pair<const char*, std::function<void(phone::Posted&)>>> leaks{
        {"title", [](phone::Posted& p) { p.title = "T"; }},
        {"body", [](phone::Posted& p) { p.body = "B"; }},
        {"sender", [](phone::Posted& p) { p.sender = "Ann"; }},
        {"conversation", [](phone::Posted& p) { p.conversation = "Family"; }},
        {"reply token", [](phone::Posted& p) { p.replyToken = phone::uuid(); }},
        {"dismiss token", [](phone::Posted& p) { p.dismissToken = phone::uuid(); }},
    };
    int next = 10;
    for (const auto& [what, leak] : leaks) {
        SCOPED_TRACE(what);
        phone::Posted one;
        one.key = phone::key(next++);
        one.revision = phone::uuid();
        leak(one);
        EXPECT_EQ(send(phone::upsert(sub(), one)), std::vector<NotificationEffect>{ne::Renew{}});
        EXPECT_FALSE(policy.entries.contains(one.key));
    }
    phone::Posted quiet;
    quiet.key = phone::key(2);
    quiet.revision = phone::uuid();
    EXPECT_EQ(send(phone::upsert(sub(), quiet)).size(), 1u);

    policy.preferences.previews = true;
    live();
    for (int i = 0; i < 128; ++i) {
        auto p = posted(100 + i, true);
        p.package = "com.app" + std::to_string(i);
        now += 10;
        send(phone::upsert(sub(), p));
    }
    EXPECT_EQ(policy.entries.size(), 128u);
    auto extra = posted(999, true);
    EXPECT_EQ(send(phone::upsert(sub(), extra)), std::vector<NotificationEffect>{ne::Renew{}});
    auto newApp = posted(100, true);
    newApp.package = "com.new";
    EXPECT_EQ(send(phone::upsert(sub(), newApp)), std::vector<NotificationEffect>{ne::Renew{}});
}

TEST_F(PolicyTest, AppLabelsOfGoneNotificationsMakeRoom) {
    live();
    for (int i = 0; i < 128; ++i) {
        auto p = posted(100 + i, true);
        p.package = "com.app" + std::to_string(i);
        send(phone::upsert(sub(), p));
        send(phone::remove(sub(), p.key, p.revision));
    }
    EXPECT_EQ(policy.apps.size(), 128u);
    auto fresh = posted(7, true);
    fresh.package = "com.later";
    EXPECT_TRUE(send(phone::upsert(sub(), fresh)).empty());
    EXPECT_TRUE(policy.apps.contains("com.later"));
}

TEST_F(PolicyTest, ARenewalChangesNoAppLabels) {
    live();
    for (int i = 0; i < 128; ++i) {
        auto p = posted(100 + i, true);
        p.package = "com.app" + std::to_string(i);
        send(phone::upsert(sub(), p));
        if (i == 5) send(phone::remove(sub(), p.key, p.revision));  // its label could make room
    }
    auto sameApp = posted(500, true);
    sameApp.package = "com.app0";
    send(phone::upsert(sub(), sameApp));
    ASSERT_EQ(policy.entries.size(), 128u);
    const auto labels = policy.apps;
    ASSERT_EQ(labels.size(), 128u);
    // Refused for the entry limit after a label was found to free: nothing may have changed.
    auto newApp = posted(501, true);
    newApp.package = "com.new";
    EXPECT_EQ(send(phone::upsert(sub(), newApp)), std::vector<NotificationEffect>{ne::Renew{}});
    EXPECT_EQ(policy.apps, labels);
}

TEST_F(PolicyTest, PictureAssembly) {
    (void)send(phone::nativeCapabilities());
    live();
    const Bytes jpeg = test_images::jpegOfSize(300, 200, 20000);
    auto p = posted(1);
    p.picture = 2;
    send(phone::upsert(sub(), p));
    auto chunks = phone::pictureChunks(sub(), p.key, p.revision, jpeg);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_TRUE(send(chunks[1]).empty());
    const auto effects = send(chunks[0]);
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(std::get<ne::Picture>(effects[0]).bytes, jpeg);

    // A repeated piece drops the assembly; a wrong total is ignored; a bad picture gives nothing.
    auto q = posted(2);
    q.picture = 3;
    send(phone::upsert(sub(), q));
    auto three = phone::pictureChunks(sub(), q.key, q.revision, test_images::jpegOfSize(300, 300, 30000));
    ASSERT_EQ(three.size(), 3u);
    send(three[0]);
    EXPECT_TRUE(send(three[0]).empty());
    EXPECT_FALSE(policy.pictures.contains(q.key));
    send(three[1]);
    send(three[2]);
    EXPECT_EQ(send(three[0]).size(), 1u);  // after the drop, pieces 1, 2 and 0 assemble afresh
    auto wrongTotal = three[1];
    wrongTotal["total"] = 2;
    EXPECT_TRUE(send(wrongTotal).empty());

    auto r = posted(3);
    r.picture = 1;
    send(phone::upsert(sub(), r));
    EXPECT_TRUE(send(phone::pictureChunks(sub(), r.key, r.revision, Bytes(100, 0xAB))[0]).empty());
    // Pieces for a stored but undelivered notification are ignored.
    auto s = posted(4, true);
    s.picture = 1;
    send(phone::upsert(sub(), s));
    EXPECT_TRUE(send(phone::pictureChunks(sub(), s.key, s.revision, test_images::jpeg(10, 10))[0]).empty());
}

TEST_F(PolicyTest, ActionsAndResults) {
    live();
    auto p = posted(1);
    send(phone::upsert(sub(), p));
    const auto revision = *Uuid::parse(p.revision);
    EXPECT_FALSE(policy.action(p.key, revision, policy.subscription, "reply", std::string(), now));
    EXPECT_FALSE(policy.action(p.key, revision, policy.subscription, "reply", std::string(2001, 'x'), now));
    EXPECT_FALSE(policy.action(p.key, revision, policy.subscription, "dismiss", std::string("x"), now));
    EXPECT_FALSE(policy.action(p.key, revision, policy.subscription, "like", std::nullopt, now));
    EXPECT_FALSE(policy.action(p.key, revision, policy.subscription, "reply", std::string("x"), now - 1));
    EXPECT_FALSE(policy.action(p.key, revision, policy.subscription, "reply", std::string("x"), now + 120));
    const auto reply = policy.action(p.key, revision, policy.subscription, "reply", std::string(2000, 'x'), now);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["token"], Uuid::parse(*p.replyToken)->upper());
    EXPECT_EQ((*reply)["revision"], revision.upper());
    EXPECT_EQ((*reply)["subscription"], policy.subscription.upper());
    EXPECT_EQ((*reply)["action"], "reply");
    EXPECT_EQ(policy.state, "Sending reply\u2026");
    EXPECT_FALSE(policy.action(p.key, revision, policy.subscription, "dismiss", std::nullopt, now));

    const std::string request = (*reply)["requestId"];
    now += 30;
    send(phone::result(sub(), request, "stale"));
    EXPECT_EQ(policy.state, "Notification changed; action was not sent");
    EXPECT_TRUE(policy.pending.empty());

    // A late result only clears the request.
    auto q = posted(2);
    send(phone::upsert(sub(), q));
    const auto dismiss = policy.action(q.key, *Uuid::parse(q.revision), policy.subscription, "dismiss", std::nullopt, now);
    ASSERT_TRUE(dismiss);
    now += 31;
    send(phone::result(sub(), (*dismiss)["requestId"], "sent"));
    EXPECT_EQ(policy.state, "Dismissing on Android\u2026");
}

TEST_F(PolicyTest, PreviewsOffRefusesReplies) {
    policy.preferences.previews = false;
    live();
    auto p = posted(1);
    p.title.clear();
    p.replyToken.reset();
    p.dismissToken.reset();
    send(phone::upsert(sub(), p));
    policy.entries.at(p.key).replyToken = Uuid::random();
    EXPECT_FALSE(policy.action(p.key, *Uuid::parse(p.revision), policy.subscription, "reply", std::string("x"), now));
}

TEST_F(PolicyTest, PendingLimitAndOpenRequests) {
    EXPECT_FALSE(policy.open(std::nullopt, "com.a", now));
    (void)send(phone::openCapabilities());
    live();
    auto keyed = policy.open(phone::key(42), "com.a", now);
    ASSERT_TRUE(keyed);
    EXPECT_FALSE(keyed->contains("key"));
    for (int i = 1; i < 16; ++i) ASSERT_TRUE(policy.open(std::nullopt, "com.a", now + i * 0.001));
    EXPECT_FALSE(policy.open(std::nullopt, "com.a", now + 30));
    EXPECT_TRUE(policy.open(std::nullopt, "com.a", now + 30.001));
}

TEST_F(PolicyTest, ExpiryAndRetirement) {
    live();
    auto p = posted(1);
    send(phone::upsert(sub(), p));
    const auto revision = *Uuid::parse(p.revision);
    EXPECT_FALSE(policy.retirePresentation(p.key, revision, Uuid::random()));
    EXPECT_TRUE(policy.entries.at(p.key).replyToken);
    EXPECT_TRUE(policy.expireActions(now + 119).empty());
    EXPECT_EQ(policy.expireActions(now + 120), std::vector<std::string>{p.key});
    EXPECT_TRUE(policy.expireActions(now + 121).empty());
    EXPECT_NE(policy.state, "No action result received; it will not be retried");

    auto q = posted(2);
    now += 200;
    send(phone::upsert(sub(), q));
    ASSERT_TRUE(policy.action(q.key, *Uuid::parse(q.revision), policy.subscription, "dismiss", std::nullopt, now));
    policy.expireActions(now + 31);
    EXPECT_EQ(policy.state, "No action result received; it will not be retried");
}

}  // namespace notification_policy_test
}  // namespace tandril
