#include "app/messages/MessagesModel.h"

#include <algorithm>

#include "app/messages/MessagesText.h"
#include "platform/dispatch/SerialQueue.h"

// The per-device index of the thread lists, and where the lists the model lets go of are freed.
namespace tandril {

namespace {

// The last ten numeric characters of an address; plain ASCII numbers skip the copies.
std::string numberKey(const std::string& address) {
    if (std::all_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        char tail[10];
        std::size_t count = 0;
        for (auto c = address.rbegin(); c != address.rend() && count < 10; ++c)
            if (*c >= '0' && *c <= '9') tail[9 - count++] = *c;
        return std::string(tail + 10 - count, count);
    }
    return messagestext::lastCharacters(MessagesModel::digits(address), 10);
}

}  // namespace

void MessagesModel::watchDevices() {
    // Only the model's own changes keep an index up to date; any other assignment drops them all.
    devicesWatch_ = devices.observe([this](const std::map<std::string, Device>&) {
        if (!writingDevices_ && !threadIndexes_.empty())
            discard(std::make_shared<std::map<std::string, ThreadIndex>>(std::exchange(threadIndexes_, {})));
    });
}

void MessagesModel::ThreadIndex::add(const SmsThreadSummary& thread, std::size_t at) {
    position.emplace(thread.id, at);
    // The first thread of the list that names a number gives its name.
    for (std::size_t i = 0; i < thread.addresses.size() && i < thread.names.size(); ++i) {
        if (thread.names[i].empty()) continue;
        std::string key = numberKey(thread.addresses[i]);
        if (!key.empty()) names.emplace(std::move(key), thread.names[i]);
    }
}

MessagesModel::ThreadIndex& MessagesModel::threadIndex(const Device& device) const {
    ThreadIndex& index = threadIndexes_[device.id];
    if (index.data != device.threads.data() || index.size != device.threads.size()) {
        if (!index.position.empty()) discard(std::make_shared<ThreadIndex>(std::exchange(index, {})));
        index.position.reserve(device.threads.size());
        for (std::size_t i = 0; i < device.threads.size(); ++i) index.add(device.threads[i], i);
        index.data = device.threads.data();
        index.size = device.threads.size();
    }
    return index;
}

void MessagesModel::discard(std::shared_ptr<void> garbage) {
    static SerialQueue reaper("app.tandril.messages.reaper");
    reaper.async([garbage = std::move(garbage)]() mutable { garbage.reset(); });
}

}  // namespace tandril
