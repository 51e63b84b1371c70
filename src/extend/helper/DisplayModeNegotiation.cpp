#include "extend/helper/DisplayModeNegotiation.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/common/Ascii.h"
#include "platform/common/Utf8.h"

namespace tandril::extend {
namespace {

using json = nlohmann::json;

constexpr std::size_t inventoryLimit = 4608;
constexpr std::size_t selectionLimit = 512;

std::optional<int> wholeIn(const json& v, int min, int max) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d || d < min || d > max) return std::nullopt;
    return static_cast<int>(d);
}

bool fail(std::string& error, const char* message) {
    error = message;
    return false;
}

std::optional<json> parseSelection(const std::string& text, const DisplayRequest& request, std::string& error) {
    const char* invalid = "Invalid selected display mode.";
    if (text.size() > selectionLimit || !validUtf8(text)) return fail(error, invalid), std::nullopt;
    const json s = json::parse(text, nullptr, false);
    std::set<std::string> keys;
    if (s.is_object())
        for (const auto& [k, v] : s.items()) keys.insert(k);
    if (!s.is_object() || keys != std::set<std::string>{"deviceId", "width", "height", "fps", "profile"})
        return fail(error, invalid), std::nullopt;
    const auto& id = s.at("deviceId");
    if (!id.is_string() || asciiLowercased(id.get<std::string>()) != request.deviceID())
        return fail(error, "The selected display belongs to a different Android device. Choose its settings again."),
               std::nullopt;
    const auto& profile = s.at("profile");
    if (!wholeIn(s.at("width"), 320, 8192) || !wholeIn(s.at("height"), 320, 8192) || !wholeIn(s.at("fps"), 30, 1000) ||
        !profile.is_string() || (profile != "high" && profile != "baseline"))
        return fail(error, invalid), std::nullopt;
    return json{{"width", s.at("width")}, {"height", s.at("height")}, {"fps", s.at("fps")}, {"profile", profile}};
}

bool sameMode(const json& mode, const json& wanted) {
    return mode.is_object() && mode.value("width", json()) == wanted.at("width") &&
           mode.value("height", json()) == wanted.at("height") && mode.value("fps", json()) == wanted.at("fps") &&
           mode.value("profile", json()) == wanted.at("profile");
}

}  // namespace

unsigned zoomPoints(unsigned pixels, unsigned zoom) {
    auto points = static_cast<unsigned>(std::round(static_cast<double>(pixels) * 100 / zoom));
    return points % 2 ? points + 1 : points;
}

unsigned zoomBacking(unsigned points, unsigned zoom) { return zoom <= 100 ? points : points * 2; }

std::optional<std::string> DisplayModeNegotiation::inventoryLine(const DisplayRequest& request, bool cable, const char* phase) {
    json values = request.values();
    values["route"] = cable ? "cable" : "wifi";
    values["phase"] = phase;
    const std::string text = values.dump();
    if (text.size() > inventoryLimit) return std::nullopt;
    return "display-modes " + text;
}

std::optional<DisplayRequest> DisplayModeNegotiation::negotiate(const std::optional<DisplayRequest>& request,
                                                                const std::optional<std::string>& selection, bool cable,
                                                                const Exchange& exchange, const Inventory& inventory,
                                                                std::string& error) {
    if (!request) return fail(error, "Display capabilities are unavailable."), std::nullopt;
    if (inventory)
        if (auto line = inventoryLine(*request, cable, "offered")) inventory(*line);
    const json& v = request->values();
    json wanted{{"width", v.at("selectedWidth")}, {"height", v.at("selectedHeight")}, {"fps", v.at("selectedFps")},
                {"profile", v.at("selectedProfile")}};
    if (selection) {
        auto chosen = parseSelection(*selection, *request, error);
        if (!chosen) return std::nullopt;
        wanted = *chosen;
    }
    if (!cable && wanted.at("fps").get<double>() > 60)
        return fail(error, "Wi-Fi supports up to 60 Hz. Choose a supported rate; the resolution has not been reduced."),
               std::nullopt;
    const auto& modes = v.at("modes");
    if (std::none_of(modes.begin(), modes.end(), [&](const json& m) { return sameMode(m, wanted); }))
        return fail(error, "The selected resolution and refresh rate are unavailable. Choose another mode; no substitute was applied."),
               std::nullopt;
    if (request->zoom() == 200 &&
        (static_cast<long long>(wanted.at("width").get<double>()) % 4 || static_cast<long long>(wanted.at("height").get<double>()) % 4))
        return fail(error, "The selected resolution does not support the current zoom. Change zoom on Android first."),
               std::nullopt;
    if (request->version() < 5) {
        if (selection)
            return fail(error, "Update Tandril on Android to change display settings from this Mac (display protocol 5 required)."),
                   std::nullopt;
        return request;
    }
    const json ask{{"width", wanted.at("width")},   {"height", wanted.at("height")},     {"fps", wanted.at("fps")},
                   {"profile", wanted.at("profile")}, {"explicit", selection.has_value()}, {"version", 1},
                   {"deviceId", request->deviceID()}, {"zoomPercent", request->zoom()}};
    Bytes packet{0x21};
    const std::string text = ask.dump();
    packet.insert(packet.end(), text.begin(), text.end());
    const auto reply = exchange ? exchange(packet) : std::nullopt;
    std::string ignored;
    auto answer = reply ? DisplayRequest::parsePacket(*reply, &ignored) : std::nullopt;
    if (!answer) return fail(error, "Android did not acknowledge the selected display mode. No substitute was applied."), std::nullopt;
    const json& a = answer->values();
    const json selected{{"width", a.at("selectedWidth")}, {"height", a.at("selectedHeight")}, {"fps", a.at("selectedFps")},
                        {"profile", a.at("selectedProfile")}};
    if (answer->version() != 5 || answer->deviceID() != request->deviceID() || selected != wanted ||
        answer->zoom() != request->zoom() || a.at("nativeWidth") != v.at("nativeWidth") ||
        a.at("nativeHeight") != v.at("nativeHeight") || a.at("modes") != v.at("modes"))
        return fail(error, "Android acknowledged a different display mode. The requested mode was not applied."), std::nullopt;
    if (inventory)
        if (auto line = inventoryLine(*answer, cable, "confirmed")) inventory(*line);
    return answer;
}

std::optional<DisplayPublicationPlan> DisplayPublicationPlan::forRequestValues(const json& values, std::string& error) {
    error.clear();
    const auto modes = values.is_object() ? values.find("modes") : values.end();
    const auto geometries = values.is_object() ? values.find("geometries") : values.end();
    if (!values.is_object() || values.size() > 13 || modes == values.end() || !modes->is_array() || modes->size() > 24 ||
        (geometries != values.end() && (!geometries->is_array() || geometries->size() > 8))) {
        error = "Invalid display publication request.";
        return std::nullopt;
    }
    const std::string text = values.dump();
    if (text.size() > 4095) {
        error = "Display publication request exceeds its limit.";
        return std::nullopt;
    }
    Bytes packet{DisplayRequest::requestType};
    packet.insert(packet.end(), text.begin(), text.end());
    auto request = DisplayRequest::parsePacket(packet, &error);
    if (!request) return std::nullopt;

    const auto zoom = static_cast<unsigned>(request->zoom());
    auto envelope = [&](unsigned w, unsigned h, unsigned& maxW, unsigned& maxH) {
        maxW = std::max({maxW, w, zoomBacking(zoomPoints(w, zoom), zoom)});
        maxH = std::max({maxH, h, zoomBacking(zoomPoints(h, zoom), zoom)});
    };
    DisplayPublicationPlan plan;
    plan.pixelWidth = static_cast<unsigned>(request->width());
    plan.pixelHeight = static_cast<unsigned>(request->height());
    envelope(plan.pixelWidth, plan.pixelHeight, plan.maxPixelsWide, plan.maxPixelsHigh);
    const char* const screens[] = {"main", "cover", "inner"};
    plan.futureGeometries = json::array();
    for (const auto& g : request->geometries()) {
        const auto w = static_cast<unsigned>(g.width), h = static_cast<unsigned>(g.height);
        envelope(w, h, plan.maxPixelsWide, plan.maxPixelsHigh);
        int index = 0;
        for (int i = 0; i < 3; ++i)
            if (g.screen == screens[i]) index = i;
        plan.futureGeometries.push_back({{"screen", index}, {"rotation", g.rotation}, {"pixelWidth", w}, {"pixelHeight", h},
                                         {"logicalWidth", zoomPoints(w, zoom)}, {"logicalHeight", zoomPoints(h, zoom)}});
    }
    if (static_cast<unsigned long long>(plan.maxPixelsWide) * plan.maxPixelsHigh > pixelBudget) {
        error = "Display publication envelope exceeds the application pixel budget.";
        return std::nullopt;
    }
    plan.zoomPercent = zoom;
    plan.scaleFactor = zoom <= 100 ? 1 : 2;
    plan.fps = static_cast<unsigned>(request->fps());
    plan.logicalWidth = zoomPoints(plan.pixelWidth, zoom);
    plan.logicalHeight = zoomPoints(plan.pixelHeight, zoom);
    plan.backingWidth = zoomBacking(plan.logicalWidth, zoom);
    plan.backingHeight = zoomBacking(plan.logicalHeight, zoom);
    plan.initialModes = json::array({{{"logicalWidth", plan.logicalWidth},
                                      {"logicalHeight", plan.logicalHeight},
                                      {"pixelWidth", plan.pixelWidth},
                                      {"pixelHeight", plan.pixelHeight},
                                      {"fps", plan.fps}}});
    plan.diagnosticValues = {{"version", 1},
                             {"requestVersion", request->version()},
                             {"zoomPercent", plan.zoomPercent},
                             {"scaleFactor", plan.scaleFactor},
                             {"hiDPI", plan.scaleFactor == 2},
                             {"maxPixelsWide", plan.maxPixelsWide},
                             {"maxPixelsHigh", plan.maxPixelsHigh},
                             {"envelopePixels", static_cast<unsigned long long>(plan.maxPixelsWide) * plan.maxPixelsHigh},
                             {"initialModes", plan.initialModes},
                             {"futureGeometries", plan.futureGeometries}};
    return plan;
}

}  // namespace tandril::extend
