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

    // An offset of the display's origin from its anchor's origin, the form of records written before
    // edges and fractions; read, never written.
    struct LegacyOffset {
        double x = 0, y = 0;
        bool operator==(const LegacyOffset&) const = default;
    };

    struct Record {
        Record() = default;
        Record(std::string anchor, Edge edge, double fraction) : anchor(std::move(anchor)), edge(edge), fraction(fraction) {}

        std::string anchor;
        Edge edge = Edge::right;
        double fraction = 0;
        std::optional<LegacyOffset> legacy{};  // set only by fromStored for a record of the older form

        // The stored form: {"version": 2, "anchor", "edge", "fraction"}.
        nlohmann::json values() const;
        // None unless the value is a version 2 record with a string anchor, a known edge and a
        // finite fraction within 0...1.
        static std::optional<Record> fromValue(const std::optional<nlohmann::json>& value);
        // fromValue, or a record of the older form: no "version", a string anchor and finite "x" and
        // "y" each below 32768 in magnitude. Whether such an offset still touches its anchor is
        // decided where it is read back (savedOrigin).
        static std::optional<Record> fromStored(const std::optional<nlohmann::json>& value);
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
    // Whether the record reached the store; a refused write leaves the one stored before whole.
    static SaveResult save(const Record& record, const std::string& deviceID, UserDefaults* store);
    // Several devices' places (device id, record) as one change: all of them are stored, or none.
    static SaveResult save(const std::vector<std::pair<std::string, Record>>& places, UserDefaults* store);
    // Moves, forgetting and linking write each domain's part as one change, the arrangement store's
    // first; a part the disk refused is left as it was, with the keys that lead to it, so nothing
    // is lost on the way and the next move finds it. Each says whether all of it was stored.
    static SaveResult move(const std::string& from, const std::string& to, UserDefaults* store);
    static SaveResult moveDisplay(const std::string& from, const std::string& to, UserDefaults& standard,
                                  UserDefaults* store);
    static void linkDisplay(const std::string& deviceID, const std::string& peer, UserDefaults& standard,
                            UserDefaults* store);
    static SaveResult peerReplaced(const std::string& oldPeer, const std::string& newPeer, UserDefaults& standard,
                                   UserDefaults* store);
    static SaveResult forget(const std::string& deviceID, UserDefaults& standard, UserDefaults* store);
    static void pruneStale(UserDefaults& standard, UserDefaults* store);
    static void rememberSize(Size size, const std::string& deviceID, const std::string& name, UserDefaults& standard);
    static void refreshNames(const std::map<std::string, std::string>& peerNames, UserDefaults& standard);
    static std::vector<RememberedSize> rememberedSizes(UserDefaults& standard);

    // --- Keys. The plain key "arrangement." + device id, and the posture key (plain key, screen name,
    // "landscape" or "portrait") for a screen other than "main"; ids are lower-cased.
    static std::string arrangementKey(const std::optional<std::string>& deviceID, const std::optional<std::string>& screen,
                                      bool landscape);
    // The keys to read, most specific first; one key when both are the same.
    static std::vector<std::string> lookupKeys(const std::optional<std::string>& deviceID,
                                               const std::optional<std::string>& screen, bool landscape);
    // The device ids the whole store (an object of key to value) knows: every record's device and
    // the device its record hangs on, and every Duzu presence; lower-cased, unique, ascending.
    static std::vector<std::string> knownDevices(const nlohmann::json& domain);

    // --- Capture of a live frame as a record.
    static bool usable(const Rect& rect);
    static bool usable(Size size);
    static double overlap(double firstMin, double firstMax, double secondMin, double secondMax);
    static double placementFraction(double along, double travel);
    // The record of `frame` against one anchor: the side it touches (a gap of at most 1 point) with
    // the longest shared length (at least 32 points), first side winning ties. `score` gets that length.
    static std::optional<Record> captureAgainst(const std::string& anchorID, const Rect& frame, const Rect& anchor,
                                                double* score = nullptr);
    // Against every usable anchor (screens and "device:" anchors alike): the longest shared side
    // wins, an equal one goes to the anchor id that sorts first.
    static std::optional<Record> capture(const std::vector<Screen>& anchors, const Rect& frame);
    // The preferred anchor's record whenever the frame still touches it, else capture().
    static std::optional<Record> capturePreferring(const std::vector<Screen>& anchors, const std::string& preferred,
                                                   const Rect& frame);
    // Where a record puts a display of `size` beside `anchor`: its edge and fraction, or a legacy
    // offset that must still touch the anchor. None for an unusable anchor, size or record.
    static std::optional<Rect> savedOrigin(const Record& record, const Rect& anchor, Size size);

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
        bool saved = false;  // the remembered spot, and every display that stays where it is
        bool slid = false;   // the remembered spot was taken and the display moved along the same side
        // A live display that hangs on `through`, being placed: where it would sit beside that new frame.
        std::optional<std::string> through{};
        std::optional<Rect> logical{};
        bool operator==(const Placement&) const = default;
    };
    // Every device display at once: `devices` to place (ids sort the order; one placed earlier
    // occupies its frame for the later ones), `fixed` live ones that stay. A device goes to its
    // remembered spot when free, else slides along the same side, else takes the first free spot
    // beside the main screen or another one. A device that finds no spot has no entry.
    static std::map<std::string, Placement> layout(const std::vector<std::pair<std::string, Size>>& devices,
                                                   const std::vector<std::pair<std::string, Rect>>& fixed,
                                                   const std::vector<Screen>& screens, const RecordLookup& record);

    // One display beside the screens alone: the remembered spot when free (`usedSaved` set), else
    // the fallback spot. None for an unusable size or when neither spot is free.
    static std::optional<Rect> resolveDisplayPlacement(const std::optional<Record>& record,
                                                       const std::vector<Screen>& screens, Size size,
                                                       bool* usedSaved = nullptr);

    // When a device display has become the main display (the one at the origin), the shift of every
    // display that makes the preferred physical display, else the first physical one, main again.
    struct RepairEntry {
        std::string uuid;
        double x = 0, y = 0;
        bool deviceDisplay = false;
    };
    struct Repair {
        std::string uuid;
        double dx = 0, dy = 0;
        bool operator==(const Repair&) const = default;
    };
    static std::optional<Repair> mainDisplayRepair(const std::vector<RepairEntry>& entries,
                                                   const std::optional<std::string>& preferred);

    // --- The live displays.
    struct LiveDeviceDisplay {
        std::string id;  // the known device whose numbers match, else "display:" + number
        Rect bounds;
        display::DisplayID displayID = 0;
        bool operator==(const LiveDeviceDisplay&) const = default;
    };
    static std::vector<LiveDeviceDisplay> liveDeviceDisplays(display::DisplaySystem& system,
                                                             const std::vector<std::string>& knownIDs,
                                                             std::optional<display::DisplayID> excluded);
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
