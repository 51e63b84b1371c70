#include <gtest/gtest.h>

#include <fstream>

#include "TestHome.h"
#include "app/messages/MessagesModel.h"
#include "app/messages/MessagesWire.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "support/messages/MessagesPhone.h"

namespace tandril {
namespace messages_model_test {

namespace fs = std::filesystem;
namespace phone = testing::phone;
using Load = MessagesModel::Load;

SmsThreadSummary threadRow(std::int64_t id, std::int64_t date, std::vector<std::string> addresses,
                           std::vector<std::string> names = {}, std::int64_t unread = 0) {
    return SmsThreadSummary{id, std::move(addresses), "snippet " + std::to_string(id), date, unread, std::move(names), {}};
}

SmsMessage messageRow(std::int64_t id, std::int64_t thread, std::int64_t date, std::string body = "hello") {
    return SmsMessage{id, thread, "+15550100", std::move(body), date, SmsBox::inbox, true, false, {}};
}

class MessagesModelTest : public ::testing::Test {
protected:
    ManualClock clock;
    MainQueue queue{clock, "messages-test"};
    std::unique_ptr<MessagesModel> model;
    testing::MessagesPhone phone;
    Uuid channel = Uuid::random();
    const std::string device = "fp-1";
    fs::path cacheRoot;

    void SetUp() override {
        model = std::make_unique<MessagesModel>(queue);
        cacheRoot = testing::testHome() / ("cache-" + Uuid::random().lower());
        model->attachmentCache = std::make_shared<AttachmentCache>(cacheRoot);
        for (int i = 1; i <= 45; ++i)
            phone.threads.push_back(threadRow(i, 1000 + i, {"+1555010" + std::to_string(1000 + i)}, {i == 45 ? "Alice" : ""}));
    }
    void TearDown() override { EXPECT_TRUE(phone.problems.empty()) << phone.problems.front(); }

    void connect() {
        model->connect(device, "Pixel 7", channel, phone.sender());
        deliver();
    }
    void show() {
        connect();
        model->setVisible(true);
        deliver();
    }
    void deliver() { phone.deliver(*model, device, channel); }
    void receive(const Bytes& payload) { model->receive(payload, device, channel); }
    void advance(double seconds) {
        clock.advance(seconds);
        queue.drain();
    }
    const MessagesModel::Device& dev() { return model->devices->at(device); }
    Uuid lastId(const std::string& type) {
        return *Uuid::parse(phone.sentOfType(type).back()["requestId"].get<std::string>());
    }
};

TEST_F(MessagesModelTest, ConnectGreetsThenShowingPagesTheThreadList) {
    model->connect(device, "Pixel 7", channel, phone.sender());
    EXPECT_EQ(phone.sentOfType("messages-hello").size(), 1u);
    EXPECT_EQ(model->selectedDevice.get(), std::optional<std::string>(device));
    deliver();
    EXPECT_TRUE(dev().capabilities);
    EXPECT_EQ(model->features->count(device), 1u);
    EXPECT_TRUE(phone.sentOfType("messages-list-threads").empty());  // not shown yet

    model->setVisible(true);
    EXPECT_EQ(dev().threadsLoad, Load::loading());
    deliver();
    EXPECT_EQ(dev().threadsLoad, Load::loaded());
    ASSERT_EQ(dev().threads.size(), 30u);
    EXPECT_EQ(dev().threads.front().id, 45);
    ASSERT_TRUE(dev().threadsNext);
    model->listThreads(device, true);
    EXPECT_EQ(dev().threadsLoad, Load::loaded());
    deliver();
    EXPECT_EQ(dev().threads.size(), 45u);
    EXPECT_FALSE(dev().threadsNext);
    const auto sent = phone.sentOfType("messages-list-threads").size();
    model->listThreads(device, true);
    EXPECT_EQ(phone.sentOfType("messages-list-threads").size(), sent);
    EXPECT_EQ(model->waitingRequests(), 0u);
}

TEST_F(MessagesModelTest, ListDeadlinesAndRefusals) {
    connect();
    phone.answer = false;
    model->setVisible(true);
    advance(19.9);
    EXPECT_EQ(dev().threadsLoad, Load::loading());
    advance(0.2);
    EXPECT_EQ(dev().threadsLoad, Load::failed("unavailable"));
    EXPECT_EQ(MessagesModel::reasonText(dev().threadsLoad.reason), "Android didn\u2019t answer");

    model->listThreads(device);
    EXPECT_EQ(dev().threadsLoad, Load::loading());
    receive(phone::error(lastId("messages-list-threads"), "permission-denied"));
    EXPECT_EQ(dev().threadsLoad, Load::failed("permission-denied"));
    EXPECT_FALSE(dev().capabilities->read);
    // With reading off nothing is listed; showing the window greets again.
    const auto hellos = phone.sentOfType("messages-hello").size();
    model->listThreads(device);
    model->setVisible(true);
    EXPECT_EQ(phone.sentOfType("messages-list-threads").size(), 2u);
    EXPECT_EQ(phone.sentOfType("messages-hello").size(), hellos + 1);
    // Expiry of an answered request does nothing.
    model->expire(Uuid::random());
}

std::vector<std::string>& loggedLines() {
    static std::vector<std::string> lines;
    return lines;
}

// A page with one conversation over the wire's limits is refused whole: it ends at once rather than
// at its deadline, the log says what was refused and from which phone, and the window does not say
// the phone didn't answer. A refused following page leaves the list as it was.
TEST_F(MessagesModelTest, AConversationOverTheLimitsRefusesItsPage) {
    const std::string overLong(MessagesWire::maximumSnippetBytes + 1, 'x');
    phone.threads[44].snippet = overLong;  // the newest, on the first page
    loggedLines().clear();
    setLogSink([](LogLevel, std::string_view, std::string_view category, std::string_view line) {
        if (category == "messages") loggedLines().emplace_back(line);
    });
    show();
    EXPECT_EQ(dev().threadsLoad, Load::failed(std::string(MessagesModel::refusedPageReason)));
    EXPECT_TRUE(dev().threads.empty());
    EXPECT_EQ(model->waitingRequests(), 0u);
    const std::string sentence = MessagesModel::reasonText(dev().threadsLoad.reason);
    EXPECT_EQ(sentence, "Android sent a conversation Tandril can\u2019t show");
    advance(25);
    EXPECT_EQ(dev().threadsLoad, Load::failed(std::string(MessagesModel::refusedPageReason)));
    ASSERT_EQ(loggedLines().size(), 1u) << loggedLines().back();
    EXPECT_EQ(loggedLines()[0], "refused a page of conversations from fp-1: 1 over the wire's limits");

    phone.threads[44].snippet = "hi";
    phone.threads[0].snippet = overLong;  // the oldest, on the following page
    model->listThreads(device);
    deliver();
    EXPECT_EQ(dev().threadsLoad, Load::loaded());
    ASSERT_EQ(dev().threads.size(), 30u);
    ASSERT_TRUE(dev().threadsNext);
    model->listThreads(device, true);
    deliver();
    setLogSink(nullptr);
    EXPECT_EQ(dev().threads.size(), 30u);
    EXPECT_EQ(dev().threadsLoad, Load::loaded());
    EXPECT_EQ(model->waitingRequests(), 0u);
    EXPECT_EQ(loggedLines().size(), 2u);
}

TEST_F(MessagesModelTest, AnswersCountOnlyOnTheCurrentChannel) {
    connect();
    phone.answer = false;
    model->setVisible(true);
    const auto request = lastId("messages-list-threads");
    std::vector<std::string> incoming;
    model->onIncoming = [&](const std::string& d, const SmsIncoming& m, const std::optional<std::string>&) {
        incoming.push_back(d + ":" + m.body);
    };
    const auto other = Uuid::random();
    model->receive(phone::threads(request, {threadRow(1, 1, {"1"})}, std::nullopt), device, other);
    EXPECT_EQ(dev().threadsLoad, Load::loading());
    EXPECT_EQ(model->waitingRequests(), 1u);
    model->receive(phone::incoming({"+15550100", "on the other channel", 5, 5, false, std::nullopt}), device, other);
    EXPECT_EQ(incoming, std::vector<std::string>{device + ":on the other channel"});
    // Unknown devices are not listened to at all.
    model->receive(phone::incoming({"+15550100", "stranger", 5, 5, false, std::nullopt}), "fp-2", channel);
    model->receive(phone::call("ringing", std::string("+1")), "fp-2", channel);
    EXPECT_EQ(incoming.size(), 1u);
    EXPECT_TRUE(model->calls->empty());
    // Garbage is dropped without effect.
    receive(Bytes{'{', '}'});
    receive(Bytes(30000, ' '));
    advance(20.1);
    EXPECT_EQ(dev().threadsLoad, Load::failed("unavailable"));
}

TEST_F(MessagesModelTest, ReconnectClearsAndStaleDisconnectIsIgnored) {
    show();
    model->open(45);
    deliver();
    ASSERT_TRUE(model->conversation.get());
    const auto first = channel;
    channel = Uuid::random();
    testing::MessagesPhone second;
    model->connect(device, "Pixel 7 Pro", channel, second.sender());
    EXPECT_FALSE(model->conversation.get());
    EXPECT_TRUE(dev().threads.empty());
    EXPECT_EQ(dev().name, "Pixel 7 Pro");
    EXPECT_EQ(second.sentOfType("messages-hello").size(), 1u);
    model->disconnect(device, first);
    EXPECT_TRUE(dev().connected);
    model->disconnect(device, channel);
    EXPECT_FALSE(dev().connected);
    EXPECT_EQ(model->selectedDevice.get(), std::optional<std::string>(device));
}

TEST_F(MessagesModelTest, ConversationsOpenMarkReadAndPage) {
    phone.threads[44].unreadCount = 3;
    for (int i = 1; i <= 60; ++i) phone.messages[45].push_back(messageRow(i, 45, 100 + (i % 2 == 0 ? i : i + 1)));
    show();
    model->open(45);
    EXPECT_EQ(dev().threads.front().unreadCount, 0);
    EXPECT_EQ(phone.sentOfType("messages-mark-read").size(), 1u);
    EXPECT_EQ(phone.sentOfType("messages-list-thread").back()["parts"], true);
    deliver();
    const auto& c = *model->conversation.get();
    EXPECT_EQ(c.load, Load::loaded());
    ASSERT_EQ(c.messages.size(), 50u);
    for (std::size_t i = 1; i < c.messages.size(); ++i) {
        const auto& a = c.messages[i - 1];
        const auto& b = c.messages[i];
        EXPECT_TRUE(a.date < b.date || (a.date == b.date && a.id < b.id));
    }
    ASSERT_TRUE(c.next);
    model->loadEarlier();
    EXPECT_TRUE(model->conversation.get()->loadingEarlier);
    model->loadEarlier();
    EXPECT_EQ(phone.sentOfType("messages-list-thread").size(), 2u);
    deliver();
    EXPECT_EQ(model->conversation.get()->messages.size(), 60u);
    EXPECT_FALSE(model->conversation.get()->next);
    EXPECT_FALSE(model->conversation.get()->loadingEarlier);
    model->loadEarlier();
    EXPECT_EQ(phone.sentOfType("messages-list-thread").size(), 2u);
    // Opening the open thread again reloads nothing.
    model->open(45);
    EXPECT_EQ(phone.sentOfType("messages-list-thread").size(), 2u);
    // A fresh first page merges and keeps the paging position.
    phone.messages[45].push_back(messageRow(61, 45, 9999, "new"));
    phone.messages[45][0].body = "edited";
    model->setVisible(true);
    deliver();
    EXPECT_EQ(model->conversation.get()->messages.size(), 61u);
    EXPECT_EQ(model->conversation.get()->messages.back().body, "new");
    // A page that arrives after the person moved to another conversation is not shown in that one.
    phone.messages[43] = {messageRow(800, 43, 50, "left")};
    phone.messages[44] = {messageRow(900, 44, 50, "other")};
    model->open(43);
    model->open(44);
    deliver();
    ASSERT_EQ(model->conversation.get()->threadId, 44);
    ASSERT_EQ(model->conversation.get()->messages.size(), 1u);
    EXPECT_EQ(model->conversation.get()->messages[0].body, "other");
}

TEST_F(MessagesModelTest, OpeningByTitleWaitsForThreads) {
    connect();
    model->openConversation("  Alice\n", std::nullopt);
    EXPECT_FALSE(model->conversation.get());
    model->setVisible(true);
    deliver();
    ASSERT_TRUE(model->conversation.get());
    EXPECT_EQ(model->conversation.get()->threadId, 45);

    model->openConversation("+1 (555) 010-1020", std::nullopt);
    EXPECT_EQ(model->conversation.get()->threadId, 20);
    model->openConversation("010-102", std::nullopt);  // six digits: exact matches only
    EXPECT_EQ(model->conversation.get()->threadId, 20);
    model->openConversation("Bob", std::string("+15559999"));
    EXPECT_FALSE(model->conversation.get());
    EXPECT_EQ(model->draftAddress.get(), std::optional<std::string>("+15559999"));
    model->openConversation("   ", std::string("+1"));
    EXPECT_EQ(model->draftAddress.get(), std::optional<std::string>("+15559999"));
}

TEST_F(MessagesModelTest, SendingToANewAddressAdoptsItsThread) {
    show();
    model->startNewMessage();
    EXPECT_FALSE(model->send("hi"));
    model->draftAddress = std::optional<std::string>("  +1 555 010 9999\t");
    std::vector<std::optional<std::string>> replies;
    ASSERT_TRUE(model->send("Hello there"));
    const auto request = phone.sentOfType("messages-send").back();
    EXPECT_EQ(request["address"], "+1 555 010 9999");
    EXPECT_FALSE(request.contains("threadId"));
    ASSERT_EQ(model->outgoing->size(), 1u);
    EXPECT_EQ(model->outgoing->front().delivery, MessagesModel::Delivery::sending());
    phone.threads.push_back(threadRow(77, 99999, {"5550109999"}));
    deliver();
    EXPECT_TRUE(model->outgoing->empty());
    ASSERT_TRUE(model->conversation.get());
    EXPECT_EQ(model->conversation.get()->threadId, 77);
    EXPECT_FALSE(model->draftAddress.get());
}

// A sent text refreshes the list, and its own conversation while that is open; another conversation
// opened meanwhile is not asked for again.
TEST_F(MessagesModelTest, ASentTextRelistsOnlyItsOwnOpenConversation) {
    show();
    model->open(45);
    deliver();
    const auto asked = [&](std::int64_t thread) {
        const auto lists = phone.sentOfType("messages-list-thread");
        return std::count_if(lists.begin(), lists.end(), [&](const auto& r) { return r["threadId"] == thread; });
    };
    phone.answer = false;
    ASSERT_TRUE(model->send("one"));
    receive(phone::sent(model->outgoing->back().id));
    EXPECT_EQ(asked(45), 2);

    ASSERT_TRUE(model->send("two"));
    const auto two = model->outgoing->back().id;
    phone.answer = true;
    model->open(44);
    deliver();
    ASSERT_EQ(asked(44), 1);
    receive(phone::sent(two));
    EXPECT_EQ(asked(44), 1);
    EXPECT_EQ(asked(45), 2);
    EXPECT_TRUE(model->outgoing->empty());
}

TEST_F(MessagesModelTest, FailuresRetryDismissAndReplies) {
    show();
    model->open(45);
    deliver();
    phone.answer = false;
    ASSERT_TRUE(model->send("one"));
    const auto id = model->outgoing->front().id;
    receive(phone::sent(id, std::string("radio-off")));
    EXPECT_EQ(model->outgoing->front().delivery, MessagesModel::Delivery::failedWith("radio-off"));
    ASSERT_TRUE(model->retry(id));
    EXPECT_EQ(model->outgoing->size(), 1u);
    EXPECT_NE(model->outgoing->front().id, id);
    EXPECT_EQ(phone.sentOfType("messages-send").back()["threadId"], 45);
    EXPECT_FALSE(model->retry(model->outgoing->front().id));  // still sending

    std::vector<std::optional<std::string>> replies;
    ASSERT_TRUE(model->reply(device, "+15550100", "ok", [&](const std::optional<std::string>& r) { replies.push_back(r); }));
    const auto replyId = model->outgoing->back().id;
    model->dismiss(replyId);
    receive(phone::error(replyId, "unavailable"));
    EXPECT_EQ(replies, std::vector<std::optional<std::string>>{std::string("timeout")});
    // The phone's outcome of a reply reaches whoever asked for it, once: its failure, or nothing for sent.
    replies.clear();
    ASSERT_TRUE(model->reply(device, "+15550100", "yes", [&](const std::optional<std::string>& r) { replies.push_back(r); }));
    const auto refusedId = model->outgoing->back().id;
    ASSERT_TRUE(model->reply(device, "+15550100", "no", [&](const std::optional<std::string>& r) { replies.push_back(r); }));
    const auto sentId = model->outgoing->back().id;
    receive(phone::sent(refusedId, std::string("radio-off")));
    receive(phone::sent(sentId));
    receive(phone::sent(sentId));
    EXPECT_EQ(replies, (std::vector<std::optional<std::string>>{std::string("radio-off"), std::nullopt}));
    model->dismiss(refusedId);
    model->dismiss(sentId);
    // A call's result that names a held request ends it as a finish does: no failure, no answer to
    // whoever asked, no time-out later, and the request's own late outcome finds nothing.
    ASSERT_TRUE(model->reply(device, "+15550100", "later", [&](const std::optional<std::string>& r) { replies.push_back(r); }));
    const auto laterId = model->outgoing->back().id;
    receive(phone::callResult(laterId, "done"));
    receive(phone::sent(laterId, std::string("no-service")));
    advance(150.1);
    EXPECT_EQ(replies, (std::vector<std::optional<std::string>>{std::string("radio-off"), std::nullopt}));
    EXPECT_EQ(model->callResult.get(), std::optional<std::string>("done"));
    model->dismiss(laterId);
    EXPECT_FALSE(model->reply(device, "+15550100", ""));
    EXPECT_FALSE(model->reply("nobody", "+15550100", "x"));

    advance(150.1);
    EXPECT_EQ(model->outgoing->front().delivery, MessagesModel::Delivery::failedWith("timeout"));
    EXPECT_EQ(MessagesModel::reasonText("timeout"), "No answer from Android");
    model->disconnect(device, channel);
    EXPECT_TRUE(model->outgoing->empty());
    EXPECT_FALSE(model->reply(device, "+15550100", "gone"));
}

TEST_F(MessagesModelTest, PicturesFromAJpegFileGoInChunksThenTheHeader) {
    const fs::path file = testing::testHome() / "picture.jpg";
    {
        const Bytes jpeg = testing::makeJpeg(640, 480, 95);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    std::ifstream in(file, std::ios::binary);
    const Bytes picture(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(picture.size(), 12288u);
    show();
    model->open(45);
    deliver();
    const auto before = phone.received.size();
    ASSERT_TRUE(model->sendImage(picture, "image/jpeg", "Look"));
    const std::size_t chunks = (picture.size() + 12287) / 12288;
    ASSERT_EQ(phone.received.size(), before + chunks + 1);
    const std::string id = phone.received.back()["requestId"];
    for (std::size_t i = before; i < phone.received.size(); ++i) EXPECT_EQ(phone.received[i]["requestId"], id);
    EXPECT_EQ(phone.received.back()["type"], "messages-send-image");
    ASSERT_EQ(phone.pictures.size(), 1u);
    EXPECT_EQ(phone.pictures[0].bytes, picture);
    EXPECT_EQ(model->outgoing->back().text, "\U0001F4F7 Photo\nLook");
    EXPECT_TRUE(model->outgoing->back().isPicture);
    phone.answer = false;
    ASSERT_TRUE(model->sendImage(picture, "image/jpeg"));
    EXPECT_EQ(model->outgoing->back().text, "\U0001F4F7 Photo");
    receive(phone::sent(model->outgoing->back().id, std::string("invalid-image")));
    EXPECT_FALSE(model->retry(model->outgoing->back().id));
    EXPECT_FALSE(model->sendImage(Bytes{}, "image/jpeg"));
    // The burst must fit the control channel's write window.
    const auto sentBefore = phone.received.size();
    EXPECT_FALSE(model->sendImage(Bytes(63 * 12288 + 1, 0xFF), "image/jpeg"));
    EXPECT_EQ(phone.received.size(), sentBefore);
    EXPECT_TRUE(model->sendImage(Bytes(63 * 12288, 0xFF), "image/jpeg"));
    EXPECT_EQ(phone.received.size(), sentBefore + 64);
    EXPECT_FALSE(model->sendImage(picture, "image/webp"));
}

TEST_F(MessagesModelTest, CallsAndDialling) {
    connect();
    std::vector<std::string> calls;
    model->onCall = [&](const std::string&, const std::string& state, const std::optional<std::string>& a,
                        const std::optional<std::string>&) { calls.push_back(state + (a ? ":" + *a : "")); };
    int missed = 0;
    model->onMissedCall = [&](const std::string&, const std::optional<std::string>&, const std::optional<std::string>&) { ++missed; };
    const Bytes photo = testing::makeJpeg(96, 96);
    receive(phone::callPhoto("+1555", photo));  // before ringing: dropped
    receive(phone::call("ringing", std::string("+1555"), std::string("Ann")));
    receive(phone::callPhoto("+1666", photo));  // another caller: dropped
    receive(phone::callPhoto("+1555", photo));
    EXPECT_EQ(model->callPhotos->at(device), photo);
    receive(phone::call("ringing", std::string("+1555"), std::string("Ann")));
    EXPECT_EQ(model->callPhotos->count(device), 1u);
    receive(phone::call("active", std::string("+1555")));
    EXPECT_EQ(model->calls->at(device).state, "active");
    EXPECT_EQ(model->callPhotos->count(device), 0u);
    receive(phone::call("ended"));
    EXPECT_TRUE(model->calls->empty());
    receive(phone::call("ended"));
    EXPECT_EQ(calls, (std::vector<std::string>{"ringing:+1555", "ringing:+1555", "ringing:+1555", "active:+1555", "ended", "ended"}));
    receive(phone::callMissed(std::string("+1555")));
    EXPECT_EQ(missed, 1);

    model->answerCall(device, true);
    EXPECT_EQ(phone.sentOfType("messages-call-action").back()["action"], "answer");
    phone.answer = false;
    ASSERT_TRUE(model->dial("+1 555 010", device));
    EXPECT_EQ(model->callStatus.get(), std::optional<std::string>("Calling on Pixel 7\u2026"));
    receive(phone::callResult(lastId("messages-dial"), "dialing"));
    EXPECT_EQ(model->callStatus.get(), std::optional<std::string>("Calling on Pixel 7 \u00B7 talk on your phone"));
    model->receive(phone::callResult(Uuid::random(), "busy"), device, channel);
    EXPECT_EQ(model->callStatus.get(), std::optional<std::string>("The phone couldn\u2019t do that (busy)."));
    receive(phone::callResult(Uuid::random(), "done"));
    EXPECT_FALSE(model->callStatus.get());
    EXPECT_EQ(model->callResult.get(), std::optional<std::string>("done"));
    EXPECT_FALSE(model->dial("not a number"));
    EXPECT_FALSE(model->dial("+1555", "fp-9"));
    model->disconnect(device, channel);
    EXPECT_FALSE(model->dial("+1555"));  // nothing to dial on
    EXPECT_FALSE(model->callStatus.get());
}

TEST_F(MessagesModelTest, ARingingCallGoesWithItsPhone) {
    connect();
    receive(phone::call("ringing", std::string("+1555"), std::string("Ann")));
    receive(phone::callPhoto("+1555", testing::makeJpeg(96, 96)));
    ASSERT_EQ(model->calls->count(device), 1u);
    ASSERT_EQ(model->callPhotos->count(device), 1u);
    model->disconnect(device, channel);
    EXPECT_TRUE(model->calls->empty());
    EXPECT_TRUE(model->callPhotos->empty());
}

// Names and positions are answered from the model's index of the list: it must follow every page,
// a first page that replaces the list, an assignment of the list from outside, and a phone that goes.
TEST_F(MessagesModelTest, ContactNamesAndUnreadResetsFollowEveryChangeOfTheList) {
    // Thread 45 (first page) names +1 555 010 1045 "Alice"; thread 4 (second page) has the same
    // number under another name, and thread 5 a number of its own.
    phone.threads[3] = threadRow(4, 1004, {"+15550101045"}, {"Later Alice"}, 2);
    phone.threads[4] = threadRow(5, 1005, {"+15550101005"}, {"Eve"});
    show();
    EXPECT_EQ(model->contactName(device, "+1 (555) 010-1045"), std::optional<std::string>("Alice"));
    EXPECT_FALSE(model->contactName(device, "+15550101005"));  // not listed yet
    model->listThreads(device, true);
    deliver();
    ASSERT_EQ(dev().threads.size(), 45u);
    EXPECT_EQ(model->contactName(device, "+15550101005"), std::optional<std::string>("Eve"));
    // The first listed thread naming a number keeps giving its name.
    EXPECT_EQ(model->contactName(device, "555-010-1045"), std::optional<std::string>("Alice"));
    // Thread 4 came with the second page: opening it clears its own unread count.
    model->open(4);
    ASSERT_EQ(dev().threads[41].id, 4);
    EXPECT_EQ(dev().threads[41].unreadCount, 0);

    // A first page again replaces the list with the newest thirty.
    model->listThreads(device, false);
    deliver();
    ASSERT_EQ(dev().threads.size(), 30u);
    EXPECT_FALSE(model->contactName(device, "+15550101005"));
    EXPECT_EQ(model->contactName(device, "+15550101045"), std::optional<std::string>("Alice"));

    // An assignment from outside the model is seen too.
    auto devices = *model->devices;
    devices.at(device).threads = {threadRow(99, 1, {"+15550109999"}, {"Zed"}, 5)};
    model->devices = devices;
    EXPECT_EQ(model->contactName(device, "555 010 9999"), std::optional<std::string>("Zed"));
    EXPECT_FALSE(model->contactName(device, "+1 (555) 010-1045"));
    model->open(99);
    EXPECT_EQ(dev().threads[0].unreadCount, 0);

    // A phone that goes takes its list with it: none of its names is given any more.
    model->disconnect(device, channel);
    EXPECT_FALSE(model->contactName(device, "555 010 9999"));
}

TEST_F(MessagesModelTest, ContactNamesAndSortedDevices) {
    show();
    EXPECT_EQ(model->contactName(device, "+1 (555) 010-1045"), std::optional<std::string>("Alice"));
    EXPECT_FALSE(model->contactName(device, "+1 (555) 010-1044"));
    EXPECT_FALSE(model->contactName(device, "***"));
    model->registerDevice("b", "phone 10");
    model->registerDevice("a", "Phone 9");
    const auto sorted = model->sortedDevices();
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].name, "Phone 9");
    EXPECT_EQ(sorted[1].name, "phone 10");
    EXPECT_EQ(MessagesModel::reasonText("mms-io"), "The carrier\u2019s MMS service didn\u2019t accept it \u2014 check mobile data");
    EXPECT_EQ(MessagesModel::reasonText("Android isn\u2019t connected."), "Android isn\u2019t connected.");
    EXPECT_EQ(MessagesModel::reasonText("other"), "Not sent");
    EXPECT_EQ(MessagesModel::digits("+1 (555) \u0663\u00BD"), "1555\u0663\u00BD");
    EXPECT_EQ(MessagesModel::date(1500).time_since_epoch(), std::chrono::milliseconds(1500));
    EXPECT_EQ(MessagesModel::date(INT64_MAX), MessagesModel::Date::max());
}

class AttachmentTransferTest : public MessagesModelTest {
protected:
    const SmsPart photo{1, "image/jpeg", std::string("pic.jpg"), std::nullopt};
    Bytes thumb, full;
    void SetUp() override {
        MessagesModelTest::SetUp();
        thumb = testing::makeJpeg(64, 48);
        full = testing::makeJpeg(800, 600, 90);
        phone.parts[{10, 1, PartVariant::thumb}] = thumb;
        phone.parts[{10, 1, PartVariant::full}] = full;
        show();
    }
};

TEST_F(AttachmentTransferTest, PreviewsStayInMemoryAndOriginalsLandInTheCache) {
    model->loadPreview(device, 10, photo);
    deliver();
    const AttachmentKey thumbKey{device, 10, 1, PartVariant::thumb};
    const auto& state = model->attachments->at(thumbKey);
    ASSERT_TRUE(std::holds_alternative<AttachmentState::Preview>(state.value));
    EXPECT_EQ(std::get<AttachmentState::Preview>(state.value).preview.image, thumb);

    std::vector<std::optional<fs::path>> got;
    model->loadOriginal(device, 10, photo, [&](const std::optional<fs::path>& url) { got.push_back(url); });
    model->loadOriginal(device, 10, photo, [&](const std::optional<fs::path>& url) { got.push_back(url); });
    EXPECT_LE(model->piecesOutstanding(), MessagesModel::piecesInFlight);
    deliver();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0]->filename(), "pic.jpg");
    EXPECT_EQ(got[0]->parent_path().parent_path().parent_path(), cacheRoot);
    std::ifstream in(*got[0], std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), full);
    // A second request is served from the cache without asking the phone.
    const auto parts = phone.sentOfType("messages-part").size();
    bool called = false;
    model->loadOriginal(device, 10, photo, [&](const std::optional<fs::path>& url) { called = url.has_value(); });
    EXPECT_TRUE(called);
    EXPECT_EQ(phone.sentOfType("messages-part").size(), parts);
    // The app again over the same cache: the original on the disk is handed over at once.
    MessagesModel again(queue);
    again.attachmentCache = model->attachmentCache;
    std::optional<fs::path> fromDisk;
    again.loadOriginal(device, 10, photo, [&](const std::optional<fs::path>& url) { fromDisk = url; });
    EXPECT_EQ(fromDisk, got[0]);
    // A deleted original is fetched again.
    fs::remove(*got[0]);
    model->loadOriginal(device, 10, photo);
    deliver();
    EXPECT_TRUE(fs::exists(*got[0]));
}

TEST_F(AttachmentTransferTest, LimitsAndImmediateFailures) {
    model->loadPreview(device, 10, SmsPart{2, "application/pdf", {}, {}});
    EXPECT_EQ(model->attachments->at({device, 10, 2, PartVariant::thumb}), AttachmentState::failed(AttachmentProblem::noPreview));
    phone.answer = false;
    for (int part = 1; part <= 5; ++part) model->loadPreview(device, 20, SmsPart{part, "image/png", {}, {}});
    EXPECT_EQ(model->runningTransfers(), 3u);
    model->loadOriginal(device, 21, SmsPart{1, "image/png", {}, {}});
    EXPECT_EQ(model->runningTransfers(), 4u);
    EXPECT_EQ(model->piecesOutstanding(), 4u);
    std::optional<fs::path> url = fs::path("unset");
    model->loadOriginal(device, 22, SmsPart{1, "image/png", {}, std::int64_t(5 * 1024 * 1024)},
                        [&](const std::optional<fs::path>& u) { url = u; });
    EXPECT_FALSE(url);
    EXPECT_EQ(model->attachments->at({device, 22, 1, PartVariant::full}), AttachmentState::failed(AttachmentProblem::tooBig));
    // Nothing answers: 20 s after the last request the running transfers fail; waiting ones start.
    advance(20.1);
    EXPECT_EQ(model->attachments->at({device, 20, 1, PartVariant::thumb}), AttachmentState::failed(AttachmentProblem::unreachable));
    model->retryAttachment({device, 20, 1, PartVariant::thumb});
    EXPECT_TRUE(model->attachments->at({device, 20, 1, PartVariant::thumb}).isLoading());
}

TEST_F(AttachmentTransferTest, BusyAsksAgainAndBadChunksFail) {
    phone.answer = false;
    model->loadPreview(device, 10, photo);
    const auto first = lastId("messages-part");
    receive(phone::partError(first, "busy"));
    EXPECT_TRUE(model->attachments->at({device, 10, 1, PartVariant::thumb}).isLoading());
    const auto count = phone.sentOfType("messages-part").size();
    // A busy phone is asked again after half a second, not before.
    advance(0.45);
    EXPECT_EQ(phone.sentOfType("messages-part").size(), count);
    advance(0.15);
    ASSERT_EQ(phone.sentOfType("messages-part").size(), count + 1);
    const auto again = lastId("messages-part");
    EXPECT_NE(again, first);
    EXPECT_EQ(phone.sentOfType("messages-part").back()["offset"], 0);
    // One byte short of what was asked: the attachment fails, nothing is shown as complete.
    receive(phone::partData(again, 0, 100, Bytes(99, 1)));
    EXPECT_EQ(model->attachments->at({device, 10, 1, PartVariant::thumb}), AttachmentState::failed(AttachmentProblem::unreachable));
    EXPECT_EQ(model->piecesOutstanding(), 0u);
    receive(phone::partData(again, 0, 100, Bytes(100, 1)));  // late: ignored
    EXPECT_EQ(model->attachments->at({device, 10, 1, PartVariant::thumb}), AttachmentState::failed(AttachmentProblem::unreachable));

    model->loadOriginal(device, 11, photo);
    receive(phone::partError(lastId("messages-part"), "phone-only"));
    EXPECT_EQ(model->attachments->at({device, 11, 1, PartVariant::full}), AttachmentState::failed(AttachmentProblem::phoneOnly));
}

TEST_F(AttachmentTransferTest, APhoneCannotGrowTheCachePastItsBound) {
    model->attachmentCache = std::make_shared<AttachmentCache>(cacheRoot, 20000);
    phone.answer = false;
    model->loadOriginal(device, 12, photo);
    receive(phone::partData(lastId("messages-part"), 0, 20001, Bytes(8192, 1)));
    EXPECT_EQ(model->attachments->at({device, 12, 1, PartVariant::full}), AttachmentState::failed(AttachmentProblem::unreachable));
    EXPECT_TRUE(fs::is_empty(cacheRoot / "fp_1" / "12-1"));
}

TEST_F(AttachmentTransferTest, CancelAndClearingTheDevice) {
    phone.answer = false;
    std::vector<std::optional<fs::path>> got;
    const auto waiter = [&](const std::optional<fs::path>& url) { got.push_back(url); };
    model->loadOriginal(device, 13, photo, waiter);
    const AttachmentKey key{device, 13, 1, PartVariant::full};
    model->cancelOriginal(key);
    EXPECT_EQ(model->attachments->count(key), 0u);
    EXPECT_EQ(got, std::vector<std::optional<fs::path>>{std::nullopt});
    model->cancelOriginal(key);
    model->loadOriginal(device, 13, photo, waiter);
    const auto piece = lastId("messages-part");
    receive(phone::partData(piece, 0, static_cast<std::int64_t>(full.size()), ByteView(full).first(8192)));
    EXPECT_TRUE(std::get<AttachmentState::Loading>(model->attachments->at(key).value).fraction.has_value());
    model->disconnect(device, channel);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[1]);
    EXPECT_TRUE(model->attachments->empty());
    EXPECT_FALSE(fs::exists(cacheRoot / "fp_1"));
    EXPECT_EQ(model->runningTransfers(), 0u);
    EXPECT_EQ(model->piecesOutstanding(), 0u);
}

// Previews wait for a free place among every phone's: when one phone goes, the places its previews
// held go at once to another phone's that were waiting, and that phone is asked for them.
TEST_F(AttachmentTransferTest, APhoneThatGoesHandsItsPlacesToAnotherPhonesWaitingPreviews) {
    testing::MessagesPhone other;
    const auto otherChannel = Uuid::random();
    model->connect("fp-2", "Tablet", otherChannel, other.sender());
    other.deliver(*model, "fp-2", otherChannel);
    other.answer = phone.answer = false;
    for (int part = 1; part <= int(MessagesModel::previewsAtOnce); ++part)
        model->loadPreview(device, 30, SmsPart{part, "image/png", {}, {}});
    for (int part = 1; part <= 2; ++part) model->loadPreview("fp-2", 40, SmsPart{part, "image/png", {}, {}});
    EXPECT_EQ(model->runningTransfers(), MessagesModel::previewsAtOnce);
    EXPECT_TRUE(other.sentOfType("messages-part").empty());

    model->disconnect(device, channel);
    EXPECT_EQ(model->runningTransfers(), 2u);
    EXPECT_EQ(other.sentOfType("messages-part").size(), 2u);
    for (int part = 1; part <= 2; ++part)
        EXPECT_TRUE(model->attachments->at({"fp-2", 40, part, PartVariant::thumb}).isLoading()) << part;
}

TEST_F(AttachmentTransferTest, APartNameNeverLeavesItsFolder) {
    phone.parts[{14, 1, PartVariant::full}] = full;
    std::optional<fs::path> url = fs::path("unset");
    model->loadOriginal(device, 14, SmsPart{1, "image/jpeg", std::string("../../escape.jpg"), std::nullopt},
                        [&](const std::optional<fs::path>& u) { url = u; });
    deliver();
    EXPECT_FALSE(url);
    EXPECT_EQ(model->attachments->at({device, 14, 1, PartVariant::full}), AttachmentState::failed(AttachmentProblem::notSaved));
    EXPECT_FALSE(fs::exists(cacheRoot / "escape.jpg"));
    EXPECT_FALSE(fs::exists(cacheRoot.parent_path() / "escape.jpg"));
}

TEST_F(AttachmentTransferTest, WithoutFeaturesThePhoneNeedsAnUpdate) {
    testing::MessagesPhone old;
    old.partFeatures.reset();
    const auto oldChannel = Uuid::random();
    model->connect("old", "Old", oldChannel, old.sender());
    old.deliver(*model, "old", oldChannel);
    model->loadPreview("old", 1, photo);
    EXPECT_EQ(model->attachments->at({"old", 1, 1, PartVariant::thumb}), AttachmentState::failed(AttachmentProblem::updatePhone));
    model->loadPreview("nobody", 1, photo);
    EXPECT_EQ(model->attachments->at({"nobody", 1, 1, PartVariant::thumb}), AttachmentState::failed(AttachmentProblem::unreachable));
}

}  // namespace messages_model_test
}  // namespace tandril
