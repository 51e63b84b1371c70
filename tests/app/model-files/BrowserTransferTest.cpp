// A files browser's transfer is a session a downloaded update waits for: the model names it while
// it runs and its session watch hears it start and end.
#include "FilesModelFixture.h"

namespace tandril::files_model_test {
namespace {

using BrowserTransfer = FilesModelFixture;

TEST_F(BrowserTransfer, TheModelNamesARunningBrowserTransferAndHearsItStartAndEnd) {
    const auto device = trust("Pixel 8");
    start();
    const auto id = device.fingerprint();
    auto channel = linkWithFiles(device);
    ASSERT_TRUE(channel);
    Responder answers(*channel, phone);
    const auto session = openFirstBrowser(id);
    ASSERT_TRUE(session);
    EXPECT_EQ(model->updateBlocker(), std::nullopt);

    int heard = 0;
    const Connection watch = model->watchSessions([&] { ++heard; });
    session->deleteItems({session->items->front()});
    ASSERT_TRUE(session->transfer->has_value());
    EXPECT_EQ(model->updateBlocker(), std::optional<std::string>("the file transfer"));
    EXPECT_GT(heard, 0) << "the transfer's start was not heard";
    const int started = heard;
    ASSERT_TRUE(main.runUntil([&] { return !session->transfer->has_value(); }, 15));
    EXPECT_EQ(model->updateBlocker(), std::nullopt);
    EXPECT_GT(heard, started) << "the transfer's end was not heard";
}

}  // namespace
}  // namespace tandril::files_model_test
