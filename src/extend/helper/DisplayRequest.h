#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"

namespace tandril::extend {

// One screen shape the device may switch to during the session.
struct DisplayGeometry {
    std::string screen;  // "main", "cover" or "inner"
    int rotation = 0;    // 0, 90, 180 or 270
    int width = 0, height = 0;
    bool operator==(const DisplayGeometry&) const = default;
};

// The device's first packet on a display connection, read strictly and then kept unchanged for the
// session: who it is, its screen, the modes it decodes, the chosen one, the zoom and, from version
// 3, the geometries it may switch to. Also builds the configuration packet sent back and reads the
// two small device packets whose meaning depends on the version.
class DisplayRequest {
public:
    static constexpr std::uint8_t requestType = 0x20;
    static constexpr std::uint8_t configurationType = 0x01;
    static constexpr std::uint8_t surfaceRefreshType = 0x15;
    static constexpr std::uint8_t geometryUpdateType = 0x17;
    static constexpr std::size_t maximumPacket = 4096;

    // The request, or none with `error` set to the text the device is shown.
    static std::optional<DisplayRequest> parsePacket(ByteView packet, std::string* error = nullptr);

    const nlohmann::json& values() const { return values_; }
    int version() const;
    int width() const;
    int height() const;
    int fps() const;
    int zoom() const;
    std::string profile() const;
    std::string deviceID() const;  // lower-cased
    std::string deviceName() const;
    int nativeWidth() const;
    int nativeHeight() const;
    std::vector<DisplayGeometry> geometries() const;  // empty before version 3

    bool supportsSurfaceRefresh() const { return version() >= 2; }
    bool supportsGeometryUpdates() const { return version() >= 3; }
    bool supportsFling() const { return version() >= 4; }
    bool supportsPinch() const { return version() >= 4; }

    Bytes configurationPacket(std::uint32_t width, std::uint32_t height, bool inputEnabled) const;
    Bytes configurationPacket(bool inputEnabled) const;
    // 0 for anything but a 5-byte refresh on a version 2 or later request.
    std::uint32_t surfaceRefreshSerial(ByteView packet) const;
    std::optional<DisplayGeometry> geometryUpdate(ByteView packet) const;
    bool allows(int width, int height) const;
    // A reconnecting device fits the running display: same device, an allowed size, same rate,
    // zoom and profile.
    bool isCompatible(const DisplayRequest& other) const;

    // The rules the plan and the geometry switch share.
    static bool zoomSupported(int zoom) { return zoom == 100 || zoom == 200; }
    static int maximumModeAxis(int axis) { return axis + axis / 4; }
    static std::optional<DisplayGeometry> geometry(const nlohmann::json& value, int zoom);

private:
    explicit DisplayRequest(nlohmann::json values) : values_(std::move(values)) {}
    nlohmann::json values_;
};

}  // namespace tandril::extend
