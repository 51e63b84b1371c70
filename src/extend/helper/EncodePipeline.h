#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "extend/helper/H264Encoder.h"

namespace tandril::extend {

// The encoder on a thread of its own. The capture thread converts the next picture while the
// encoder works on the last one, so a frame costs the longer of the two instead of their sum, and
// a picture goes into the encoder the moment it is free: no frame of delay is added. A picture
// handed over while another still waits for the encoder takes its place (the newest screen is the
// one worth sending; a key frame asked of the one replaced is asked of it).
class EncodePipeline {
public:
    struct Encoded {
        std::optional<H264Encoder::AccessUnit> unit;  // none when the encoder failed
        bool keyframeAsked = false;
        std::uint64_t encodeUs = 0;  // the encoder's own time on it
    };
    // Called on the encoder's thread, in the order the pictures were encoded.
    using Output = std::function<void(Encoded&& encoded)>;

    // None when the encoder's pictures cannot be made.
    static std::unique_ptr<EncodePipeline> start(std::unique_ptr<H264Encoder> encoder, Output output);
    // A picture in the encoder is finished and given to the output; one still waiting is dropped.
    ~EncodePipeline();
    EncodePipeline(const EncodePipeline&) = delete;
    EncodePipeline& operator=(const EncodePipeline&) = delete;

    // One thread (the capture's): converts a BGRA picture of any size into the encoder's next
    // picture and hands it over. False when it could not be converted.
    bool submit(const std::uint8_t* bgra, int width, int height, int stride, bool keyframe);
    // Any thread: a picture is in the encoder or waits for it.
    bool busy();
    // Any thread: waits until no picture is in the encoder or waits for it.
    void drain();
    // Any thread: waits until the encoder has taken the picture that waits, if one does.
    void awaitTaken();
    // Any thread: the rate the encoder takes from its next picture on.
    void setBitRate(int bitsPerSecond);
    // What does not change while it runs: settings and parameter sets.
    const H264Encoder& encoder() const { return *encoder_; }
    // Pictures that were replaced before the encoder took them.
    std::uint64_t replaced();

private:
    EncodePipeline(std::unique_ptr<H264Encoder> encoder, Output output);
    void serve();

    std::unique_ptr<H264Encoder> encoder_;
    Output output_;
    std::vector<std::unique_ptr<H264Encoder::Picture>> pictures_;  // three: encoding, waiting, filling

    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::vector<int> free_;  // pictures no one uses
    int waiting_ = -1;
    bool waitingKey_ = false;
    bool working_ = false;
    bool stop_ = false;
    int bitRate_ = 0;  // 0: unchanged
    std::uint64_t replaced_ = 0;
    std::thread thread_;
};

}  // namespace tandril::extend
