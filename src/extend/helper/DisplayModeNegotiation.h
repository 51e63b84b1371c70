#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extend/helper/DisplayRequest.h"

namespace tandril::extend {

// Rounds pixels at a zoom to points (halves away from zero), then up to an even number.
unsigned zoomPoints(unsigned pixels, unsigned zoom);
unsigned zoomBacking(unsigned points, unsigned zoom);

// Which mode is published: the device's own selection, or the one the user chose in the app,
// confirmed by the device over the wire first. Never substitutes another mode.
struct DisplayModeNegotiation {
    // Seals and sends the mode request, waits for one frame and returns its plaintext; none on failure.
    using Exchange = std::function<std::optional<Bytes>(const Bytes& packet)>;
    using Inventory = std::function<void(const std::string& body)>;

    // The request to publish, or none with `error` set to the text the device is shown.
    static std::optional<DisplayRequest> negotiate(const std::optional<DisplayRequest>& request,
                                                   const std::optional<std::string>& selection, bool cable,
                                                   const Exchange& exchange, const Inventory& inventory, std::string& error);
    // "display-modes {...}" with the route and phase, or none when it would pass 4608 bytes.
    static std::optional<std::string> inventoryLine(const DisplayRequest& request, bool cable, const char* phase);
};

// The exact numbers of the virtual display for an agreed request: pixel, logical and backing
// sizes, scale, rate, and the pixel envelope holding the selection and every future geometry.
struct DisplayPublicationPlan {
    static constexpr unsigned long long pixelBudget = 16'777'216;

    unsigned pixelWidth = 0, pixelHeight = 0;
    unsigned logicalWidth = 0, logicalHeight = 0;
    unsigned backingWidth = 0, backingHeight = 0;
    unsigned zoomPercent = 100, scaleFactor = 1, fps = 0;
    unsigned maxPixelsWide = 0, maxPixelsHigh = 0;
    nlohmann::json initialModes, futureGeometries, diagnosticValues;

    static std::optional<DisplayPublicationPlan> forRequestValues(const nlohmann::json& values, std::string& error);
};

}  // namespace tandril::extend
