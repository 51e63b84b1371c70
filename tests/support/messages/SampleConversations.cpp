#include "support/messages/SampleConversations.h"

#include <map>
#include <string>

namespace tandril::test {

std::vector<SmsThreadSummary> sampleConversations(int count) {
    std::vector<SmsThreadSummary> threads;
    threads.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const std::string number = "+1555" + std::to_string(1000000 + i);
        threads.push_back(SmsThreadSummary{i + 1, {number}, "Message number " + std::to_string(i),
                                           1'700'000'000'000 - std::int64_t(i) * 60'000, i % 5,
                                           {i % 2 ? "Contact " + std::to_string(i) : ""}, {}});
    }
    return threads;
}

void showConversations(MessagesModel& model, const std::vector<SmsThreadSummary>& threads) {
    MessagesModel::Device device;
    device.id = "bench";
    device.name = "Pixel 7";
    device.connected = true;
    device.capabilities = MessagesCapabilities{true, true, true, true, 100, 200, 2000};
    device.threadsLoad = MessagesModel::Load::loaded();
    device.threads = threads;
    model.devices = std::map<std::string, MessagesModel::Device>{{device.id, device}};
    model.selectedDevice = std::optional<std::string>(device.id);
}

}  // namespace tandril::test
