#include <algorithm>

#include "app/messages/MessagesModel.h"
#include "app/messages/MessagesText.h"
#include "app/messages/MessagesWire.h"

// Opening conversations and the outgoing queue.
namespace tandril {

namespace {

bool horizontalSpace(char32_t c) { return c == U'\t' || messagestext::isSpaceSeparator(c); }
bool anySpace(char32_t c) {
    return horizontalSpace(c) || c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

template <class P>
std::string trimmed(std::string_view text, P drop) {
    const std::u32string s = messagestext::scalars(text);
    std::size_t begin = 0, end = s.size();
    while (begin < end && drop(s[begin])) ++begin;
    while (end > begin && drop(s[end - 1])) --end;
    return messagestext::utf8(std::u32string_view(s).substr(begin, end - begin));
}

const std::string photoLabel = "\U0001F4F7 Photo";

}  // namespace

void MessagesModel::openConversation(const std::string& title, const std::optional<std::string>& newTo) {
    pendingOpenTitle_ = trimmed(title, anySpace);
    pendingNewAddress_ = newTo;
    openPendingConversation();
}

void MessagesModel::openPendingConversation() {
    if (!pendingOpenTitle_ || pendingOpenTitle_->empty()) return;
    const Device* device = currentDevice();
    if (!device || device->threadsLoad.kind != Load::Kind::loaded) return;
    const std::string title = *pendingOpenTitle_;
    pendingOpenTitle_.reset();
    const std::optional<std::string> address = std::exchange(pendingNewAddress_, std::nullopt);
    const std::string titleDigits = digits(title);
    const std::size_t titleDigitCount = messagestext::scalars(titleDigits).size();
    const std::string wanted = messagestext::lastCharacters(titleDigits, 10);
    for (const auto& thread : device->threads) {
        const auto same = [&](const std::string& s) { return textEqual(s, title); };
        bool match = std::any_of(thread.names.begin(), thread.names.end(), same) ||
                     std::any_of(thread.addresses.begin(), thread.addresses.end(), same);
        if (!match && titleDigitCount > 6) {
            for (const auto& a : thread.addresses)
                if (messagestext::endsWith(digits(a), wanted)) match = true;
        }
        if (match) {
            open(thread.id);
            return;
        }
    }
    if (address) {
        conversation = std::optional<Conversation>();
        draftAddress = address;
    }
}

void MessagesModel::open(std::int64_t threadId) {
    if (!selectedDevice.get()) return;
    const std::string device = *selectedDevice.get();
    draftAddress = std::optional<std::string>();
    if (conversation.get() && conversation.get()->deviceID == device && conversation.get()->threadId == threadId) return;
    Conversation fresh;
    fresh.deviceID = device;
    fresh.threadId = threadId;
    fresh.load = Load::loading();
    conversation = std::optional<Conversation>(std::move(fresh));
    const auto it = devices->find(device);
    if (it != devices->end()) {
        const auto& threads = it->second.threads;
        const ThreadIndex& listed = threadIndex(it->second);
        const auto at = listed.position.find(threadId);
        if (at != listed.position.end() && threads[at->second].unread()) {
            const auto index = at->second;
            updateDevice(device, [&](Device& d) { d.threads[index].unreadCount = 0; });
            const auto message = MessagesWire::markRead(Uuid::random(), threadId);
            if (const auto sender = links_.find(device); message && sender != links_.end()) {
                const SendFunction send = sender->second.send;
                if (send) send(*message);
            }
        }
    }
    listThread(device, threadId, false);
}

void MessagesModel::loadEarlier() {
    const auto& c = conversation.get();
    if (!c || !c->next || c->loadingEarlier) return;
    listThread(c->deviceID, c->threadId, true);
}

void MessagesModel::reloadConversation() {
    if (!conversation.get() || conversation.get()->load.kind != Load::Kind::failed) return;
    conversation.modify([](std::optional<Conversation>& c) { c->load = Load::loading(); });
    listThread(conversation.get()->deviceID, conversation.get()->threadId, false);
}

void MessagesModel::startNewMessage() {
    conversation = std::optional<Conversation>();
    draftAddress = std::optional<std::string>(std::string());
}

std::optional<std::string> MessagesModel::contactName(const std::string& device, const std::string& address) const {
    const std::string key = messagestext::lastCharacters(digits(address), 10);
    if (key.empty()) return std::nullopt;
    const auto it = devices->find(device);
    if (it == devices->end()) return std::nullopt;
    // Runs for every incoming text: the index answers without walking the list.
    const ThreadIndex& index = threadIndex(it->second);
    const auto found = index.names.find(key);
    if (found == index.names.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> MessagesModel::draftRecipient() const {
    if (!draftAddress.get()) return std::nullopt;
    return trimmed(*draftAddress.get(), horizontalSpace);
}

bool MessagesModel::send(const std::string& text) {
    if (!selectedDevice.get()) return false;
    const std::string device = *selectedDevice.get();
    if (!canSend(device) || !MessagesWire::textValid(text)) return false;
    const auto address = draftRecipient();
    std::optional<std::int64_t> thread;
    if (!address && conversation.get()) thread = conversation.get()->threadId;
    if (!address && !thread) return false;
    const auto id = Uuid::random();
    const auto message = MessagesWire::send(id, address, thread, text);
    if (!message) return false;
    if (!issue(id, Request{Request::Kind::send, device, 0, false}, *message, device, sendTimeout)) return false;
    outgoing.modify([&](std::vector<Outgoing>& list) {
        list.push_back({id, device, thread, address, text, std::chrono::system_clock::now(), Delivery::sending(), false});
    });
    return true;
}

bool MessagesModel::sendImage(ByteView picture, const std::string& mime, const std::string& text) {
    if (!selectedDevice.get()) return false;
    const std::string device = *selectedDevice.get();
    if (!canSend(device) || links_.find(device) == links_.end()) return false;
    const auto address = draftRecipient();
    std::optional<std::int64_t> thread;
    if (!address && conversation.get()) thread = conversation.get()->threadId;
    const auto id = Uuid::random();
    const auto chunks = MessagesWire::imageChunks(id, picture);
    if (!chunks || static_cast<std::int64_t>(chunks->size()) > maximumPictureChunks) return false;
    const auto header = MessagesWire::sendImage(id, address, thread, text, mime);
    if (!header) return false;
    const SendFunction sendChunk = links_.at(device).send;
    for (const auto& chunk : *chunks)
        if (sendChunk) sendChunk(chunk);
    if (!issue(id, Request{Request::Kind::send, device, 0, false}, *header, device, sendTimeout)) return false;
    const std::string label = text.empty() ? photoLabel : photoLabel + "\n" + text;
    outgoing.modify([&](std::vector<Outgoing>& list) {
        list.push_back({id, device, thread, address, label, std::chrono::system_clock::now(), Delivery::sending(), true});
    });
    return true;
}

bool MessagesModel::reply(const std::string& device, const std::string& address, const std::string& text,
                          std::function<void(const std::optional<std::string>&)> result) {
    if (!canSend(device) || !MessagesWire::textValid(text)) return false;
    const auto id = Uuid::random();
    const auto message = MessagesWire::send(id, address, std::nullopt, text);
    if (!message) return false;
    if (!issue(id, Request{Request::Kind::send, device, 0, false}, *message, device, sendTimeout)) return false;
    if (result) replyResults_[id] = std::move(result);
    outgoing.modify([&](std::vector<Outgoing>& list) {
        list.push_back({id, device, std::nullopt, address, text, std::chrono::system_clock::now(), Delivery::sending(), false});
    });
    return true;
}

void MessagesModel::dismiss(const Uuid& id) {
    if (std::none_of(outgoing->begin(), outgoing->end(), [&](const Outgoing& o) { return o.id == id; })) return;
    outgoing.modify([&](std::vector<Outgoing>& list) { std::erase_if(list, [&](const Outgoing& o) { return o.id == id; }); });
}

bool MessagesModel::retry(const Uuid& id) {
    const auto it = std::find_if(outgoing->begin(), outgoing->end(), [&](const Outgoing& o) { return o.id == id; });
    if (it == outgoing->end() || !it->delivery.failed || it->isPicture) return false;
    const Outgoing old = *it;
    if (!canSend(old.deviceID) || !MessagesWire::textValid(old.text)) return false;
    const auto newId = Uuid::random();
    const auto message = MessagesWire::send(newId, old.address, old.threadId, old.text);
    if (!message) return false;
    if (!issue(newId, Request{Request::Kind::send, old.deviceID, 0, false}, *message, old.deviceID, sendTimeout)) return false;
    outgoing.modify([&](std::vector<Outgoing>& list) {
        std::erase_if(list, [&](const Outgoing& o) { return o.id == id; });
        list.push_back({newId, old.deviceID, old.threadId, old.address, old.text, std::chrono::system_clock::now(),
                        Delivery::sending(), false});
    });
    return true;
}

}  // namespace tandril
