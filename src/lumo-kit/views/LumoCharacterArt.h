#pragma once
// A character: still pictures of one pose at several pixel sizes and named motions (animated
// images played at one fixed rate), loaded from a JSON manifest beside its image files. Also the
// play request and the pure choice of the frame to show at an elapsed time. Arts, motions, plays and
// frames are immutable values, safe to share between threads; loading blocks the calling thread for
// the file reads and decoding (load elsewhere and hand the art over when that matters).
//
// Manifest: {"name": text, "stills": [file, ...], "motions": {name: {"file": file,
// "frameDuration": seconds, "hold": frame}}}; files are relative to the manifest's folder.

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tandril::lumo {

class LumoCharacterArt {
public:
    class Motion {
    public:
        static constexpr double shortestFrame = 1.0 / 60;
        static constexpr double defaultFrame = 0.04;
        // A motion whose decoded frames would take more memory than this does not load.
        static constexpr std::size_t frameByteLimit = std::size_t(512) << 20;
        // A frame duration at or below 1/60 s becomes 1/60 s (a value that is not a number is kept);
        // the hold is clamped into 0 … max(frames − 1, 0).
        Motion(std::vector<QImage> frames, double frameDuration, std::optional<std::int64_t> hold);
        // Every frame of the image file, in order (animated PNGs and GIFs frame by frame, other
        // formats as Qt reads them); none when the file cannot be read completely. Without a frame
        // duration, the delay the file gives its first frame (animated PNG or GIF), else 0.04 s.
        static std::optional<Motion> load(const QString& path, std::optional<double> frameDuration,
                                          std::optional<std::int64_t> hold);

        const std::vector<QImage>& frames() const { return frames_; }
        double frameDuration() const { return frameDuration_; }
        std::optional<std::int64_t> hold() const { return hold_; }
        double duration() const { return frameDuration_ * double(frames_.size()); }

    private:
        std::vector<QImage> frames_;
        double frameDuration_;
        std::optional<std::int64_t> hold_;
    };

    // Stills are ordered by pixel width, narrowest first (equal widths keep their order). Nothing is
    // checked: an empty list is accepted.
    LumoCharacterArt(QString name, std::vector<QImage> stills, std::map<QString, Motion> motions);
    // The art of a manifest file; none when the manifest cannot be read or decoded, lists no stills,
    // or any still fails to load. A motion that fails to load is left out.
    static std::optional<LumoCharacterArt> load(const QString& manifestPath);

    const QString& name() const { return data_->name; }
    const std::vector<QImage>& stills() const { return data_->stills; }
    const std::map<QString, Motion>& motions() const { return data_->motions; }
    const Motion* motion(const QString& name) const;
    // The narrowest still at least as wide as the length (rounded down to whole pixels), else the
    // widest; null without stills.
    const QImage* still(double coveringPixels) const;

    // Copies of one art are equal; two loads of one manifest are not.
    bool operator==(const LumoCharacterArt& other) const { return data_ == other.data_; }

private:
    struct Data {
        QString name;
        std::vector<QImage> stills;
        std::map<QString, Motion> motions;
    };
    std::shared_ptr<const Data> data_;
};

struct LumoCharacterPlay {
    enum class Kind { loop, once, still };
    Kind kind = Kind::still;
    QString motion;  // the named motion of loop and once; empty for still
    static LumoCharacterPlay loop(QString name) { return {Kind::loop, std::move(name)}; }
    static LumoCharacterPlay once(QString name) { return {Kind::once, std::move(name)}; }
    static LumoCharacterPlay still() { return {}; }
    bool operator==(const LumoCharacterPlay&) const = default;
};

struct LumoCharacterFrame {
    enum class Kind { motion, still };
    Kind kind = Kind::still;
    QString motion;
    std::int64_t index = 0;
    static LumoCharacterFrame still() { return {}; }
    static LumoCharacterFrame of(QString name, std::int64_t index) { return {Kind::motion, std::move(name), index}; }
    bool operator==(const LumoCharacterFrame&) const = default;

    // The frame to show `elapsed` seconds after the play started. Only indices inside the named
    // motion's frames come out. An elapsed time that is not a number counts as 0; one so long that
    // the frame count leaves a signed 64-bit range counts as the last count in it.
    static LumoCharacterFrame at(const LumoCharacterPlay& play, const LumoCharacterArt& art, double elapsed,
                                 bool reduceMotion, bool paused);
};

}  // namespace tandril::lumo
