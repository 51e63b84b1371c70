#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"

// Real media made in the test with libavcodec: H.264 as the phone sends it (Annex B, parameter sets
// repeated with each keyframe, no B-frames), and AAC or Opus packets with their configuration.
namespace tandril::testing::media {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// The colour of each picture: frame index, x, y -> colour.
using Painter = std::function<Rgb(int frame, int x, int y)>;

// Frame i's whole picture is one of four colours, changing every `run` frames: red, green, blue, white.
Rgb cycleColour(int frame, int run = 10);
Painter solidCycle(int run = 10);

struct AccessUnit {
    tandril::Bytes annexB;
    bool keyframe = false;
    int index = 0;
};

struct H264Options {
    int width = 320;
    int height = 240;
    int frames = 60;
    int fps = 30;
    int keyint = 30;           // frames between keyframes
    Painter painter = solidCycle();
    std::string profile = "baseline";
    // The colour the stream says it carries, and the matrix and range its pictures are converted
    // with: BT.601 limited range unless asked.
    bool bt709 = false;
    bool fullRange = false;
};

// Encodes with libavcodec's libx264 (ultrafast, zero latency); one access unit per picture.
std::vector<AccessUnit> encodeH264(const H264Options& options);

struct EncodedAudio {
    tandril::Bytes config;               // AAC: AudioSpecificConfig; Opus: its OpusHead
    std::vector<tandril::Bytes> packets; // one per codec frame
    int frameSize = 0;                   // samples per packet
};

// `seconds` of a `hz` tone at `amplitude`, 48 kHz, with `channels` channels. Silence when amplitude is 0.
EncodedAudio encodeAAC(double seconds, double hz = 440, float amplitude = 0.5f, int channels = 2,
                       int sampleRate = 48000);
EncodedAudio encodeOpus(double seconds, double hz = 440, float amplitude = 0.5f, int channels = 2);

// The NAL types of an Annex B unit, in order.
std::vector<int> nalTypes(const tandril::Bytes& annexB);

}  // namespace tandril::testing::media
