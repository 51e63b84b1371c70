#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/files/ManagedThumbnailStore.h"
#include "platform/common/Bytes.h"
#include "platform/dispatch/MainQueue.h"

namespace tandril {
namespace managed_thumbnail_store_test {

using nlohmann::json;
using Key = ManagedThumbnailStore::Key;

std::string encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return toBase64(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size())));
}

std::string jpeg(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return encoded(image, "JPEG");
}

json answer(const std::string& id, const std::string& data, json width = 8, json height = 8) {
    return json{{"type", "file-manager-response"}, {"id", id}, {"state", "ok"}, {"mime", "image/jpeg"},
                {"width", width}, {"height", height}, {"data", data}};
}

class ManagedThumbnailStoreTest : public ::testing::Test {
protected:
    ManualClock clock;
    MainQueue main{clock};
    std::shared_ptr<ManagedThumbnailStore> store = ManagedThumbnailStore::create(main);
    std::vector<json> sent;

    Key key(const std::string& name) {
        ManagedFileItem item;
        item.id = Uuid::random().lower();
        item.name = name;
        return Key{store->generation(), item};
    }
    ManagedThumbnailStore::Send sender() {
        return [this](const json& m) { sent.push_back(m); };
    }
    // Loads and records the result when it comes.
    std::shared_ptr<std::optional<std::optional<QImage>>> load(const Key& k) {
        auto result = std::make_shared<std::optional<std::optional<QImage>>>();
        store->load(k, sender(), [result](std::optional<QImage> image) { *result = std::move(image); });
        return result;
    }
    bool wait(const std::function<bool()>& done) { return main.runUntil(done, 20); }
};

TEST(ManagedThumbnailPayload, RepliesAreReadMemberByMember) {
    const std::string data = jpeg(8, 8);
    EXPECT_TRUE(ManagedThumbnailPayload::fromReply(answer("i", data, 256, 256)));
    EXPECT_TRUE(ManagedThumbnailPayload::fromReply(answer("i", data, 12.0, 1)));
    EXPECT_TRUE(ManagedThumbnailPayload::fromReply(answer("i", std::string(43'692, 'A')))) << "data at its limit";
    for (const json& bad : {answer("i", data, 257), answer("i", data, 0), answer("i", data, 12.5), answer("i", data, true),
                            answer("i", data, "8"), answer("i", std::string(43'693, 'A')), answer("i", "")}) {
        EXPECT_FALSE(ManagedThumbnailPayload::fromReply(bad)) << bad.dump().substr(0, 120);
    }
    json png = answer("i", data);
    png["mime"] = "image/png";
    EXPECT_FALSE(ManagedThumbnailPayload::fromReply(png));
    json refused = answer("i", data);
    refused["state"] = "unsupported";
    EXPECT_FALSE(ManagedThumbnailPayload::fromReply(refused));
    // Decoding checks the bytes themselves: the real format and the announced size.
    EXPECT_TRUE((ManagedThumbnailPayload{jpeg(8, 8), 8, 8}.decode()));
    EXPECT_FALSE((ManagedThumbnailPayload{jpeg(8, 8), 9, 8}.decode()));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    EXPECT_FALSE((ManagedThumbnailPayload{encoded(image, "PNG"), 8, 8}.decode()));
    EXPECT_FALSE((ManagedThumbnailPayload{"not base64!", 8, 8}.decode()));
}

TEST_F(ManagedThumbnailStoreTest, OneRequestServesEveryWaiterAndIsCached) {
    const Key k = key("a.jpg");
    auto first = load(k);
    auto second = load(k);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["op"], "thumbnail");
    EXPECT_EQ(sent[0].size(), 5u);
    EXPECT_TRUE(store->isCurrentRequest(sent[0]["id"].get<std::string>()));
    EXPECT_FALSE(store->receive(answer("someone-else", jpeg(8, 8))));
    EXPECT_TRUE(store->receive(answer(sent[0]["id"], jpeg(8, 8))));
    EXPECT_TRUE(store->receive(answer(sent[0]["id"], jpeg(8, 8))));  // a second reply is swallowed
    ASSERT_TRUE(wait([&] { return first->has_value() && second->has_value(); }));
    EXPECT_TRUE(first->value());
    EXPECT_TRUE(second->value());
    auto hit = load(k);
    ASSERT_TRUE(wait([&] { return hit->has_value(); }));
    EXPECT_TRUE(hit->value());
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ManagedThumbnailStoreTest, LimitsTimeoutsAndResets) {
    // Three in flight, 96 queued, the 97th refused at once.
    std::vector<std::shared_ptr<std::optional<std::optional<QImage>>>> results;
    std::vector<Key> keys;
    for (int i = 0; i < 99; ++i) {
        keys.push_back(key(std::string("p").append(std::to_string(i)).append(".jpg")));
        results.push_back(load(keys.back()));
    }
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(store->queuedCount(), 96u);
    auto refused = load(key("late.jpg"));
    ASSERT_TRUE(wait([&] { return refused->has_value(); }));
    EXPECT_FALSE(refused->value());
    auto joined = load(keys[50]);  // an already queued key still accepts waiters
    EXPECT_EQ(store->queuedCount(), 96u);

    // A timed-out request is remembered as having no picture.
    clock.advance(12.1);
    main.drain();
    ASSERT_TRUE(wait([&] { return results[0]->has_value(); }));
    EXPECT_FALSE(results[0]->value());
    EXPECT_TRUE(store->cached(keys[0]));
    EXPECT_EQ(sent.size(), 6u);
    const std::string oldRequest = sent[3]["id"];

    // A reset answers every waiter with nothing and empties the cache; a late reply of the old
    // generation is taken, caches nothing and lets the next key go.
    store->reset(Uuid::random());
    ASSERT_TRUE(wait([&] { return joined->has_value() && results[98]->has_value(); }));
    EXPECT_FALSE(joined->value());
    EXPECT_EQ(store->cachedCount(), 0u);
    EXPECT_EQ(store->queuedCount(), 0u);
    EXPECT_FALSE(store->isCurrentRequest(oldRequest));
    EXPECT_TRUE(store->receive(answer(oldRequest, jpeg(8, 8))));
    main.drain();
    EXPECT_EQ(store->cachedCount(), 0u);
    EXPECT_EQ(store->pendingCount(), 2u);
    auto stale = load(keys[1]);  // a key of the old generation
    ASSERT_TRUE(wait([&] { return stale->has_value(); }));
    EXPECT_FALSE(stale->value());
}

TEST_F(ManagedThumbnailStoreTest, PicturesOverTheByteLimitAreDeliveredButNotCached) {
    store = ManagedThumbnailStore::create(main, 12, 100);
    const Key k = key("big.jpg");
    auto result = load(k);
    ASSERT_EQ(sent.size(), 1u);
    store->receive(answer(sent[0]["id"], jpeg(8, 8)));
    ASSERT_TRUE(wait([&] { return result->has_value(); }));
    EXPECT_TRUE(result->value());
    EXPECT_FALSE(store->cached(k));
    EXPECT_EQ(store->cacheBytes(), 0);
}

TEST_F(ManagedThumbnailStoreTest, WithdrawnWaiterGetsNothingAndItsQueuedKeyLeaves) {
    for (int i = 0; i < 3; ++i) load(key(std::string("f").append(std::to_string(i)).append(".jpg")));
    const Key k = key("q.jpg");
    auto result = std::make_shared<std::optional<std::optional<QImage>>>();
    const auto waiter = store->load(k, sender(), [result](std::optional<QImage> i) { *result = std::move(i); });
    ASSERT_TRUE(waiter);
    EXPECT_EQ(store->queuedCount(), 1u);
    store->cancel(*waiter, k);
    ASSERT_TRUE(wait([&] { return result->has_value(); }));
    EXPECT_FALSE(result->value());
    EXPECT_EQ(store->queuedCount(), 0u);
}

}  // namespace managed_thumbnail_store_test
}  // namespace tandril
