#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/DeviceSessionOwner.h"
#include "platform/common/Identifiers.h"
#include "platform/log/Log.h"

namespace tandril {

// Running sessions by key; a session goes in only under a reservation that the owner still holds
// for exactly its route (routePrefix + key).
template <typename Session>
class SessionTable {
public:
    explicit SessionTable(std::string routePrefix = "") : routePrefix_(std::move(routePrefix)) {}

    const std::string& routePrefix() const { return routePrefix_; }

    std::optional<Session> operator[](const std::string& key) const {
        const auto it = storage_.find(key);
        if (it == storage_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& [key, session] : storage_) out.push_back(key);
        return out;
    }
    std::vector<Session> values() const {
        std::vector<Session> out;
        for (const auto& [key, session] : storage_) out.push_back(session);
        return out;
    }
    bool isEmpty() const { return storage_.empty(); }
    std::size_t count() const { return storage_.size(); }
    auto begin() const { return storage_.begin(); }
    auto end() const { return storage_.end(); }

    std::optional<std::string> token(const std::string& key) const {
        const auto it = tokens_.find(key);
        if (it == tokens_.end()) return std::nullopt;
        return it->second;
    }

    bool insert(Session session, const std::string& key, const DeviceSessionOwner::Reservation& reservation,
                const DeviceSessionOwner& owner) {
        const auto existing = tokens_.find(key);
        const bool valid = owner.holds(reservation) && reservation.route == routePrefix_ + key &&
                           (existing == tokens_.end() || existing->second == reservation.token);
        if (!valid) {
            Logger(std::string(identifiers::developerPrefix), "one-session").fault(faultText);
            return false;
        }
        storage_.insert_or_assign(key, std::move(session));
        tokens_.insert_or_assign(key, reservation.token);
        return true;
    }

    std::optional<Session> removeValue(const std::string& key) {
        tokens_.erase(key);
        const auto it = storage_.find(key);
        if (it == storage_.end()) return std::nullopt;
        auto session = std::move(it->second);
        storage_.erase(it);
        return session;
    }

    static constexpr const char* faultText = "session inserted without its reservation (One device, one session)";

private:
    std::string routePrefix_;
    std::map<std::string, Session> storage_;
    std::map<std::string, std::string> tokens_;
};

}  // namespace tandril
