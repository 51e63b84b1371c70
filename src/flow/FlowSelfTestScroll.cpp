// The scroll and extra mouse button checks: the desktop's scroll events in points, the scroll
// packets with their carried remainder, and back and forward on the extra buttons.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "flow/FlowCapture.h"
#include "flow/FlowSelfTest.h"

namespace tandril::flow {

CheckResults flowScrollAndButtonChecks() {
    CheckResults r;
    using Unit = FlowScrollEvent::Unit;
    auto points = [](Unit unit, std::int32_t first, std::int32_t second = 0) {
        const FlowScrollEvent event{unit, first, second};
        return FlowScroll::points(event.scrollingDeltaX(), event.scrollingDeltaY(), event.precise());
    };
    r.push_back(points(Unit::line, 1) == Point{0, 24});
    r.push_back(points(Unit::line, -3) == Point{0, -72});
    r.push_back(points(Unit::pixel, 7, -2) == Point{-2, 7});
    // The line delta of a smooth scroll says nothing of its size.
    r.push_back((FlowScrollEvent{Unit::pixel, 1, 0}).lineDelta() == 1);
    r.push_back((FlowScrollEvent{Unit::pixel, 10, 0}).lineDelta() == 1);

    r.push_back(FlowScroll::points(std::numeric_limits<double>::quiet_NaN(), INFINITY, true) == Point{0, 0});
    r.push_back(FlowScroll::points(0, 1000, false) == Point{0, FlowScroll::maximumPoints});

    FlowScroll::Carry carry;
    r.push_back(carry.packet({-1, 24}) == (Bytes{0x13, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x00, 0x01, 0x80}));
    std::int64_t sum = 0;
    for (int i = 0; i < 100; ++i) {
        const auto packet = carry.packet({0, 0.01});
        if (!packet) continue;
        r.push_back(packet->size() == 9 && (*packet)[0] == FlowScroll::opcode);
        if (packet->size() == 9) {
            std::uint32_t y = 0;
            for (int b = 5; b < 9; ++b) y = (y << 8) | (*packet)[b];
            sum += static_cast<std::int32_t>(y);
        }
    }
    r.push_back(sum == 16);
    r.push_back(!carry.packet({0, 0}));
    carry.reset();
    r.push_back(carry.x == 0 && carry.y == 0);

    // Only the releases of buttons 3 and 4 navigate. A left button's release is button 0 here,
    // whatever else the event carries.
    using input::TapEventType;
    r.push_back(flowMouseNavigation(TapEventType::buttonUp, 3) == FlowMouseNavigation::back);
    r.push_back(flowMouseNavigation(TapEventType::buttonUp, 4) == FlowMouseNavigation::forward);
    r.push_back(!flowMouseNavigation(TapEventType::buttonDown, 3));
    r.push_back(!flowMouseNavigation(TapEventType::buttonDown, 4));
    r.push_back(!flowMouseNavigation(TapEventType::buttonUp, 2));
    r.push_back(!flowMouseNavigation(TapEventType::buttonUp, 5));
    r.push_back(!flowMouseNavigation(TapEventType::buttonUp, 0));

    r.push_back(backPacket(0x01020304, std::nullopt) ==
                (Bytes{0x0B, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0x00, 0x35, 0x01, 0x00}));
    r.push_back(backPacket(9, 7).size() == 13);

    const auto passed = std::count(r.begin(), r.end(), true);
    std::printf("Duzu scroll and mouse button checks: %ld/%zu\n", static_cast<long>(passed), r.size());
    std::fflush(stdout);
    return r;
}

}  // namespace tandril::flow
