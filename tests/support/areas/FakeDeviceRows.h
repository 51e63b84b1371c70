#pragma once
// The device menu's rows as a test sets them: the rows by route, and for a route without one the
// row `listed` gives (when set), kept from its first use; a change reaches the kept row, and a
// route without a row changes nothing. Header only.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/orchestration/mode-switch/DeviceRows.h"

namespace tandril::test {

struct FakeDeviceRows final : DeviceRows {
    mutable std::map<std::string, DeviceRow> rows;
    std::function<std::optional<DeviceRow>(const std::string& route)> listed;

    std::optional<Row> row(const std::string& route) const override {
        const auto* found = find(route);
        if (!found) return std::nullopt;
        return Row{found->name, found->mode, found->available, found->connected};
    }
    void update(const std::string& route, const std::function<void(DeviceRow&)>& change) override {
        if (auto* found = find(route)) change(*found);
    }

private:
    DeviceRow* find(const std::string& route) const {
        if (const auto found = rows.find(route); found != rows.end()) return &found->second;
        if (!listed) return nullptr;
        auto made = listed(route);
        if (!made) return nullptr;
        return &rows.emplace(route, std::move(*made)).first->second;
    }
};

}  // namespace tandril::test
