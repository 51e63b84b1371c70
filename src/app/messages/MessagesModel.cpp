#include "app/messages/MessagesModel.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "app/messages/MessagesText.h"
#include "platform/text/Collation.h"
#include "app/messages/MessagesWire.h"

namespace tandril {

MessagesModel::MessagesModel(Queue& queue) : attachmentCache(sharedAttachmentCache()), queue_(queue) { watchDevices(); }

MessagesModel::~MessagesModel() {
    // Sinks left running keep no partial files behind.
    for (auto& [key, sink] : sinks_)
        if (sink) sink->discard();
}

std::shared_ptr<AttachmentCache> MessagesModel::sharedAttachmentCache() {
    // The cache of the current temporary folder: a process whose HOME changed (a test program run
    // whole) keeps its attachments in that home's, not in the first one's.
    static std::mutex mutex;
    static std::shared_ptr<AttachmentCache> cache;
    std::lock_guard lock(mutex);
    const auto root = AttachmentCache::defaultRoot();
    if (!cache || cache->root() != root) cache = std::make_shared<AttachmentCache>(root);
    return cache;
}

MessagesModel::Date MessagesModel::date(std::int64_t milliseconds) {
    const double seconds = static_cast<double>(milliseconds) / 1000.0;
    // A phone's date far beyond the clock's range is held at the range's end, never overflowed.
    using Limits = std::numeric_limits<Date::rep>;
    const double ticks = seconds * static_cast<double>(Date::period::den) / static_cast<double>(Date::period::num);
    if (ticks >= static_cast<double>(Limits::max())) return Date::max();
    if (ticks <= static_cast<double>(Limits::min())) return Date::min();
    return Date(Date::duration(static_cast<Date::rep>(ticks)));
}

std::string MessagesModel::reasonText(std::string_view reason) {
    static const std::vector<std::pair<std::string_view, std::string_view>> table{
        {"permission-denied", "SMS permission is off on Android"},
        {"no-telephony", "This device can’t send SMS"},
        {"unknown-thread", "Conversation not found"},
        {"group-unsupported", "Group texts aren’t supported"},
        {"invalid-image", "The picture didn’t arrive intact; try again"},
        {"mms-apn", "The phone’s carrier MMS settings rejected it"},
        {"mms-config", "The phone’s carrier MMS settings rejected it"},
        {"mms-unreachable", "The carrier’s MMS service didn’t accept it — check mobile data"},
        {"mms-http", "The carrier’s MMS service didn’t accept it — check mobile data"},
        {"mms-io", "The carrier’s MMS service didn’t accept it — check mobile data"},
        {"mms-error", "The carrier’s MMS service didn’t accept it — check mobile data"},
        {"invalid-address", "Check the phone number"},
        {"radio-off", "Mobile network is off"},
        {"no-service", "No mobile service"},
        {"timeout", "No answer from Android"},
        {"unavailable", "Android didn’t answer"},
    };
    for (const auto& [word, sentence] : table)
        if (word == reason) return std::string(sentence);
    // The failures the model keeps as ready sentences are shown as they stand.
    if (reason == "Android isn’t connected." || reason == refusedPageReason) return std::string(reason);
    return "Not sent";
}

std::string MessagesModel::digits(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string ascii;
        for (char c : text)
            if (c >= '0' && c <= '9') ascii.push_back(c);
        return ascii;
    }
    // A character counts by its first scalar: a digit with a keycap or a combining mark stays whole.
    std::string kept;
    for (const auto& cluster : messagestext::graphemes(text)) {
        const std::u32string first = messagestext::scalars(cluster);
        if (!first.empty() && messagestext::isNumeric(first.front())) kept += cluster;
    }
    return kept;
}

std::string MessagesModel::relativeDate(std::int64_t milliseconds, Date now, const MessagesCalendar& calendar,
                                        const std::string& locale) {
    return messagesdates::relativeDate(date(milliseconds), now, calendar, locale);
}

std::string MessagesModel::day(std::int64_t milliseconds, Date now, const MessagesCalendar& calendar,
                               const std::string& locale) {
    return messagesdates::day(date(milliseconds), now, calendar, locale);
}

std::string MessagesModel::time(std::int64_t milliseconds, const std::string& locale) {
    return messagesdates::time(date(milliseconds), locale);
}

void MessagesModel::setPreviewAttachment(const AttachmentKey& key, const std::optional<AttachmentState>& state,
                                         const std::optional<SmsPart>& part) {
    if (part) partInfo_[key] = *part;
    attachments.modify([&](auto& map) {
        if (state) {
            map.insert_or_assign(key, *state);
        } else {
            map.erase(key);
        }
    });
}

void MessagesModel::setPreviewFeatures(const std::string& device, const std::optional<MessagesFeatures>& value) {
    features.modify([&](auto& map) {
        if (value) {
            map.insert_or_assign(device, *value);
        } else {
            map.erase(device);
        }
    });
}

std::optional<SmsPart> MessagesModel::partRecord(const AttachmentKey& key) const {
    const auto found = partInfo_.find(key);
    return found == partInfo_.end() ? std::nullopt : std::optional(found->second);
}

const MessagesModel::Device* MessagesModel::currentDevice() const {
    if (!selectedDevice.get()) return nullptr;
    const auto it = devices->find(*selectedDevice.get());
    return it == devices->end() ? nullptr : &it->second;
}

std::optional<MessagesModel::Device> MessagesModel::current() const {
    if (const Device* device = currentDevice()) return *device;
    return std::nullopt;
}

std::vector<MessagesModel::Device> MessagesModel::sortedDevices() const {
    std::vector<Device> list;
    list.reserve(devices->size());
    for (const auto& [id, device] : *devices) list.push_back(device);
    std::stable_sort(list.begin(), list.end(), [](const Device& a, const Device& b) {
        return collation::localizedStandardCompare(a.name, b.name) < 0;
    });
    return list;
}

Deadline MessagesModel::after(std::uint64_t nanoseconds, std::function<void()> work) {
    return queue_.after(static_cast<Seconds>(nanoseconds) / 1e9, [this, work = std::move(work)] {
        // Handles retired by earlier items are no longer running: they can go now.
        retired_.clear();
        work();
    });
}

void MessagesModel::retire(Deadline deadline) {
    deadline.cancel();
    retired_.push_back(std::move(deadline));
}

bool MessagesModel::issue(const Uuid& id, Request request, const nlohmann::json& message,
                          const std::string& device, std::uint64_t timeout) {
    const auto sender = links_.find(device);
    if (sender == links_.end()) return false;
    requests_[id] = std::move(request);
    deadlines_[id] = after(timeout, [this, id] { expire(id); });
    // Copied: the send may reach code that connects or clears this device.
    const SendFunction send = sender->second.send;
    if (send) send(message);
    return true;
}

std::optional<MessagesModel::Request> MessagesModel::finish(const Uuid& id) {
    if (auto it = deadlines_.find(id); it != deadlines_.end()) {
        retire(std::move(it->second));
        deadlines_.erase(it);
    }
    const auto it = requests_.find(id);
    if (it == requests_.end()) return std::nullopt;
    Request request = std::move(it->second);
    requests_.erase(it);
    return request;
}

void MessagesModel::expire(const Uuid& id) {
    if (auto request = finish(id)) fail(*request, id, "unavailable");
}

void MessagesModel::fail(const Request& request, const Uuid& id, const std::string& reason) {
    switch (request.kind) {
    case Request::Kind::threads:
        updateDevice(request.device, [&](Device& device) {
            if (reason == "permission-denied" && device.capabilities) device.capabilities->read = false;
            if (!request.append) device.threadsLoad = Load::failed(reason);
        });
        break;
    case Request::Kind::thread:
        if (conversation.get() && conversation.get()->deviceID == request.device && conversation.get()->threadId == request.threadId) {
            conversation.modify([&](std::optional<Conversation>& c) {
                if (request.append) {
                    c->loadingEarlier = false;
                } else {
                    c->load = Load::failed(reason);
                }
            });
        }
        break;
    case Request::Kind::send: {
        const std::string word = reason == "unavailable" ? "timeout" : reason;
        if (auto it = replyResults_.find(id); it != replyResults_.end()) {
            auto completion = std::move(it->second);
            replyResults_.erase(it);
            if (completion) completion(word);
        }
        const auto entry = std::find_if(outgoing->begin(), outgoing->end(), [&](const Outgoing& o) { return o.id == id; });
        if (entry != outgoing->end()) {
            const auto index = static_cast<std::size_t>(entry - outgoing->begin());
            outgoing.modify([&](std::vector<Outgoing>& list) { list[index].delivery = Delivery::failedWith(word); });
        }
        break;
    }
    }
}

}  // namespace tandril
