#pragma once
#include <functional>
#include <optional>
#include <string>

#include "app/devices/DeviceRow.h"
#include "app/sessions/BridgeMode.h"

namespace tandril {

// The device menu's rows as the session orchestration reads and words them without seeing who
// keeps them: what the first row of a route shows, and a change to that row in place (nothing when
// the menu has none). A route is a device's fingerprint or account id. Main queue only.
class DeviceRows {
public:
    // What a route's row shows.
    struct Row {
        std::string name;  // as shown
        BridgeMode mode = BridgeMode::display;
        bool available = false;
        bool connected = false;
    };

    virtual ~DeviceRows() = default;

    virtual std::optional<Row> row(const std::string& route) const = 0;
    virtual void update(const std::string& route, const std::function<void(DeviceRow&)>& change) = 0;
};

}  // namespace tandril
