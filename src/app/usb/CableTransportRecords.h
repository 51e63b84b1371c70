#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

// The mux lanes of one cable tool run: the control lane and the optional camera, sound and mic
// lanes, each a loopback port and a 32-byte token. The tokens are secrets of the run: the owner
// calls wipe() once they were written to the tool, or when the route is dropped unused.
struct USBMuxControlRoute {
    static std::optional<USBMuxControlRoute> make(std::uint16_t port, ByteView token);

    bool addCamera(std::uint16_t lanePort, ByteView laneToken);
    bool addSound(std::uint16_t lanePort, ByteView laneToken);
    bool addMic(std::uint16_t lanePort, ByteView laneToken);

    // Ports are announced mic, sound, camera, control; "--mux-v3" always comes last.
    std::vector<std::string> arguments() const;
    // The tokens in the order control, camera, sound, mic, for the lanes that are present.
    Bytes stdinTokens() const;
    void wipe();

    std::uint16_t port = 0;
    crypto::SecretBytes token;
    std::uint16_t cameraPort = 0;
    crypto::SecretBytes cameraToken;
    std::uint16_t soundPort = 0;
    crypto::SecretBytes soundToken;
    std::uint16_t micPort = 0;
    crypto::SecretBytes micToken;
    bool fullControl = false;

private:
    USBMuxControlRoute() = default;
};

// The transport a session is armed for, and the route on which it authenticated.
enum class MacTransportPreference { automatic, wifi, cable };
std::string_view rawValue(MacTransportPreference preference);
std::string_view title(MacTransportPreference preference);
std::optional<MacTransportPreference> macTransportPreferenceFromRaw(std::string_view raw);
inline constexpr MacTransportPreference allMacTransportPreferences[] = {
    MacTransportPreference::automatic, MacTransportPreference::wifi, MacTransportPreference::cable};

// One Android device seen by the tool's detect command.
struct USBDeviceCandidate {
    std::string id;
    bool accessory = false;
    bool present = true;
    std::optional<std::uint32_t> location;
    std::optional<std::string> model;

    bool operator==(const USBDeviceCandidate&) const = default;

    std::string title() const;
    static std::optional<std::string> modelCode(std::string_view text);
    static std::optional<std::string> preferred(const std::vector<USBDeviceCandidate>& candidates,
                                                const std::optional<std::string>& remembered);
};

// Cuts a helper's output into trimmed UTF-8 lines; a line longer than `cap` bytes is dropped whole.
// Any thread.
class TransportOutputBuffer {
public:
    static constexpr std::size_t cap = 8192;
    std::vector<std::string> append(ByteView data);
    std::vector<std::string> finish();

private:
    std::mutex lock_;
    std::string pending_;
    bool oversized_ = false;
};

// A line as the app reads it: invalid UTF-8 replaced, white space trimmed from both ends.
std::string decodeHelperLine(std::string_view bytes);

}  // namespace tandril
