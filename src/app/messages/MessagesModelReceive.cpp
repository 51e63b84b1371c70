#include <algorithm>
#include <map>

#include "app/messages/MessagesModel.h"
#include "app/messages/MessagesText.h"
#include "app/messages/MessagesWire.h"
#include "platform/log/Log.h"

// Everything the phone sends, applied to the model.
namespace tandril {

namespace {

template <class T>
constexpr bool answersOnAnyChannel = std::is_same_v<T, MessagesInbound::Incoming> || std::is_same_v<T, MessagesInbound::Call> ||
                                     std::is_same_v<T, MessagesInbound::CallPhoto> ||
                                     std::is_same_v<T, MessagesInbound::CallMissed>;

}  // namespace

void MessagesModel::receive(ByteView payload, const std::string& device, const Uuid& channel) {
    retired_.clear();
    const auto sender = links_.find(device);
    if (sender == links_.end()) return;
    const Uuid current = sender->second.channel;
    auto decoded = MessagesWire::decode(payload);
    if (!decoded) return;
    std::visit(
        [&](const auto& message) {
            using T = std::decay_t<decltype(message)>;
            if (!answersOnAnyChannel<T> && current != channel) return;
            if constexpr (std::is_same_v<T, MessagesInbound::Capabilities>) {
                onCapabilities(device, message.capabilities);
            } else if constexpr (std::is_same_v<T, MessagesInbound::Threads>) {
                onThreads(device, message);
            } else if constexpr (std::is_same_v<T, MessagesInbound::Thread>) {
                onThread(device, message);
            } else if constexpr (std::is_same_v<T, MessagesInbound::Sent>) {
                onSent(device, message);
            } else if constexpr (std::is_same_v<T, MessagesInbound::Incoming>) {
                onIncomingText(device, message.message);
            } else if constexpr (std::is_same_v<T, MessagesInbound::Error>) {
                const auto waiting = requests_.find(message.requestId);
                if (waiting == requests_.end() || waiting->second.device != device) return;
                if (auto request = finish(message.requestId)) fail(*request, message.requestId, message.reason);
            } else if constexpr (std::is_same_v<T, MessagesInbound::Call>) {
                onCallState(device, message);
            } else if constexpr (std::is_same_v<T, MessagesInbound::CallPhoto>) {
                onCallPhoto(device, message);
            } else if constexpr (std::is_same_v<T, MessagesInbound::CallMissed>) {
                if (onMissedCall) onMissedCall(device, message.address, message.name);
            } else if constexpr (std::is_same_v<T, MessagesInbound::CallResult>) {
                onCallResult(device, message);
            } else if constexpr (std::is_same_v<T, MessagesInbound::Marked>) {
                // Mark-read is not tracked.
            } else if constexpr (std::is_same_v<T, MessagesInbound::Features>) {
                onFeatures(device, message.features);
            } else if constexpr (std::is_same_v<T, MessagesInbound::PartData>) {
                receivePiece(message.requestId, message.chunk);
            } else if constexpr (std::is_same_v<T, MessagesInbound::PartError>) {
                receivePartError(message.requestId, message.reason);
            }
        },
        decoded->value);
}

void MessagesModel::onCapabilities(const std::string& device, const MessagesCapabilities& capabilities) {
    const auto it = devices->find(device);
    const std::optional<MessagesCapabilities> previous =
        it == devices->end() ? std::nullopt : it->second.capabilities;
    updateDevice(device, [&](Device& d) {
        d.capabilities = capabilities;
        if (!previous || previous->read != capabilities.read) d.threadsLoad = Load::idle();
    });
    // A phone without part features answers every greeting with its capabilities alone: greeting
    // it again here would never end.
    if (selectedDevice.get() == std::optional<std::string>(device)) refreshSelected(false);
}

void MessagesModel::onThreads(const std::string& device, const MessagesInbound::Threads& page) {
    const auto request = requests_.find(page.requestId);
    if (request == requests_.end() || request->second.kind != Request::Kind::threads || request->second.device != device)
        return;
    const bool append = request->second.append;
    if (page.refused > 0) {
        // The phone answered with a page this app refuses: it ends now, and says so, not as a page
        // the phone never sent.
        Logger("dev.tandril.app", "messages")
            .notice("refused a page of conversations from " + logEscaped(device) + ": " + std::to_string(page.refused) +
                    " over the wire's limits");
        if (auto refused = finish(page.requestId)) fail(*refused, page.requestId, std::string(refusedPageReason));
        return;
    }
    finish(page.requestId);
    const auto known = devices->find(device);
    if (known == devices->end()) return;
    // A page costs what it holds, however long the list already is: ids are looked up in the
    // index, and the list a first page replaces is freed off this queue.
    // A first page replaces the list: the old index is dropped unread, never rebuilt first.
    ThreadIndex& index = append ? threadIndex(known->second) : threadIndexes_[device];
    std::shared_ptr<std::vector<SmsThreadSummary>> replaced;
    updateDevice(device, [&](Device& d) {
        if (append) {
            for (const auto& t : page.threads) {
                if (index.position.count(t.id) > 0) continue;
                index.add(t, d.threads.size());
                d.threads.push_back(t);
            }
        } else {
            replaced = std::make_shared<std::vector<SmsThreadSummary>>(std::exchange(d.threads, page.threads));
            auto fresh = ThreadIndex{};
            for (std::size_t i = 0; i < d.threads.size(); ++i) fresh.add(d.threads[i], i);
            auto old = std::exchange(index, std::move(fresh));
            if (!old.position.empty()) discard(std::make_shared<ThreadIndex>(std::move(old)));
        }
        index.data = d.threads.data();
        index.size = d.threads.size();
        d.threadsNext = page.next;
        d.threadsLoad = Load::loaded();
    });
    if (replaced) discard(std::move(replaced));
    adoptNewConversation(device);
    if (selectedDevice.get() == std::optional<std::string>(device)) openPendingConversation();
}

void MessagesModel::onThread(const std::string& device, const MessagesInbound::Thread& page) {
    const auto request = requests_.find(page.requestId);
    if (request == requests_.end() || request->second.kind != Request::Kind::thread || request->second.device != device ||
        request->second.threadId != page.threadId)
        return;
    const bool append = request->second.append;
    finish(page.requestId);
    if (!conversation.get() || conversation.get()->deviceID != device || conversation.get()->threadId != page.threadId) return;
    Conversation updated = *conversation.get();
    const bool wasLoaded = updated.load.kind == Load::Kind::loaded;
    std::map<std::int64_t, SmsMessage> byId;
    if (append || wasLoaded)
        for (auto& m : updated.messages) byId.insert_or_assign(m.id, std::move(m));
    for (const auto& m : page.messages) byId.insert_or_assign(m.id, m);
    updated.messages.clear();
    updated.messages.reserve(byId.size());
    for (auto& [id, m] : byId) updated.messages.push_back(std::move(m));
    std::stable_sort(updated.messages.begin(), updated.messages.end(), [](const SmsMessage& a, const SmsMessage& b) {
        return a.date != b.date ? a.date < b.date : a.id < b.id;
    });
    if (append || !wasLoaded || !updated.next) updated.next = page.next;
    updated.load = Load::loaded();
    updated.loadingEarlier = false;
    conversation = std::optional<Conversation>(std::move(updated));
}

void MessagesModel::onSent(const std::string& device, const MessagesInbound::Sent& outcome) {
    const auto request = requests_.find(outcome.requestId);
    if (request == requests_.end() || request->second.kind != Request::Kind::send || request->second.device != device) return;
    finish(outcome.requestId);
    if (auto it = replyResults_.find(outcome.requestId); it != replyResults_.end()) {
        auto completion = std::move(it->second);
        replyResults_.erase(it);
        if (completion) completion(outcome.failure);
    }
    const auto entry = std::find_if(outgoing->begin(), outgoing->end(), [&](const Outgoing& o) { return o.id == outcome.requestId; });
    if (entry == outgoing->end()) return;
    const auto index = static_cast<std::size_t>(entry - outgoing->begin());
    if (outcome.failure) {
        outgoing.modify([&](std::vector<Outgoing>& list) { list[index].delivery = Delivery::failedWith(*outcome.failure); });
        return;
    }
    const Outgoing done = *entry;
    outgoing.modify([&](std::vector<Outgoing>& list) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(index)); });
    if (const auto link = links_.find(device); done.address && link != links_.end()) link->second.pendingAdoption = *done.address;
    listThreads(device, false);
    if (done.threadId && conversation.get() && conversation.get()->deviceID == device && conversation.get()->threadId == *done.threadId)
        listThread(device, *done.threadId, false);
}

void MessagesModel::onIncomingText(const std::string& device, const SmsIncoming& message) {
    if (onIncoming) {
        const auto name = contactName(device, message.address);
        onIncoming(device, message, name);
    }
    listThreads(device, false);
    if (conversation.get() && conversation.get()->deviceID == device) listThread(device, conversation.get()->threadId, false);
}

void MessagesModel::onFeatures(const std::string& device, const MessagesFeatures& value) {
    const bool first = features->count(device) == 0;
    features.modify([&](std::map<std::string, MessagesFeatures>& map) { map[device] = value; });
    if (first && conversation.get() && conversation.get()->deviceID == device && conversation.get()->load.kind == Load::Kind::loaded)
        listThread(device, conversation.get()->threadId, false);
}

void MessagesModel::adoptNewConversation(const std::string& device) {
    const auto link = links_.find(device);
    if (link == links_.end() || !link->second.pendingAdoption) return;
    const std::string address = *std::exchange(link->second.pendingAdoption, std::nullopt);
    if (selectedDevice.get() != std::optional<std::string>(device) || !draftAddress.get()) return;
    const std::string wanted = messagestext::lastCharacters(digits(address), 8);
    // A number without digits would match every thread, so nothing is adopted for it.
    if (wanted.empty()) return;
    const auto it = devices->find(device);
    if (it == devices->end()) return;
    for (const auto& thread : it->second.threads) {
        if (thread.addresses.size() == 1 && messagestext::endsWith(digits(thread.addresses[0]), wanted)) {
            open(thread.id);
            return;
        }
    }
}

// Calls.

void MessagesModel::answerCall(const std::string& device, bool answer) {
    const auto sender = links_.find(device);
    if (sender == links_.end()) return;
    const SendFunction send = sender->second.send;
    if (send) send(MessagesWire::callAction(Uuid::random(), answer));
}

bool MessagesModel::dial(const std::string& address, const std::string& device) {
    const auto message = MessagesWire::dial(Uuid::random(), address);
    if (!message) return false;
    const auto sender = links_.find(device);
    if (sender == links_.end()) return false;
    callStatus = std::optional<std::string>("Calling on " + deviceName(device) + "\u2026");
    const SendFunction send = sender->second.send;
    if (send) send(*message);
    return true;
}

bool MessagesModel::dial(const std::string& address) {
    if (!selectedDevice.get()) return false;
    // Without a connected channel nothing could be dialled: report it rather than show a call.
    return dial(address, *selectedDevice.get());
}

void MessagesModel::onCallState(const std::string& device, const MessagesInbound::Call& call) {
    if (call.state == "ended") {
        if (calls->count(device) > 0) calls.modify([&](std::map<std::string, PhoneCall>& map) { map.erase(device); });
    } else {
        calls.modify([&](std::map<std::string, PhoneCall>& map) { map[device] = PhoneCall{call.state, call.address, call.name}; });
    }
    if (call.state != "ringing" && callPhotos->count(device) > 0)
        callPhotos.modify([&](std::map<std::string, Bytes>& map) { map.erase(device); });
    if (onCall) onCall(device, call.state, call.address, call.name);
}

void MessagesModel::onCallPhoto(const std::string& device, const MessagesInbound::CallPhoto& photo) {
    const auto it = calls->find(device);
    if (it == calls->end()) return;
    const PhoneCall call = it->second;
    if (call.state != "ringing" || !call.address || !textEqual(*call.address, photo.address)) return;
    callPhotos.modify([&](std::map<std::string, Bytes>& map) { map[device] = photo.jpeg; });
    if (onCall) onCall(device, call.state, call.address, call.name);
}

void MessagesModel::onCallResult(const std::string& device, const MessagesInbound::CallResult& result) {
    callResult = std::optional<std::string>(result.status);
    if (requests_.count(result.requestId) > 0) {
        requests_.erase(result.requestId);
        if (auto d = deadlines_.find(result.requestId); d != deadlines_.end()) {
            retire(std::move(d->second));
            deadlines_.erase(d);
        }
    }
    if (result.status == "dialing") {
        callStatus = std::optional<std::string>("Calling on " + deviceName(device) + " \u00B7 talk on your phone");
    } else if (result.status == "done") {
        callStatus = std::optional<std::string>();
    } else {
        callStatus = std::optional<std::string>("The phone couldn\u2019t do that (" + result.status + ").");
    }
}

}  // namespace tandril
