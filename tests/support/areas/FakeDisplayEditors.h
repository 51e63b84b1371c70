#pragma once
// The display editors as a test watches them: the selections set by route, every failure's
// sentence, the ends heard (each asks to start again when `restartOnEnd`), the routes given up,
// restarted and observed, in order. Header only.
#include <map>
#include <string>
#include <vector>

#include "app/facts/DisplayEditors.h"

namespace tandril::test {

struct FakeDisplayEditors final : DisplayEditors {
    std::map<std::string, DisplayModeSelection> selections;
    std::vector<std::string> failures;
    bool restartOnEnd = false;
    std::vector<std::string> ends, cancelled, restarted, observed;

    std::optional<DisplayModeSelection> selection(const std::string& route) const override {
        const auto found = selections.find(route);
        if (found == selections.end()) return std::nullopt;
        return found->second;
    }
    void failed(const std::string&, const std::string& sentence) override { failures.push_back(sentence); }
    bool ended(const std::string& route, const std::string&, const std::string&) override {
        ends.push_back(route);
        return restartOnEnd;
    }
    void cancel(const std::string& route) override { cancelled.push_back(route); }
    void restart(const std::string& route) override { restarted.push_back(route); }
    void observe(const std::shared_ptr<ModeSession>&, const std::string& route) override { observed.push_back(route); }
};

}  // namespace tandril::test
