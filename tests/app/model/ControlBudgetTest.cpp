// A phone that sends faster than the model reads: what it sent waits on its own connection, not
// on the main queue, and settings that its messages touch are written once per change.
#include <atomic>
#include <chrono>
#include <future>

#include "app/beacon/MacBackBook.h"
#include "app/model/ModelFixture.h"

namespace tandril::model_test {
namespace {

// The main queue, counting the work handed to it that has not run yet.
class CountingQueue final : public Queue {
public:
    explicit CountingQueue(MainQueue& inner) : inner_(inner) {}
    const std::string& label() const override { return inner_.label(); }
    Clock& clock() const override { return inner_.clock(); }
    void async(std::function<void()> work) override {
        const int now = ++pending_;
        int seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        inner_.async([this, work = std::move(work)] {
            work();
            --pending_;
        });
    }
    Deadline after(Seconds delay, std::function<void()> work, Seconds leeway) override {
        return inner_.after(delay, std::move(work), leeway);
    }
    Deadline every(Seconds interval, std::function<void()> work, Seconds leeway) override {
        return inner_.every(interval, std::move(work), leeway);
    }
    bool isCurrent() const override { return inner_.isCurrent(); }

    int peak() const { return peak_.load(); }
    void resetPeak() { peak_ = pending_.load(); }

private:
    MainQueue& inner_;
    std::atomic<int> pending_{0};
    std::atomic<int> peak_{0};
};

// Counts the writes of each key.
class CountingStore final : public DefaultsStore {
public:
    nlohmann::json load(const std::string& domain) override { return inner_.load(domain); }
    using DefaultsStore::write;
    SaveResult write(const std::string& domain, const DefaultsEdit& edit) override {
        {
            std::lock_guard lock(mutex_);
            ++writes_[edit.keys];
        }
        return inner_.write(domain, edit);
    }
    // The writes asked of one key alone, whether or not they changed it.
    int writes(const std::string& key) {
        std::lock_guard lock(mutex_);
        return writes_["\"" + key + "\""];
    }

private:
    FileDefaultsStore inner_;
    std::mutex mutex_;
    std::map<std::string, int> writes_;
};

struct ControlBudget : ModelFixture {
    CountingQueue counted{main};
    std::shared_ptr<CountingStore> writes = std::make_shared<CountingStore>();

    ControlBudget() { defaults = std::make_shared<UserDefaults>("app.tandril.pellion", writes); }
    ~ControlBudget() override { stopModel(); }

    void start() {
        model = BridgeModel::create({counted, runtime, defaults, std::make_shared<notify::MemoryNotificationCenter>(),
                                     std::make_shared<notify::UnavailableFocusStatus>(), [this] { return store(); },
                                     0, false, {}});
        model->startUp();
        main.drain();
    }
};

TEST_F(ControlBudget, AFloodWaitsOnItsConnectionAndLosesNothing) {
    const auto phone = trust("Pixel 8");
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    main.drain();
    counted.resetPeak();

    // More than the socket buffers and the budget together hold.
    constexpr int flood = 400;
    const std::string filler(60'000, 'x');
    auto sending = std::async(std::launch::async, [&] {
        for (int i = 0; i < flood; ++i)
            if (!channel->send({{"type", "flood-test"}, {"filler", filler}})) return false;
        return channel->send({{"type", "mode-resume-capabilities"}});
    });
    // While the main queue is not run the phone cannot finish: its connection stops being read
    // (the phone gives up on a write blocked for 5 s, so the wait stays under that).
    EXPECT_NE(sending.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    ASSERT_TRUE(main.runUntil([&] { return sending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60));
    ASSERT_TRUE(sending.get());

    // Nothing was dropped: the last message is answered on the same channel.
    const auto answer = next(*channel, 15);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["type"], "mode-resume-capabilities");
    EXPECT_EQ(model->controlChannels().state().current.count(phone.fingerprint()), 1u);
    EXPECT_LE(counted.peak(), ControlChannel::maximumQueuedMessages + 8);
}

TEST_F(ControlBudget, RepeatedRegistrationsWriteTheSettingOnce) {
    const auto phone = trust("Pixel 8");
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(channel->send({{"type", "mac-back-listen"}, {"port", 40'000}}));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(next(*channel, 15)) << i;
    EXPECT_EQ(writes->writes(MacBackBook::defaultsKey), 1);

    ASSERT_TRUE(channel->send({{"type", "mac-back-listen"}, {"port", 40'001}}));
    ASSERT_TRUE(next(*channel, 15));
    EXPECT_EQ(writes->writes(MacBackBook::defaultsKey), 2);
}

}  // namespace
}  // namespace tandril::model_test
