#include "lumo-kit/views/LumoCharacterArt.h"

#include "lumo-kit/views/LumoCharacterApng.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandril::lumo {
namespace {

// A manifest's file name below its folder. The name is a path below the folder, never absolute and
// never a way out of it: a ".." component names no file.
std::optional<QString> resolve(const QString& folder, const QString& name) {
    for (const QStringView part : QStringView(name).split(u'/')) {
        if (part == u"..") return std::nullopt;
    }
    return folder + '/' + name;
}

std::optional<QImage> firstImage(const QString& path) {
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

// The delay, in hundredths of a second, that a GIF's graphic control block gives its first image as
// written in the file; none when the file gives it none (or is not a GIF we can walk).
std::optional<int> gifWrittenDelay(const QByteArray& b) {
    const auto at = [&b](qsizetype i) { return i < b.size() ? int(uchar(b[i])) : -1; };
    if (!b.startsWith("GIF8")) return std::nullopt;
    qsizetype i = 13;
    if (at(10) < 0) return std::nullopt;
    if (at(10) & 0x80) i += 3 * (qsizetype(1) << ((at(10) & 0x07) + 1));  // the global colour table
    std::optional<int> delay;
    while (i < b.size()) {
        const int block = at(i);
        if (block != 0x21) break;  // the first image (or the end): the delay found so far is its own
        const int label = at(i + 1);
        if (label == 0xF9 && at(i + 2) >= 4 && at(i + 5) >= 0) delay = at(i + 4) | (at(i + 5) << 8);
        // Skip the extension's sub-blocks.
        i += 2;
        while (at(i) > 0) i += 1 + at(i);
        if (at(i) < 0) break;
        i += 1;
    }
    return delay;
}

// The first frame's delay in seconds, as the platform's image sources report it: the delay as
// written when it is above 0, else the delay the decoder plays it at (which lifts the near-zero
// delays of old files to 0.1 s). A GIF that writes no delay at all has none.
std::optional<double> gifDelay(const QByteArray& bytes, const QImageReader& reader) {
    const std::optional<int> written = gifWrittenDelay(bytes);
    if (!written) return std::nullopt;
    if (*written > 0) return *written / 100.0;
    if (const int played = reader.nextImageDelay(); played > 0) return played / 1000.0;
    return std::nullopt;
}

// Decoded manifest fields; a wrong type anywhere fails the whole manifest.
struct MotionEntry {
    QString file;
    std::optional<double> frameDuration;
    std::optional<std::int64_t> hold;
};

struct Manifest {
    QString name;
    std::vector<QString> stills;
    std::map<QString, MotionEntry> motions;
};

// JSON null counts as absent for the optional keys.
bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

std::optional<std::int64_t> integer(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Whole numbers that a signed 64-bit count holds (2^63 itself does not).
    if (!std::isfinite(d) || std::floor(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return std::int64_t(d);
}

std::optional<Manifest> decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject top = doc.object();
    Manifest m;
    if (!top.value("name").isString()) return std::nullopt;
    m.name = top.value("name").toString();
    if (!top.value("stills").isArray()) return std::nullopt;
    for (const QJsonValue& s : top.value("stills").toArray()) {
        if (!s.isString()) return std::nullopt;
        m.stills.push_back(s.toString());
    }
    const QJsonValue motions = top.value("motions");
    if (absent(motions)) return m;
    if (!motions.isObject()) return std::nullopt;
    const QJsonObject all = motions.toObject();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it.value().isObject()) return std::nullopt;
        const QJsonObject o = it.value().toObject();
        MotionEntry e;
        if (!o.value("file").isString()) return std::nullopt;
        e.file = o.value("file").toString();
        if (const QJsonValue d = o.value("frameDuration"); !absent(d)) {
            if (!d.isDouble()) return std::nullopt;
            e.frameDuration = d.toDouble();
        }
        if (const QJsonValue h = o.value("hold"); !absent(h)) {
            e.hold = integer(h);
            if (!e.hold) return std::nullopt;
        }
        m.motions.emplace(it.key(), std::move(e));
    }
    return m;
}

}  // namespace

LumoCharacterArt::Motion::Motion(std::vector<QImage> frames, double frameDuration, std::optional<std::int64_t> hold)
    : frames_(std::move(frames)), frameDuration_(frameDuration <= shortestFrame ? shortestFrame : frameDuration) {
    if (hold) {
        const std::int64_t last = frames_.empty() ? 0 : std::int64_t(frames_.size()) - 1;
        hold_ = std::min(std::max<std::int64_t>(*hold, 0), last);
    }
}

std::optional<LumoCharacterArt::Motion> LumoCharacterArt::Motion::load(const QString& path,
                                                                       std::optional<double> frameDuration,
                                                                       std::optional<std::int64_t> hold) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    file.close();

    // Animated PNGs are taken apart here; every other file goes to Qt's readers.
    LumoApng apng = LumoApng::decode(bytes, frameByteLimit);
    if (apng.status == LumoApng::Status::failed) return std::nullopt;
    if (apng.status == LumoApng::Status::decoded) {
        const double delay = apng.writtenDelay > 0 ? apng.writtenDelay : apng.playedDelay;
        return Motion(std::move(apng.frames), frameDuration.value_or(delay), hold);
    }

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead()) return std::nullopt;
    // Formats without animation report no count; they hold one image.
    const int count = std::max(reader.imageCount(), 1);
    std::vector<QImage> frames;
    std::optional<double> delay;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        QImage frame = reader.read();
        if (frame.isNull()) return std::nullopt;  // every frame must decode
        total += std::size_t(frame.sizeInBytes());
        if (total > frameByteLimit) return std::nullopt;
        if (i == 0 && !frameDuration && reader.format() == "gif") delay = gifDelay(bytes, reader);
        frames.push_back(std::move(frame));
    }
    return Motion(std::move(frames), frameDuration ? *frameDuration : delay.value_or(defaultFrame), hold);
}

LumoCharacterArt::LumoCharacterArt(QString name, std::vector<QImage> stills, std::map<QString, Motion> motions) {
    std::stable_sort(stills.begin(), stills.end(), [](const QImage& a, const QImage& b) { return a.width() < b.width(); });
    data_ = std::make_shared<const Data>(Data{std::move(name), std::move(stills), std::move(motions)});
}

std::optional<LumoCharacterArt> LumoCharacterArt::load(const QString& manifestPath) {
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::optional<Manifest> manifest = decode(file.readAll());
    if (!manifest || manifest->stills.empty()) return std::nullopt;
    const QString folder = QFileInfo(manifestPath).path();

    std::vector<QImage> stills;
    for (const QString& name : manifest->stills) {
        const std::optional<QString> path = resolve(folder, name);
        std::optional<QImage> image = path ? firstImage(*path) : std::nullopt;
        if (!image) return std::nullopt;  // every still must load
        stills.push_back(std::move(*image));
    }
    std::map<QString, Motion> motions;
    for (const auto& [name, entry] : manifest->motions) {
        const std::optional<QString> path = resolve(folder, entry.file);
        if (!path) continue;
        if (auto motion = Motion::load(*path, entry.frameDuration, entry.hold)) motions.emplace(name, std::move(*motion));
    }
    return LumoCharacterArt(manifest->name, std::move(stills), std::move(motions));
}

const LumoCharacterArt::Motion* LumoCharacterArt::motion(const QString& name) const {
    const auto it = data_->motions.find(name);
    return it == data_->motions.end() ? nullptr : &it->second;
}

const QImage* LumoCharacterArt::still(double coveringPixels) const {
    const auto& stills = data_->stills;
    if (stills.empty()) return nullptr;
    const double p = std::floor(coveringPixels);
    for (const QImage& s : stills) {
        if (double(s.width()) >= p) return &s;
    }
    return &stills.back();
}

LumoCharacterFrame LumoCharacterFrame::at(const LumoCharacterPlay& play, const LumoCharacterArt& art, double elapsed,
                                          bool reduceMotion, bool paused) {
    if (play.kind == LumoCharacterPlay::Kind::still) return still();
    const LumoCharacterArt::Motion* motion = art.motion(play.motion);
    if (!motion || motion->frames().empty()) return still();
    const auto n = std::int64_t(motion->frames().size());

    // Whole frame durations in the elapsed time, kept inside a signed 64-bit count.
    const double q = std::floor((elapsed > 0 ? elapsed : 0) / motion->frameDuration());
    std::int64_t i = 0;
    if (q >= 9223372036854775808.0) i = std::numeric_limits<std::int64_t>::max();
    else if (q > 0) i = std::int64_t(q);

    if (play.kind == LumoCharacterPlay::Kind::once) {
        if (reduceMotion || paused) return still();
        return i < n ? of(play.motion, i) : still();
    }
    if (reduceMotion || paused) return motion->hold() ? of(play.motion, *motion->hold()) : still();
    return of(play.motion, i % n);
}

}  // namespace tandril::lumo
