// The files browser's reconnect: the attempt state machine, what a lost channel keeps, and the
// restore that finds the same folder again by names on a new channel.
#include <algorithm>

#include "app/files/ManagedFilesSession.h"
#include "platform/text/Normalization.h"
#include "control-link/ControlChannel.h"
#include "platform/common/JsonFields.h"

namespace tandril {

namespace {

using nlohmann::json;
using Location = ManagedFilesSession::Location;

bool uuidText(const std::optional<std::string>& text) { return text && Uuid::parse(*text).has_value(); }

// Names are equal when canonically equivalent; no case folding.
bool sameName(const std::string& a, const std::string& b) { return normalization::canonicallyEqual(a, b); }

std::string itemsStatus(std::size_t count) {
    return count == 0 ? std::string("This folder is empty.") : std::to_string(count) + " items";
}

}  // namespace

void ManagedFilesSession::configureReconnect(ReconnectRoute route, const std::string& identity,
                                             std::function<void(const Uuid&)> request, std::function<void(const Uuid&)> cancel) {
    if (reconnectIdentity && (*reconnectIdentity != identity || *reconnectRoute != route)) return;
    reconnectRoute.setIfChanged(route);
    reconnectIdentity = identity;
    requestReconnect_ = std::move(request);
    cancelReconnectRequest_ = std::move(cancel);
}

void ManagedFilesSession::reconnect() {
    if (*connected || !canReconnect()) return;
    const Uuid attempt = Uuid::random();
    reconnectAttempt = attempt;
    acceptAutomaticReconnect_ = true;
    reconnectState = ReconnectState::reconnecting;
    staleNotice = std::nullopt;
    status = "Reconnecting over " + rawValue(*reconnectRoute) + "…";
    // Last: the model may answer from inside the call.
    auto request = requestReconnect_;
    request(attempt);
}

void ManagedFilesSession::cancelRestore() {
    if (restoreTask_) restoreTask_->cancelled = true;
    restoreTask_.reset();
}

void ManagedFilesSession::cancelReconnect() {
    if (!reconnectAttempt) return;
    const Uuid attempt = *reconnectAttempt;
    reconnectAttempt.reset();
    acceptAutomaticReconnect_ = false;
    cancelRestore();
    failCalls();
    connected = false;
    channel_.reset();
    loading = false;
    reconnectState = ReconnectState::disconnected;
    status = "Reconnect first";
    if (auto cancel = cancelReconnectRequest_) cancel(attempt);
}

void ManagedFilesSession::reconnectFailed(const Uuid& attempt) {
    if (!reconnectAttempt || *reconnectAttempt != attempt) return;
    reconnectAttempt.reset();
    cancelRestore();
    failCalls();
    connected = false;
    loading = false;
    channel_.reset();
    reconnectState = ReconnectState::failed;
    status = "Reconnect first";
}

void ManagedFilesSession::disconnected() {
    resetThumbnails();
    const bool wasReconnecting = *reconnectState == ReconnectState::reconnecting;
    reconnectAttempt.reset();
    cancelRestore();
    reconnectState = wasReconnecting ? ReconnectState::failed : ReconnectState::disconnected;
    connected = false;
    loading = false;
    pending_.reset();
    deadline_.cancel();
    canCreate = false;
    changesBlocked = true;
    staleNotice = std::nullopt;
    failCalls();
    status = "Reconnect first";
}

void ManagedFilesSession::updateDeviceName(const std::string& name) { deviceName.setIfChanged(name); }

void ManagedFilesSession::reconnected(const Channel& channel, const std::string& name, std::optional<Uuid> attempt) {
    if (!channel) return;
    if (!attempt) {
        if (reconnectAttempt || !acceptAutomaticReconnect_) return;
    } else if (!reconnectAttempt || *reconnectAttempt != *attempt) {
        return;
    }
    if (*connected && channel_ && channel_->id() == channel->id()) return updateDeviceName(name);

    const Uuid current = attempt.value_or(Uuid::random());
    reconnectAttempt = current;
    resetThumbnails();
    failCalls();
    deadline_.cancel();
    pending_.reset();
    channel_ = channel;
    deviceName = name;
    connected = false;
    loading = true;
    canCreate = false;
    changesBlocked = true;
    staleNotice = std::nullopt;
    reconnectState = ReconnectState::reconnecting;
    transferCancelled_ = false;

    std::vector<ManagedFileItem> retainedSelection;
    for (const auto& item : *items)
        if (selection->count(item.id) || (selected->has_value() && **selected == item.id)) retainedSelection.push_back(item);
    std::vector<Location> retainedPath = *locations;

    cancelRestore();
    auto task = std::make_shared<RestoreTask>();
    restoreTask_ = task;
    std::weak_ptr<ManagedFilesSession> weak = weak_from_this();
    const std::string channelID = channel->id();
    resolveRetainedFolder(task, retainedPath,
                          [weak, task, current, channelID, retainedSelection](Outcome<RestoredFolder> result) {
                              auto self = weak.lock();
                              if (!self) return;
                              if (std::holds_alternative<Error>(result) || task->cancelled) {
                                  if (self->reconnectAttempt && *self->reconnectAttempt == current) self->reconnectFailed(current);
                                  return;
                              }
                              if (!self->reconnectAttempt || *self->reconnectAttempt != current || !self->channel_ ||
                                  self->channel_->id() != channelID)
                                  return;
                              self->applyRestore(std::move(std::get<RestoredFolder>(result)), retainedSelection);
                          });
}

void ManagedFilesSession::applyRestore(RestoredFolder result, const std::vector<ManagedFileItem>& retainedSelection) {
    adoptScope(result.value);
    locations = result.path;
    items = result.items;

    // Selecting again by unique name and kind.
    std::set<std::string> chosen;
    for (const auto& item : *items) {
        const auto same = std::count_if(items->begin(), items->end(),
                                        [&](const ManagedFileItem& other) { return sameName(other.name, item.name); });
        if (same != 1) continue;
        if (std::any_of(retainedSelection.begin(), retainedSelection.end(), [&](const ManagedFileItem& kept) {
                return kept.folder == item.folder && sameName(kept.name, item.name);
            }))
            chosen.insert(item.id);
    }
    selected = chosen.size() == 1 ? std::optional<std::string>(*chosen.begin()) : std::nullopt;
    selection = std::move(chosen);

    const auto create = result.value.find("create");
    canCreate = create != result.value.end() && create->is_boolean() && create->get<bool>();
    const auto writable = result.value.find("writable");
    readOnly = !(writable != result.value.end() && writable->is_boolean() && writable->get<bool>());
    more = false;
    needsRoot_ = false;
    folderGrantNeeded = false;
    awaitingAllFiles = false;
    history_.clear();
    if (!result.path.empty()) history_.push_back(result.path.back());
    historyIndex_ = static_cast<int>(history_.size()) - 1;
    updateHistory();
    thumbnailSuspended_ = false;
    connected = true;
    loading = false;
    changesBlocked = false;
    reconnectAttempt.reset();
    reconnectState = ReconnectState::none;
    restoreTask_.reset();
    status = itemsStatus(items->size());
}

void ManagedFilesSession::resolveRetainedFolder(const RestoreTaskPtr& task, std::vector<Location> retained,
                                                std::function<void(Outcome<RestoredFolder>)> done) {
    std::weak_ptr<ManagedFilesSession> weak = weak_from_this();
    reconnectListing(task, "", {}, [weak, task, retained, done](Outcome<RestoredFolder> rootResult) {
        auto self = weak.lock();
        if (!self) return;
        if (auto* error = std::get_if<Error>(&rootResult)) return done(*error);
        auto root = std::make_shared<RestoredFolder>(std::move(std::get<RestoredFolder>(rootResult)));

        // The result: the final folder, with the root's volumes and places copied in.
        auto finish = [root, done](RestoredFolder folder) {
            for (const char* key : {"volumes", "places"})
                if (root->value.contains(key)) folder.value[key] = root->value[key];
            done(std::move(folder));
        };
        if (retained.empty()) return finish(*root);

        const Scope rootScope = jsonText(root->value, "scope") == "device" ? Scope::device : Scope::folder;
        if (rootScope != *self->scope) return done(Error::failure("The Android Files access scope changed."));

        // Walks the retained folder names down from `from`, one listing per level.
        // The step refers to itself weakly; the listing in flight holds it.
        auto walk = std::make_shared<std::function<void(RestoredFolder, std::size_t)>>();
        std::weak_ptr<std::function<void(RestoredFolder, std::size_t)>> walkRef = walk;
        *walk = [weak, task, retained, finish, done, walkRef](RestoredFolder here, std::size_t level) {
            auto self = weak.lock();
            if (!self) return;
            if (level >= retained.size()) return finish(std::move(here));
            const Location& wanted = retained[level];
            const ManagedFileItem* match = nullptr;
            int count = 0;
            for (const auto& item : here.items)
                if (item.folder && sameName(item.name, wanted.name)) {
                    ++count;
                    match = &item;
                }
            if (count != 1) return done(Error::failure("The previous folder is unavailable."));
            std::vector<Location> path = here.path;
            path.push_back(Location{match->id, match->name, false});
            const std::string handle = match->id;
            auto walk = walkRef.lock();
            if (!walk) return;
            self->reconnectListing(task, handle, path, [walk, done, level](Outcome<RestoredFolder> next) {
                if (auto* error = std::get_if<Error>(&next)) return done(*error);
                (*walk)(std::move(std::get<RestoredFolder>(next)), level + 1);
            });
        };

        const bool sameVolume = !root->path.empty() && root->path.front().name == retained.front().name;
        if (sameVolume) return (*walk)(*root, 1);

        std::vector<const json*> matches;
        const auto volumes = root->value.find("volumes");
        if (volumes != root->value.end() && volumes->is_array() &&
            std::all_of(volumes->begin(), volumes->end(), [](const json& e) { return e.is_object(); }))
            for (const auto& volume : *volumes)
                if (jsonText(volume, "name") == retained.front().name) matches.push_back(&volume);
        const auto handle = matches.size() == 1 ? jsonText(*matches.front(), "handle") : std::nullopt;
        if (!uuidText(handle)) return done(Error::failure("The previous storage location is unavailable."));
        self->reconnectListing(task, *handle, {Location{*handle, retained.front().name, false}},
                               [walk, done](Outcome<RestoredFolder> volume) {
                                   if (auto* error = std::get_if<Error>(&volume)) return done(*error);
                                   (*walk)(std::move(std::get<RestoredFolder>(volume)), 1);
                               });
    });
}

namespace {

// The state of one complete listing across its pages.
struct ListingWalk {
    std::string requested;
    std::vector<Location> fallback;
    std::vector<ManagedFileItem> entries;
    std::set<std::string> ids;
    std::optional<json> first;
};

}  // namespace

void ManagedFilesSession::reconnectListing(const RestoreTaskPtr& task, const std::string& handle,
                                           std::vector<Location> fallbackPath,
                                           std::function<void(Outcome<RestoredFolder>)> done) {
    auto walk = std::make_shared<ListingWalk>();
    walk->requested = handle;
    walk->fallback = std::move(fallbackPath);
    std::weak_ptr<ManagedFilesSession> weak = weak_from_this();
    // Each page request refers to the next weakly; the call in flight holds it.
    auto page = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> pageRef = page;
    *page = [weak, task, walk, done, pageRef] {
        auto self = weak.lock();
        auto page = pageRef.lock();
        if (!self || !page) return;
        if (task->cancelled) return done(Error::cancellation());
        const auto received = static_cast<std::int64_t>(walk->entries.size());
        self->call("list", json{{"handle", walk->requested}, {"offset", received}}, true,
                   [weak, task, walk, done, page, received](Outcome<json> outcome) {
                       const auto fail = [&](Error error) { done(std::move(error)); };
                       if (auto* error = std::get_if<Error>(&outcome)) return fail(*error);
                       const json& reply = std::get<json>(outcome);
                       const auto handleText = jsonText(reply, "handle");
                       if (!uuidText(handleText) || (!walk->requested.empty() && *handleText != walk->requested))
                           return fail(Error::failure("Invalid folder response."));
                       const auto offset = reply.find("offset");
                       if (offset == reply.end() || !offset->is_number_integer() || offset->get<std::int64_t>() != received ||
                           (offset->is_number_unsigned() && offset->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
                           return fail(Error::failure("Invalid folder response."));
                       const auto entries = reply.find("entries");
                       if (entries == reply.end() || !entries->is_array() || entries->size() > maximumPageEntries ||
                           !std::all_of(entries->begin(), entries->end(), [](const json& e) { return e.is_object(); }))
                           return fail(Error::failure("Invalid folder response."));
                       const auto moreValue = reply.find("more");
                       if (moreValue == reply.end() || !moreValue->is_boolean()) return fail(Error::failure("Invalid folder response."));
                       std::vector<ManagedFileItem> decoded;
                       for (const auto& entry : *entries) {
                           auto item = ManagedFileItem::fromEntry(entry);
                           if (!item) return fail(Error::failure("Invalid folder entries."));
                           decoded.push_back(std::move(*item));
                       }
                       const bool more = moreValue->get<bool>();
                       if (more && decoded.empty()) return fail(Error::failure("Invalid folder entries."));
                       if (walk->entries.size() + decoded.size() > maximumEntries) return fail(Error::failure("Invalid folder entries."));
                       walk->requested = *handleText;
                       if (!walk->first) walk->first = reply;
                       for (auto& item : decoded) {
                           if (!walk->ids.insert(item.id).second) return fail(Error::failure("Repeated folder entries."));
                           walk->entries.push_back(std::move(item));
                       }
                       if (more) return (*page)();
                       // The folder's path from the first page, else the fallback.
                       const json& first = *walk->first;
                       std::vector<Location> path;
                       const auto trail = first.find("path");
                       if (jsonText(first, "scope") == "device" && trail != first.end() && trail->is_array() &&
                           std::all_of(trail->begin(), trail->end(), [](const json& e) { return e.is_object(); })) {
                           for (const auto& element : *trail) {
                               const auto id = jsonText(element, "handle");
                               const auto name = jsonText(element, "name");
                               if (!uuidText(id) || !name || name->empty()) return fail(Error::failure("Invalid folder path."));
                               path.push_back(Location{*id, *name, false});
                           }
                           if (path.empty() || path.back().id != walk->requested) return fail(Error::failure("Invalid folder path."));
                       } else {
                           path = walk->fallback;
                       }
                       if (path.empty())
                           path.push_back(Location{walk->requested, jsonText(first, "rootName").value_or("Selected folder"), false});
                       done(RestoredFolder{first, std::move(walk->entries), std::move(path)});
                   });
    };
    (*page)();
}

}  // namespace tandril
