#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "MediaTime.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

// An error of the virtual camera: a code in the camera error domain and the sentence shown for it.
class CameraError : public std::runtime_error {
public:
    CameraError(int code, const std::string& sentence) : std::runtime_error(sentence), code_(code) {}
    int code() const { return code_; }
    static std::string domain();  // the app identifier followed by ".camera"

private:
    int code_;
};

// What the app and the camera program agree on: the placeholder's identifiers, the one format and
// the names under which the two processes exchange the roster and the viewer count.
namespace CameraContract {

Uuid deviceID();  // the placeholder device, published while no phone is listed
Uuid streamID();  // the placeholder's source stream
Uuid sinkStreamID();  // the placeholder's sink stream
inline constexpr std::int32_t width = 1280;
inline constexpr std::int32_t height = 720;
// '420v': 8-bit bi-planar Y'CbCr 4:2:0, video range (NV12 on the PipeWire side).
inline constexpr std::uint32_t pixelFormat = 0x34323076;
inline constexpr MediaTime frameDuration = MediaTime::make(1, 30);
// NV12 frame: full-size luma plane followed by the half-size interleaved chroma plane.
inline constexpr std::size_t frameBytes = std::size_t(width) * height * 3 / 2;

inline constexpr std::string_view viewersProperty = "4cc_view_glob_0000";
inline constexpr std::string_view rosterProperty = "4cc_rost_glob_0000";
// The session manager's metadata key under which the roster JSON is written on a camera node.
inline constexpr std::string_view rosterMetadataKey = "tandril.camera.roster";

inline constexpr std::string_view formatSentence = "Only the advertised 1280 \u00d7 720 420v format is supported.";
inline constexpr std::string_view durationSentence = "Only the advertised 30 fps frame duration is supported.";

CameraError failure(int code, std::string_view sentence);
// Throws the code-2 error for a format index other than 0, else the code-3 error for a duration
// other than 1/30 s; absent values pass.
void validate(std::optional<int> formatIndex, std::optional<MediaTime> duration);

}  // namespace CameraContract

}  // namespace tandril
