#pragma once
// A defaults store kept in memory that refuses changes as a full disk does: every change while
// `refusing`, a change to one of `refusedKeys`, and every change once `writesLeft` stored writes
// were taken. A refused change leaves what is stored as it was.
#include <climits>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/defaults/UserDefaults.h"

namespace tandril::test {

class RefusingDefaultsStore final : public DefaultsStore {
public:
    static constexpr const char* failure = "No space left on device";

    bool refusing = false;
    std::set<std::string> refusedKeys;
    int writesLeft = INT_MAX;

    nlohmann::json load(const std::string& domain) override { return memory_.load(domain); }
    using DefaultsStore::write;
    SaveResult write(const std::string& domain, const DefaultsEdit& edit) override {
        if (refusing || writesLeft <= 0 || touchesRefusedKey(domain, edit)) return SaveResult{failure};
        --writesLeft;
        return memory_.write(domain, edit);
    }

private:
    bool touchesRefusedKey(const std::string& domain, const DefaultsEdit& edit) {
        if (refusedKeys.empty()) return false;
        const nlohmann::json before = memory_.load(domain);
        nlohmann::json after = before;
        if (edit.apply) edit.apply(after);
        for (const auto& key : refusedKeys) {
            if (before.value(key, nlohmann::json()) != after.value(key, nlohmann::json())) return true;
        }
        return false;
    }

    MemoryDefaultsStore memory_;
};

}  // namespace tandril::test
