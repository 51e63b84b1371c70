#pragma once
// What an area asks the cables to do, as a test hears it: the request listeners' reconciles
// counted, each freeing's continuation kept in order for the test to run, and each cable's last
// status line. Header only.
#include <functional>
#include <map>
#include <vector>

#include "app/facts/CableActions.h"

namespace tandril::test {

struct FakeCableActions final : CableActions {
    int reconciles = 0;
    std::vector<std::function<void()>> freeWaits;
    std::map<std::string, std::string> messages;

    void reconcileListeners() override { ++reconciles; }
    void free(const std::optional<std::string>&, std::function<void()> then) override {
        freeWaits.push_back(std::move(then));
    }
    void setMessage(const std::string& id, const std::string& text) override { messages[id] = text; }
};

}  // namespace tandril::test
