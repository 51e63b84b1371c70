#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/defaults/UserDefaults.h"
#include "platform/display/DisplaySystem.h"

namespace tandril {

// Where each device display sits beside the Mac's screens: the records kept in the arrangement
// store (the extend helper's defaults domain, shared with the app and the Duzu helper), the
// geometry that turns records into frames and back, the layout of all device displays at once, and
// the moves of a live virtual display. Geometry is in the global display space: points, origin at
// the main screen's top-left corner, y down.
struct DisplayArrangement {
    using Rect = display::Rect;
    struct Size {
        double width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };

    static std::string suite();
    static constexpr std::uint32_t virtualVendor = 0x3456;
    static constexpr std::string_view devicePrefix = "device:";
    static constexpr int chainLimit = 8;

    enum class Edge { right, bottom, left, top };
    static constexpr std::array<Edge, 4> allEdges{Edge::right, Edge::bottom, Edge::left, Edge::top};
    static std::string_view rawValue(Edge edge);
    static std::optional<Edge> edgeFromRaw(std::string_view raw);

    struct Screen {
        std::string uuid;
        display::DisplayID displayID = 0;
        Rect bounds;
        bool main = false;
        bool operator==(const Screen&) const = default;
    };

    struct Record {
        std::string anchor;
        Edge edge = Edge::right;
        double fraction = 0;

        // The stored form: {"version": 2, "anchor", "edge", "fraction"}.
        nlohmann::json values() const;
        // None unless the value is a version 2 record with a string anchor, a known edge and a
        // finite fraction within 0...1.
        static std::optional<Record> fromValue(const std::optional<nlohmann::json>& value);
        bool operator==(const Record&) const = default;
    };

    struct RememberedSize {
        std::string deviceID;
        std::string name;
        Size size;
        bool operator==(const RememberedSize&) const = default;
    };

    // --- The store. `standard` is the app's standard domain, `store` the arrangement store (null
    // when it cannot be opened: its halves of each operation then do nothing).
    static std::shared_ptr<UserDefaults> openStore();

    static std::optional<Record> saved(const std::string& deviceID, UserDefaults* store);
    static void save(const Record& record, const std::string& deviceID, UserDefaults* store);
    static void move(const std::string& from, const std::string& to, UserDefaults* store);
    static void moveDisplay(const std::string& from, const std::string& to, UserDefaults& standard, UserDefaults* store);
    static void linkDisplay(const std::string& deviceID, const std::string& peer, UserDefaults& standard,
                            UserDefaults* store);
    static void peerReplaced(const std::string& oldPeer, const std::string& newPeer, UserDefaults& standard,
                             UserDefaults* store);
    static void forget(const std::string& deviceID, UserDefaults& standard, UserDefaults* store);
    static void pruneStale(UserDefaults& standard, UserDefaults* store);
    static void rememberSize(Size size, const std::string& deviceID, const std::string& name, UserDefaults& standard);
    static void refreshNames(const std::map<std::string, std::string>& peerNames, UserDefaults& standard);
    static std::vector<RememberedSize> rememberedSizes(UserDefaults& standard);

    // --- Geometry.
    static Rect frame(Edge edge, double fraction, const Rect& anchor, Size size);
    static std::optional<Rect> frame(const Record& record, Size size, const std::vector<Screen>& screens);
    static bool overlaps(const Rect& a, const Rect& b);
    static std::vector<Rect> touchingEdges(const Rect& rect, const std::vector<Rect>& others, double slack = 1);
    static std::optional<Record> snap(const Rect& rect, const std::vector<Screen>& screens,
                                      const std::vector<Rect>& others, const std::map<std::string, Rect>& devices = {},
                                      const std::vector<Rect>& carried = {});
    static std::optional<Record> fallback(Size size, const std::vector<Screen>& screens, const std::vector<Rect>& others);
    static std::string deviceAnchor(const std::string& deviceID);
    static std::optional<std::string> anchoredDevice(const std::string& anchor);
    using RecordLookup = std::function<std::optional<Record>(const std::string& deviceID)>;
    static std::set<std::string> descendants(const std::string& root, const std::vector<std::string>& candidates,
                                             const RecordLookup& record);

    // --- The layout of every known device display at once.
    struct Placement {
        Rect frame;
        bool saved = false;
        bool operator==(const Placement&) const = default;
    };
    static std::map<std::string, Placement> layout(const std::vector<std::pair<std::string, Size>>& devices,
                                                   const std::vector<std::pair<std::string, Rect>>& fixed,
                                                   const std::vector<Screen>& screens, const RecordLookup& record);

    // --- The live displays.
    static std::vector<Screen> screens(display::DisplaySystem& system);
    static std::optional<display::DisplayID> virtualDisplay(display::DisplaySystem& system,
                                                            const std::optional<std::string>& deviceID,
                                                            bool online = false);
    // Moves the device's live virtual display so its top-left corner is at (x, y), rounded to whole
    // points. Does nothing without a live display, or for a point beyond the 32-bit range.
    static void moveLiveDisplay(display::DisplaySystem& system, const std::string& deviceID, double x, double y);
    // The serial (word 0) and model (word 4) numbers of the device's virtual display.
    static std::pair<std::uint32_t, std::uint32_t> virtualDisplayNumbers(const std::string& deviceID);
};

}  // namespace tandril
