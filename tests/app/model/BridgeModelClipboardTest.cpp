// The clipboard link inside the model, with a phone on a real control channel on loopback.
#include "app/clipboard/ClipAssembler.h"
#include "app/clipboard/ClipboardLink.h"
#include "app/model/ModelFixture.h"
#include "platform/pasteboard/MemoryPasteboard.h"

#include <sys/socket.h>

namespace tandril::model_test {
namespace {

struct ClipboardModelTest : ModelFixture {
    std::shared_ptr<MemoryPasteboard> board = std::make_shared<MemoryPasteboard>();

    std::optional<Json> nextOf(test::DeviceControlChannel& channel, const char* type) {
        return onPhone([&] { return channel.receiveType(type, 15); });
    }
    // The phone takes in one whole item.
    std::optional<ClipItem> receiveItem(test::DeviceControlChannel& channel) {
        ClipAssembler assembler;
        for (;;) {
            const auto message = nextOf(channel, "clipboard-item");
            if (!message) return std::nullopt;
            const auto decoded = ClipboardWire::decode(*message);
            if (!decoded) return std::nullopt;
            if (auto item = assembler.accept(std::get<ClipChunk>(*decoded), 0)) return item;
        }
    }
};

TEST_F(ClipboardModelTest, APhoneSharesItsClipboardBothWaysOverItsChannel) {
    const auto phone = trust("Pixel 8");
    start();
    model->sharedClipboard().state().pasteboard = board;
    int changes = 0;
    const auto watch = [&] { return model->sharedClipboard().state().changed.connect([&] { ++changes; }); };
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    const std::string fp = phone.fingerprint();

    ASSERT_TRUE(channel->send({{"type", "clipboard-capabilities"}, {"v", 1}, {"on", true}, {"reads", "always"}}));
    const auto answer = nextOf(*channel, "clipboard-capabilities");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, ClipboardWire::capabilities());
    auto subscription = watch();
    EXPECT_EQ(model->sharedClipboard().detail(fp), "Copy on either, paste on the other");

    // A 4 MiB picture copied on the desktop leaves paced, and arrives whole and in order.
    Bytes picture(4 * 1048576);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    const std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(signature), std::end(signature), picture.begin());
    board->place({{{std::string(PasteboardMarkers::png), picture}}});
    const auto item = receiveItem(*channel);
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, (ClipItem{ClipKind::png, picture, false}));

    // The phone acknowledges an item: the device menu says so, with the phone unnamed (one device).
    board->place({{{std::string(PasteboardMarkers::string), Bytes{'h', 'i'}}}});
    const auto hi = onPhone([&] { return channel->receiveType("clipboard-item", 15); });
    ASSERT_TRUE(hi);
    ASSERT_TRUE(channel->send(ClipboardWire::copied(*Uuid::parse((*hi)["id"].get<std::string>()))));
    ASSERT_TRUE(main.runUntil([&] { return model->sharedClipboard().detail(fp) == "Copied to your phone"; }, 15));
    EXPECT_GT(changes, 0);

    // A sensitive copy on the phone lands on the desktop, marked, and is acknowledged.
    const Uuid secretID = Uuid::random();
    const auto secret = ClipboardWire::chunks(ClipItem::fromText(std::string(40000, 's'), true), secretID);
    for (const auto& m : *secret) ASSERT_TRUE(channel->send(m));
    const auto copied = nextOf(*channel, "clipboard-copied");
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, ClipboardWire::copied(secretID));
    EXPECT_EQ(board->types(), (std::vector<std::string>{std::string(PasteboardMarkers::string),
                                                         std::string(PasteboardMarkers::tandril),
                                                         std::string(PasteboardMarkers::concealed)}));
    EXPECT_EQ(board->data(PasteboardMarkers::string)->size(), 40000u);

    EXPECT_TRUE(model->sharedClipboard().copyCode("482913"));
    EXPECT_FALSE(model->sharedClipboard().copyCode("48 29"));

    // The channel ends: the link forgets the phone.
    channel->stopReading();
    ASSERT_TRUE(main.runUntil([&] { return !model->sharedClipboard().detail(fp).has_value(); }, 15));
    EXPECT_EQ(model->sharedClipboard().link()->routeCount(fp), 0u);
}

TEST_F(ClipboardModelTest, AChannelThatIsNoLongerCurrentLosesItsRoute) {
    start();
    model->sharedClipboard().state().pasteboard = board;
    // Two channels of one device, as when a cable channel replaces a network one: the end of the
    // replaced one is never reported for the device, so its route goes when the next one speaks.
    const std::string fp = "phone-fingerprint";
    std::vector<net::Fd> ends;
    auto channel = [&] {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ends.emplace_back(fds[1]);
        return ControlChannel::create(fds[0], fp, Bytes(32, 7), runtime);
    };
    const Json on = {{"type", "clipboard-capabilities"}, {"v", 1}, {"on", true}, {"reads", "open"}};
    const auto first = channel();
    const auto second = channel();
    model->receiveClipboard(first, on, model->localRoute().state().epoch);
    EXPECT_EQ(model->sharedClipboard().link()->routeCount(fp), 1u);
    model->receiveClipboard(second, on, model->localRoute().state().epoch);
    EXPECT_EQ(model->sharedClipboard().link()->routeCount(fp), 1u);
    EXPECT_TRUE(model->sharedClipboard().detail(fp));
    model->sharedClipboard().disconnected(fp, second->id());
    EXPECT_FALSE(model->sharedClipboard().detail(fp));
    first->close();
    second->close();
}

TEST_F(ModelFixture, WithoutADesktopClipboardTheFamilyIsNotedAndDropped) {
    const auto phone = trust("Pixel 8");
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->send({{"type", "clipboard-capabilities"}, {"v", 1}, {"on", true}, {"reads", "open"}}));
    ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
    ASSERT_TRUE(next(*channel));
    EXPECT_NE(log().find("dropped clipboard-capabilities"), std::string::npos);
    EXPECT_FALSE(model->sharedClipboard().copyCode("1234"));
}

}  // namespace
}  // namespace tandril::model_test
