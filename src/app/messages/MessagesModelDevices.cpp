#include <algorithm>

#include "app/messages/MessagesModel.h"
#include "app/messages/MessagesWire.h"

// Devices, their connections and thread lists.
namespace tandril {

bool MessagesModel::canSend(const std::string& device) const {
    const auto it = devices->find(device);
    return it != devices->end() && it->second.capabilities && it->second.capabilities->send && it->second.capabilities->sms;
}

std::string MessagesModel::deviceName(const std::string& device) const {
    const auto it = devices->find(device);
    return it == devices->end() ? std::string("your phone") : it->second.name;
}

void MessagesModel::registerDevice(const std::string& id, const std::string& name) {
    writingDevices_ = true;
    devices.modify([&](std::map<std::string, Device>& map) {
        auto it = map.find(id);
        if (it == map.end()) {
            Device device;
            device.id = id;
            device.name = name;
            map.emplace(id, std::move(device));
        } else {
            it->second.name = name;
        }
    });
    writingDevices_ = false;
}

void MessagesModel::connect(const std::string& id, const std::string& name, const Uuid& channel, SendFunction send) {
    clear(id);
    registerDevice(id, name);
    updateDevice(id, [](Device& device) { device.connected = true; });
    links_[id] = DeviceLink{channel, send, std::nullopt};
    if (!selectedDevice.get()) selectedDevice = std::optional<std::string>(id);
    if (send) send(MessagesWire::hello(Uuid::random()));
}

void MessagesModel::disconnect(const std::string& id, const Uuid& channel) {
    const auto it = links_.find(id);
    if (it != links_.end() && it->second.channel == channel) clear(id);
}

void MessagesModel::permissionsChanged(const std::string& id) {
    const auto device = devices->find(id);
    const auto sender = links_.find(id);
    if (device == devices->end() || !device->second.connected || sender == links_.end()) return;
    const SendFunction send = sender->second.send;
    if (send) send(MessagesWire::hello(Uuid::random()));
}

void MessagesModel::select(const std::string& id) {
    if (selectedDevice.get() == std::optional<std::string>(id)) return;
    selectedDevice = std::optional<std::string>(id);
    conversation = std::optional<Conversation>();
    draftAddress = std::optional<std::string>();
    refreshSelected();
}

void MessagesModel::setVisible(bool visible) {
    visible_ = visible;
    if (!visible) return;
    regreetIfReadOff();
    refreshSelected();
}

void MessagesModel::regreetIfReadOff() {
    const Device* device = currentDevice();
    if (device && device->connected && device->capabilities && !device->capabilities->read) {
        const std::string id = device->id;
        permissionsChanged(id);
    }
}

void MessagesModel::refreshSelected(bool askFeatures) {
    if (askFeatures) {
        const Device* device = currentDevice();
        if (visible_ && device && device->connected && device->capabilities && features->count(device->id) == 0) {
            if (const auto sender = links_.find(device->id); sender != links_.end()) {
                const SendFunction send = sender->second.send;
                if (send) send(MessagesWire::hello(Uuid::random()));
            }
        }
    }
    const Device* device = currentDevice();
    if (!visible_ || !device || !device->connected || !device->capabilities || !device->capabilities->read ||
        device->threadsLoad.kind == Load::Kind::loading)
        return;
    const std::string id = device->id;
    listThreads(id, false);
    if (conversation.get() && conversation.get()->deviceID == id && conversation.get()->load.kind == Load::Kind::loaded)
        listThread(id, conversation.get()->threadId, false);
}

void MessagesModel::listThreads(const std::string& id, bool more) {
    const auto it = devices->find(id);
    if (it == devices->end() || !it->second.capabilities || !it->second.capabilities->read) return;
    const Load before = it->second.threadsLoad;
    std::optional<MessagesCursor> cursor;
    if (more) {
        if (!it->second.threadsNext) return;
        cursor = it->second.threadsNext;
    }
    const auto requestId = Uuid::random();
    const auto message = MessagesWire::listThreads(requestId, threadsPage, cursor);
    if (!message) return;
    if (!issue(requestId, Request{Request::Kind::threads, id, 0, more}, *message, id, listTimeout)) return;
    if (!more && before.kind != Load::Kind::loaded)
        updateDevice(id, [](Device& device) { device.threadsLoad = Load::loading(); });
}

void MessagesModel::listThread(const std::string& device, std::int64_t threadId, bool more) {
    std::optional<MessagesCursor> cursor;
    if (more && conversation.get()) cursor = conversation.get()->next;
    const auto requestId = Uuid::random();
    const bool parts = features->count(device) > 0;
    const auto message = MessagesWire::listThread(requestId, threadId, messagesPage, cursor, parts);
    if (message && issue(requestId, Request{Request::Kind::thread, device, threadId, more}, *message, device, listTimeout)) {
        if (more && conversation.get())
            conversation.modify([](std::optional<Conversation>& c) { c->loadingEarlier = true; });
        return;
    }
    if (!more && conversation.get())
        conversation.modify([](std::optional<Conversation>& c) { c->load = Load::failed("Android isn’t connected."); });
}

void MessagesModel::clear(const std::string& id) {
    links_.erase(id);
    for (auto it = requests_.begin(); it != requests_.end();) {
        if (it->second.device == id) {
            if (auto d = deadlines_.find(it->first); d != deadlines_.end()) {
                retire(std::move(d->second));
                deadlines_.erase(d);
            }
            // Nobody will answer a dropped request: its completion goes with it.
            replyResults_.erase(it->first);
            it = requests_.erase(it);
        } else {
            ++it;
        }
    }
    const bool known = devices->find(id) != devices->end();
    if (known) {
        updateDevice(id, [](Device& device) {
            device.connected = false;
            device.capabilities.reset();
        });
    }
    if (features->count(id) > 0) features.modify([&](std::map<std::string, MessagesFeatures>& map) { map.erase(id); });
    // A call of a phone that is gone can no longer change: it is not shown as if it went on.
    if (calls->count(id) > 0) calls.modify([&](std::map<std::string, PhoneCall>& map) { map.erase(id); });
    if (callPhotos->count(id) > 0) callPhotos.modify([&](std::map<std::string, Bytes>& map) { map.erase(id); });
    clearAttachments(id);
    if (known) {
        updateDevice(id, [](Device& device) {
            device.threads.clear();
            device.threadsNext.reset();
            device.threadsLoad = Load::idle();
        });
    }
    if (conversation.get() && conversation.get()->deviceID == id) conversation = std::optional<Conversation>();
    if (std::any_of(outgoing->begin(), outgoing->end(), [&](const Outgoing& o) { return o.deviceID == id; }))
        outgoing.modify([&](std::vector<Outgoing>& list) {
            std::erase_if(list, [&](const Outgoing& o) { return o.deviceID == id; });
        });
}

void MessagesModel::clearAttachments(const std::string& id) {
    std::vector<AttachmentKey> running;
    for (const auto& [key, transfer] : transfers_)
        if (key.deviceID == id) running.push_back(key);
    for (const auto& key : running) stopTransfer(key);
    std::erase_if(waiting_, [&](const AttachmentKey& key) { return key.deviceID == id; });
    std::vector<AttachmentKey> waited;
    for (const auto& [key, list] : originalWaiters_)
        if (key.deviceID == id) waited.push_back(key);
    for (const auto& key : waited) finishWaiters(key, std::nullopt);
    if (std::any_of(attachments->begin(), attachments->end(), [&](const auto& entry) { return entry.first.deviceID == id; }))
        attachments.modify([&](std::map<AttachmentKey, AttachmentState>& map) {
            std::erase_if(map, [&](const auto& entry) { return entry.first.deviceID == id; });
        });
    std::erase_if(partInfo_, [&](const auto& entry) { return entry.first.deviceID == id; });
    if (attachmentCache) attachmentCache->clear(id);
    // The places its transfers held go to another phone's that were waiting.
    startWaiting();
    pump();
}

}  // namespace tandril
