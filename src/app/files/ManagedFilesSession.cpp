#include "app/files/ManagedFilesSession.h"

#include <QChar>
#include <QString>
#include <algorithm>

#include "control-link/ControlChannel.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"
#include "platform/common/JsonFields.h"

namespace tandril {

namespace {

using nlohmann::json;

constexpr const char* invalidNameText = "Choose a valid name without a slash or control character.";
constexpr const char* pausedText = "Changes paused until refresh.";

bool isUuidText(const json& value) {
    return value.is_string() && Uuid::parse(value.get_ref<const std::string&>()).has_value();
}

bool boolOf(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// An integer written as an integer (never 1.0, never a boolean) that fits in 64 bits.
std::optional<std::int64_t> integerOf(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return it->get<std::int64_t>();
}

std::string stateFailureText(const json& reply) {
    const auto state = jsonText(reply, "state");
    if (state == "exists") return "exists";
    if (state == "no-space") return "There isn’t enough free space on Android.";
    if (state == "read-only") return "That Android folder is read only.";
    if (state == "permission-required" || state == "permission-revoked") return "All Files Access was turned off on Android.";
    return "Android could not complete the transfer.";
}

// Space separators (Zs) and the line breaks that trimming removes.
bool isTrimmed(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    if (c > 0xFFFF) return false;
    return QChar(static_cast<char16_t>(c)).category() == QChar::Separator_Space;
}

std::string countText(std::size_t count, const char* suffix) { return std::to_string(count) + suffix; }

}  // namespace

std::optional<ManagedFilesSession::ReconnectRoute> ManagedFilesSession::reconnectRouteFromRaw(std::string_view raw) {
    if (raw == "USB") return ReconnectRoute::usb;
    if (raw == "Wi\u2011Fi") return ReconnectRoute::wifi;
    return std::nullopt;
}

std::string ManagedFilesSession::rawValue(ReconnectRoute route) { return route == ReconnectRoute::usb ? "USB" : "Wi\u2011Fi"; }

std::shared_ptr<ManagedFilesSession> ManagedFilesSession::create(Queue& main, std::string name, Channel channel) {
    return std::make_shared<ManagedFilesSession>(Token{}, main, std::move(name), std::move(channel));
}

ManagedFilesSession::ManagedFilesSession(Token, Queue& main, std::string name, Channel channel)
    : deviceName(std::move(name)), status(std::string("Reading folder…")), main_(main), channel_(std::move(channel)),
      thumbnails_(ManagedThumbnailStore::create(main)) {}

ManagedFilesSession::~ManagedFilesSession() {
    if (restoreTask_) restoreTask_->cancelled = true;
    // Waiting calls end with the session; their owners are gone too.
    calls_.clear();
}

// ---- Derived flags ----

bool ManagedFilesSession::canRead() const { return *connected && *scope == Scope::device && operations_.count("read"); }
bool ManagedFilesSession::canTransfer() const { return canRead() && !transfer->has_value(); }
bool ManagedFilesSession::canUpload() const {
    return canTransfer() && operations_.count("write") && !*readOnly && !*changesBlocked;
}
bool ManagedFilesSession::canChange() const {
    return *connected && !*loading && !*readOnly && !*changesBlocked &&
           !(transfer->has_value() && (*transfer)->direction == Transfer::Direction::delete_);
}
bool ManagedFilesSession::canMove() const { return canChange() && operations_.count("move"); }
bool ManagedFilesSession::canRetryTransfer() const {
    if (!retryTransfer_) return false;
    if (retryDirection_ == Transfer::Direction::delete_) return canChange() && !transfer->has_value();
    return canTransfer();
}
bool ManagedFilesSession::canNavigateBack() const { return *connected && *canGoBack && !*loading; }
bool ManagedFilesSession::canNavigateForward() const { return *connected && *canGoForward && !*loading; }
bool ManagedFilesSession::canReconnect() const {
    return requestReconnect_ != nullptr && *reconnectState != ReconnectState::reconnecting;
}

std::optional<ManagedFilesSession::Location> ManagedFilesSession::current() const {
    if (locations->empty()) return std::nullopt;
    return locations->back();
}

std::optional<ManagedFileItem> ManagedFilesSession::selectedItem() const {
    if (!selected->has_value()) return std::nullopt;
    for (const auto& item : *items)
        if (item.id == **selected) return item;
    return std::nullopt;
}

// ---- Refresh and access ----

void ManagedFilesSession::refresh(bool root) {
    if (!*connected) return;
    const bool fromRoot = root || needsRoot_;
    if (fromRoot) {
        locations.set({});
        items.set({});
        selected = std::nullopt;
        selection.set({});
        needsRoot_ = false;
    }
    const std::string handle = fromRoot || locations->empty() ? std::string() : locations->back().id;
    request("list", handle, 0, std::nullopt, std::nullopt, fromRoot ? Navigation::push : Navigation::none);
}

void ManagedFilesSession::requestAllFilesAccess() {
    if (!openAllFilesOnAndroid) return;
    openAllFilesOnAndroid();
    awaitingAllFiles = true;
}

void ManagedFilesSession::allFilesAccessChanged(bool allowed) {
    if (!allowed || !*folderGrantNeeded || !*connected || *loading) return;
    awaitingAllFiles = false;
    refresh(true);
}

void ManagedFilesSession::retryLastTransfer() {
    if (!canRetryTransfer()) return;
    auto retry = retryTransfer_;
    retry();
}

void ManagedFilesSession::clearTransferOutcome() { transferOutcome = std::nullopt; }

// ---- Calls ----

void ManagedFilesSession::resume(ReplyHandler done, Outcome<json> outcome) {
    if (!done) return;
    main_.async([done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
}

void ManagedFilesSession::call(const std::string& op, const json& fields, bool forReconnect, ReplyHandler done) {
    const bool reconnecting = forReconnect && *reconnectState == ReconnectState::reconnecting;
    if ((!*connected && !reconnecting) || !channel_) return resume(std::move(done), Error::failure("This device is disconnected."));
    if (transferCancelled_) return resume(std::move(done), Error::cancellation());
    const std::string id = Uuid::random().lower();
    json message = fields.is_object() ? fields : json::object();
    // The fixed keys are the only link between a request and its reply, so a caller cannot
    // replace them.
    message["type"] = "file-manager-request";
    message["id"] = id;
    message["op"] = op;
    message["version"] = 2;
    std::weak_ptr<ManagedFilesSession> weak = weak_from_this();
    WaitingCall waiting{std::move(done), {}};
    waiting.deadline = main_.after(replyTimeout, [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->calls_.find(id);
        if (it == self->calls_.end()) return;
        ReplyHandler handler = std::move(it->second.done);
        self->calls_.erase(it);
        self->resume(std::move(handler), Error::failure("Android did not respond in time."));
    });
    calls_.emplace(id, std::move(waiting));
    channel_->send(message);
}

void ManagedFilesSession::failCalls() {
    auto taken = std::move(calls_);
    calls_.clear();
    for (auto& [id, waiting] : taken) resume(std::move(waiting.done), Error::failure("This device disconnected."));
}

void ManagedFilesSession::cancelTransfer() { transferCancelled_ = true; }

// ---- The pending request ----

void ManagedFilesSession::request(const std::string& op, const std::string& handle, std::int64_t offset,
                                  std::optional<std::string> name, std::optional<std::string> to, Navigation navigation) {
    if (op == "list" && offset == 0 && pending_ && pending_->op == "list") {
        deadline_.cancel();
        pending_.reset();
        loading = false;
    }
    if (!*connected || *loading || pending_) return;
    if (op != "list" && name && !validName(*name)) {
        status = invalidNameText;
        return;
    }
    if (!(op == "list" && offset > 0)) resetThumbnails();
    const std::string id = Uuid::random().lower();
    pending_ = Pending{id, op, handle, offset, name, navigation};
    loading = true;
    status = op == "list" ? "Reading folder…" : "Applying change…";
    json message{{"type", "file-manager-request"}, {"id", id}, {"op", op}, {"handle", handle}, {"version", 2}};
    if (op == "list") message["offset"] = offset;
    if (name && (op == "mkdir" || op == "rename")) message["name"] = *name;
    if (to && op == "move") message["to"] = *to;
    if (channel_) channel_->send(message);
    std::weak_ptr<ManagedFilesSession> weak = weak_from_this();
    deadline_ = main_.after(replyTimeout, [weak, id] {
        auto self = weak.lock();
        if (!self || !self->pending_ || self->pending_->id != id) return;
        self->pending_.reset();
        self->loading = false;
        self->canCreate = false;
        self->changesBlocked = true;
        self->staleNotice = std::string("Android did not respond. This list may be stale. Refresh before editing.");
        self->status = pausedText;
    });
}

void ManagedFilesSession::receive(const json& reply, const Channel& from) {
    if (!from || !channel_ || from->id() != channel_->id()) return;
    if (!reply.is_object() || jsonText(reply, "type") != "file-manager-response") return;
    const auto id = jsonText(reply, "id");
    const bool currentThumbnail = thumbnails_->isCurrentRequest(id);
    if (thumbnails_->receive(reply)) {
        const auto state = jsonText(reply, "state");
        if (currentThumbnail && (state == "permission-required" || state == "permission-revoked")) resetThumbnails();
        return;
    }
    if (!id) return;
    if (auto it = calls_.find(*id); it != calls_.end()) {
        ReplyHandler handler = std::move(it->second.done);
        calls_.erase(it);
        if (jsonText(reply, "state") == "ok")
            resume(std::move(handler), reply);
        else
            resume(std::move(handler), Error::failure(stateFailureText(reply)));
        return;
    }
    if (!pending_ || pending_->id != *id) return;
    deadline_.cancel();
    const Pending taken = *pending_;
    pending_.reset();
    loading = false;
    const auto state = jsonText(reply, "state");
    if (state == "ok") {
        if (taken.op == "list") return applyListing(reply, taken);
        changesBlocked = true;
        status = "Change saved on Android. Refreshing folder…";
        refresh(false);
        return;
    }
    applyRefusal(state.value_or(""), taken);
}

void ManagedFilesSession::applyListing(const json& reply, const Pending& pending) {
    const auto handleValue = reply.find("handle");
    const auto entries = reply.find("entries");
    const auto offset = integerOf(reply, "offset");
    const bool shaped = handleValue != reply.end() && isUuidText(*handleValue) && entries != reply.end() &&
                        entries->is_array() && entries->size() <= maximumPageEntries &&
                        std::all_of(entries->begin(), entries->end(), [](const json& e) { return e.is_object(); }) &&
                        offset && *offset == pending.offset &&
                        (pending.handle.empty() || handleValue->get_ref<const std::string&>() == pending.handle);
    if (!shaped) {
        needsRoot_ = true;
        return blockForStaleListing("Android returned an invalid folder listing. Refresh before editing.");
    }
    const std::string handle = handleValue->get<std::string>();
    std::vector<ManagedFileItem> decoded;
    decoded.reserve(entries->size());
    for (const auto& entry : *entries) {
        auto item = ManagedFileItem::fromEntry(entry);
        if (!item) return blockForStaleListing("Android returned an invalid item. Refresh before editing.");
        decoded.push_back(std::move(*item));
    }
    if (pending.offset > 0) {
        items.modify([&](std::vector<ManagedFileItem>& list) {
            list.insert(list.end(), std::make_move_iterator(decoded.begin()), std::make_move_iterator(decoded.end()));
        });
    } else {
        adoptScope(reply);
        const auto path = reply.find("path");
        if (path != reply.end() && path->is_array() &&
            std::all_of(path->begin(), path->end(), [](const json& e) { return e.is_object(); }) && *scope == Scope::device) {
            std::vector<Location> trail;
            bool valid = true;
            for (const auto& element : *path) {
                const auto id = element.find("handle");
                const auto name = jsonText(element, "name");
                if (id == element.end() || !isUuidText(*id) || !name || name->empty()) {
                    valid = false;
                    break;
                }
                trail.push_back(Location{id->get<std::string>(), *name, false});
            }
            if (valid && !trail.empty() && trail.back().id == handle) locations = std::move(trail);
        } else if (locations->empty()) {
            locations = std::vector<Location>{Location{handle, jsonText(reply, "rootName").value_or("Selected folder"), false}};
        } else {
            const auto& trail = *locations;
            auto found = std::find_if(trail.begin(), trail.end(), [&](const Location& l) { return l.id == handle; });
            if (found != trail.end()) {
                std::vector<Location> cut(trail.begin(), std::next(found));
                locations = std::move(cut);
            } else if (pending.name) {
                locations.modify([&](std::vector<Location>& list) { list.push_back(Location{handle, *pending.name, false}); });
            }
        }
        thumbnailSuspended_ = false;
        items = std::move(decoded);
        selected = std::nullopt;
        record(pending.navigation);
    }
    more = boolOf(reply, "more");
    canCreate = boolOf(reply, "create");
    readOnly = !boolOf(reply, "writable");
    changesBlocked = false;
    staleNotice = std::nullopt;
    folderGrantNeeded = false;
    listingStatus();
    if (*more && items->size() < maximumEntries) loadMore();
}

void ManagedFilesSession::listingStatus() {
    if (items->empty()) {
        status = "This folder is empty.";
        return;
    }
    std::string text = countText(items->size(), " items");
    if (*more) text += " · Getting more…";
    if (*readOnly) text += " · Read only";
    status = std::move(text);
}

void ManagedFilesSession::applyRefusal(const std::string& state, const Pending& pending) {
    if (state == "permission-required" || state == "permission-revoked") {
        locations.set({});
        items.set({});
        volumes.set({});
        places.set({});
        selected = std::nullopt;
        more = false;
        canCreate = false;
        readOnly = true;
        changesBlocked = true;
        staleNotice = std::nullopt;
        folderGrantNeeded = true;
        needsRoot_ = true;
        status = "Allow All Files Access in Tandril on Android, or Choose a folder to share, then Refresh.";
    } else if (state == "read-only") {
        needsRoot_ = true;
        readOnly = true;
        canCreate = false;
        changesBlocked = true;
        staleNotice = std::nullopt;
        status = "This item or folder no longer permits that change. Refresh, or choose another folder on Android.";
    } else if (state == "exists") {
        status = "An item with that name already exists here. Choose a different name.";
    } else if (state == "unsupported") {
        status = pending.op == "move" ? "Android can’t move that item there. Moving between storage volumes isn’t supported yet."
                                      : "Android can’t make that change.";
    } else if (state == "no-space") {
        status = "There isn’t enough free space on Android.";
    } else {
        blockForStaleListing("Android could not confirm the change. This list may be stale. Refresh before editing.");
    }
}

void ManagedFilesSession::blockForStaleListing(const std::string& notice) {
    canCreate = false;
    changesBlocked = true;
    staleNotice = notice;
    status = pausedText;
}

namespace {

// The location-list reading of "volumes" and "places": nothing when the key holds no array of
// objects; otherwise every element that is a location, in order.
std::optional<std::vector<ManagedFilesSession::Location>> locationList(const json& reply, const char* key) {
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_array()) return std::nullopt;
    if (!std::all_of(it->begin(), it->end(), [](const json& e) { return e.is_object(); })) return std::nullopt;
    std::vector<ManagedFilesSession::Location> list;
    for (const auto& element : *it) {
        const auto handle = element.find("handle");
        const auto name = jsonText(element, "name");
        if (handle == element.end() || !isUuidText(*handle) || !name || name->empty()) continue;
        list.push_back({handle->get<std::string>(), *name, boolOf(element, "removable")});
    }
    return list;
}

}  // namespace

void ManagedFilesSession::adoptScope(const json& reply) {
    std::set<std::string> ops;
    const auto list = reply.find("ops");
    if (list != reply.end() && list->is_array() &&
        std::all_of(list->begin(), list->end(), [](const json& e) { return e.is_string(); }))
        for (const auto& op : *list) ops.insert(op.get<std::string>());
    operations_ = std::move(ops);
    if (jsonText(reply, "scope") == "device") {
        scope = Scope::device;
        if (const auto size = integerOf(reply, "chunk"); size && *size >= 1024 && *size <= 49'152) chunk_ = *size;
        if (auto v = locationList(reply, "volumes")) volumes = std::move(*v);
        if (auto p = locationList(reply, "places")) places = std::move(*p);
    } else {
        if (*scope == Scope::device) {
            volumes.set({});
            places.set({});
        }
        scope = Scope::folder;
    }
}

void ManagedFilesSession::record(Navigation navigation) {
    if (locations->empty()) return;
    const Location here = locations->back();
    switch (navigation) {
    case Navigation::none:
        break;
    case Navigation::push:
        if (historyIndex_ >= 0 && history_[static_cast<std::size_t>(historyIndex_)].id == here.id) break;
        history_.resize(static_cast<std::size_t>(historyIndex_ + 1));
        history_.push_back(here);
        historyIndex_ = static_cast<int>(history_.size()) - 1;
        break;
    case Navigation::back:
        historyIndex_ = std::max(0, historyIndex_ - 1);
        break;
    case Navigation::forward:
        historyIndex_ = std::min(static_cast<int>(history_.size()) - 1, historyIndex_ + 1);
        break;
    }
    updateHistory();
}

void ManagedFilesSession::updateHistory() {
    canGoBack.setIfChanged(historyIndex_ > 0);
    canGoForward.setIfChanged(historyIndex_ >= 0 && historyIndex_ < static_cast<int>(history_.size()) - 1);
}

// ---- Navigation and edits ----

void ManagedFilesSession::open(const ManagedFileItem& item) {
    if (!item.folder) return;
    request("list", item.id, 0, item.name, std::nullopt, Navigation::push);
}

void ManagedFilesSession::go(const Location& location) {
    if (!*connected) return;
    const auto& trail = *locations;
    if (std::none_of(trail.begin(), trail.end(), [&](const Location& l) { return l.id == location.id; })) return;
    request("list", location.id, 0, std::nullopt, std::nullopt, Navigation::push);
}

void ManagedFilesSession::visit(const Location& location) {
    if (!*connected) return;
    if (const auto here = current(); here && here->id == location.id) return;
    request("list", location.id, 0, location.name, std::nullopt, Navigation::push);
}

void ManagedFilesSession::goUp() {
    if (locations->size() < 2) return;
    const Location parent = (*locations)[locations->size() - 2];
    go(parent);
}

void ManagedFilesSession::goBack() {
    if (!canNavigateBack() || historyIndex_ < 1) return;
    const Location target = history_[static_cast<std::size_t>(historyIndex_ - 1)];
    request("list", target.id, 0, target.name, std::nullopt, Navigation::back);
}

void ManagedFilesSession::goForward() {
    if (!canNavigateForward() || historyIndex_ + 1 >= static_cast<int>(history_.size())) return;
    const Location target = history_[static_cast<std::size_t>(historyIndex_ + 1)];
    request("list", target.id, 0, target.name, std::nullopt, Navigation::forward);
}

void ManagedFilesSession::loadMore() {
    if (!*more) return;
    const std::string handle = locations->empty() ? std::string() : locations->back().id;
    request("list", handle, static_cast<std::int64_t>(items->size()), std::nullopt, std::nullopt, Navigation::none);
}

void ManagedFilesSession::create(const std::string& name) {
    if (!canChange() || !*canCreate) return;
    const std::string handle = locations->empty() ? std::string() : locations->back().id;
    request("mkdir", handle, 0, name);
}

void ManagedFilesSession::rename(const ManagedFileItem& item, const std::string& name) {
    if (!canChange() || !item.canRename) return;
    const auto& list = *items;
    if (std::none_of(list.begin(), list.end(), [&](const ManagedFileItem& i) { return i.id == item.id; })) return;
    request("rename", item.id, 0, name);
}

void ManagedFilesSession::move(const ManagedFileItem& item, const Location& destination) {
    if (!canMove() || !item.canRename || destination.id == item.id) return;
    const auto& list = *items;
    if (std::none_of(list.begin(), list.end(), [&](const ManagedFileItem& i) { return i.id == item.id; })) return;
    request("move", item.id, 0, std::nullopt, destination.id);
}

bool ManagedFilesSession::validName(const std::string& name) {
    std::u32string scalars;
    if (!decodeUtf8(name, scalars)) return false;
    std::size_t first = 0, last = scalars.size();
    while (first < last && isTrimmed(scalars[first])) ++first;
    while (last > first && isTrimmed(scalars[last - 1])) --last;
    if (first == last) return false;
    if (name == "." || name == "..") return false;
    if (name.size() > 255) return false;
    for (char32_t c : scalars)
        if (c == U'/' || c == U'\\' || isControlOrFormat(c)) return false;
    return true;
}

void ManagedFilesSession::deleteItems(const std::vector<ManagedFileItem>& given) {
    std::vector<ManagedFileItem> targets;
    for (const auto& item : given) {
        if (!item.canDelete) continue;
        const auto& list = *items;
        if (std::any_of(list.begin(), list.end(), [&](const ManagedFileItem& i) { return i.id == item.id; }))
            targets.push_back(item);
    }
    if (!canChange() || transfer->has_value() || targets.empty()) return;
    const std::string title = targets.size() == 1 ? targets.front().name : countText(targets.size(), " items");
    std::weak_ptr<ManagedFilesSession> weak = weak_from_this();
    auto retry = [weak, targets] {
        if (auto self = weak.lock()) self->deleteItems(targets);
    };
    // The work holds the session for its run, as a running task does.
    auto self = shared_from_this();
    auto work = [self, targets](std::function<void(Outcome<std::string>)> finish) {
        // One entry after another; the completion of the last one finishes the work. The step
        // refers to itself weakly; the call in flight holds it.
        auto step = std::make_shared<std::function<void(std::size_t)>>();
        std::weak_ptr<std::function<void(std::size_t)>> stepRef = step;
        *step = [self, targets, finish, stepRef](std::size_t index) {
            auto step = stepRef.lock();
            if (!step) return;
            const ManagedFileItem& target = targets[index];
            if (self->transfer->has_value()) self->transfer.modify([&](auto& t) { t->title = target.name; });
            self->call("delete", json{{"handle", target.id}}, false, [self, targets, finish, step, index](Outcome<json> result) {
                const ManagedFileItem& entry = targets[index];
                if (auto* error = std::get_if<Error>(&result)) {
                    if (error->cancelled) return finish(Error::cancellation());
                    return finish(Error::failure("Couldn’t delete " + entry.name + ". " + error->description.value_or("")));
                }
                self->items.modify([&](std::vector<ManagedFileItem>& list) {
                    list.erase(std::remove_if(list.begin(), list.end(), [&](const ManagedFileItem& i) { return i.id == entry.id; }),
                               list.end());
                });
                if (self->selection->count(entry.id)) self->selection.modify([&](auto& s) { s.erase(entry.id); });
                if (self->transfer->has_value())
                    self->transfer.modify([&](auto& t) { t->completed = static_cast<std::int64_t>(index + 1); });
                if (index + 1 < targets.size()) return (*step)(index + 1);
                finish(targets.size() == 1 ? "Deleted " + targets.front().name + "."
                                           : "Deleted " + countText(targets.size(), " items."));
            });
        };
        (*step)(0);
    };
    runTransfer(Transfer::Direction::delete_, title, retry, work);
    transfer.modify([&](auto& t) {
        if (t) t->total = static_cast<std::int64_t>(targets.size());
    });
}

void ManagedFilesSession::runTransfer(Transfer::Direction direction, const std::string& title, std::function<void()> retry,
                                      Work work) {
    transferCancelled_ = false;
    transferOutcome = std::nullopt;
    retryTransfer_ = nullptr;
    retryDirection_ = direction;
    transfer = Transfer{direction, title, 0, 0, 0};
    std::weak_ptr<ManagedFilesSession> weak = weak_from_this();
    auto finished = std::make_shared<bool>(false);
    auto end = [weak, direction, retry = std::move(retry), finished](Outcome<std::string> result) {
        if (std::exchange(*finished, true)) return;
        auto self = weak.lock();
        if (!self) return;
        std::string text;
        if (auto* done = std::get_if<std::string>(&result)) {
            text = *done;
            self->status = text;
            self->transferOutcome = TransferOutcome{TransferOutcome::Kind::done, text};
        } else if (const auto& error = std::get<Error>(result); error.cancelled) {
            text = direction == Transfer::Direction::download ? std::string("Download stopped.")
                   : direction == Transfer::Direction::upload ? std::string("Copy stopped. Nothing partial was left on Android.")
                                                               : "Delete stopped. The rest are still on " + *self->deviceName + ".";
            self->status = text;
        } else {
            text = error.description && !error.description->empty() ? *error.description : "The transfer didn’t finish.";
            self->status = text;
            self->transferOutcome = TransferOutcome{TransferOutcome::Kind::failed, text};
            self->retryTransfer_ = retry;
        }
        self->transferWords = text;
        self->transfer = std::nullopt;
        // A stop ends this transfer only: copies for previews and drags started later still run.
        self->transferCancelled_ = false;
        if (direction != Transfer::Direction::download && *self->connected && !*self->loading) self->refresh(false);
    };
    // The work starts on a later turn, as a task would, so the record is in place first.
    main_.async([work = std::move(work), end] {
        try {
            work(end);
        } catch (const std::exception& e) {
            end(Error::failure(e.what()));
        }
    });
}

// ---- Thumbnails ----

std::optional<ManagedThumbnailStore::Key> ManagedFilesSession::thumbnailKey(const ManagedFileItem& item) const {
    if (!*connected || thumbnailSuspended_ || !operations_.count("thumbnail") || item.folder || item.symbol() != "photo")
        return std::nullopt;
    return ManagedThumbnailStore::Key{*thumbnailGeneration, item};
}

std::optional<Uuid> ManagedFilesSession::thumbnail(const ManagedThumbnailStore::Key& key, ManagedThumbnailStore::Waiter done) {
    const auto fresh = thumbnailKey(key.item);
    if (!fresh || !(*fresh == key) || !channel_) {
        main_.async([done = std::move(done)] {
            if (done) done(std::nullopt);
        });
        return std::nullopt;
    }
    std::weak_ptr<ManagedFilesSession> weakSelf = weak_from_this();
    std::weak_ptr<ControlChannel> weakChannel = channel_;
    auto send = [weakSelf, weakChannel, key](const json& message) {
        auto self = weakSelf.lock();
        if (!self) return;
        auto channel = weakChannel.lock();
        const auto now = self->thumbnailKey(key.item);
        if (channel && now && *now == key) channel->send(message);
    };
    return thumbnails_->load(key, send, std::move(done));
}

void ManagedFilesSession::cancelThumbnail(const Uuid& waiter, const ManagedThumbnailStore::Key& key) {
    thumbnails_->cancel(waiter, key);
}

void ManagedFilesSession::cancelThumbnails() { resetThumbnails(); }

void ManagedFilesSession::resetThumbnails() {
    thumbnailSuspended_ = true;
    thumbnailGeneration = Uuid::random();
    thumbnails_->reset(*thumbnailGeneration);
}

}  // namespace tandril
