#pragma once
// Pictures made ready for a picture message: a JPEG of at most 280,000 bytes, shrunk and lowered in
// quality step by step until it fits; dropped files and images loaded on a worker, results on the
// main thread.

#include <QImage>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

struct MessagesPicture {
    static constexpr int maximumStaged = 10;
    static constexpr int defaultMaxSide = 1600;
    static constexpr std::int64_t defaultMaxBytes = 280000;
    static constexpr int smallestSide = 320;
    // Pictures whose decoded form would need more are refused before decoding.
    static constexpr int allocationMegabytes = 256;

    struct Staged {
        Uuid id = Uuid::random();
        Bytes data;
        std::string mime = "image/jpeg";
        QImage thumbnail;
        bool operator==(const Staged& other) const {
            return id == other.id && data == other.data && mime == other.mime && thumbnail == other.thumbnail;
        }
    };

    // Why a picture is not staged or sent, shown where the person chose it.
    static constexpr const char* notAPicture = "Only pictures can be sent by text message";
    static constexpr const char* tooLarge = "This picture can\u2019t be made small enough to send by text message";

    // The sizes tried for an image's longer side, largest first (none below 320); a picture
    // smaller than that is tried at its own size only.
    static std::vector<QSize> sizes(QSize image, int maxSide = defaultMaxSide);
    // JPEG bytes of at most maxBytes, or none when no size and quality fits. Any thread.
    static std::optional<Bytes> fit(const QImage& image, int maxSide = defaultMaxSide,
                                    std::int64_t maxBytes = defaultMaxBytes);
    // A picture file read under the allocation limit; none for non-pictures and bombs. Any thread.
    static std::optional<QImage> read(const std::filesystem::path& file);
    // Why read() refused a file: a picture too large to decode, or no readable picture. Any thread.
    static const char* refusalOf(const std::filesystem::path& file);

    // One dropped item: a file or an image already in memory.
    using Item = std::variant<std::filesystem::path, QImage>;
    // Loads and fits the items on a worker, then calls done on the main thread with the staged
    // pictures in the items' order, how many items were refused and how many of those were
    // pictures too large to send. `context` going away first drops the result.
    static void load(std::vector<Item> items, QObject* context,
                     std::function<void(std::vector<Staged> staged, int rejected, int tooLarge)> done);
    // A chosen picture, fitted, or why it cannot be sent; neither when the choice was cancelled.
    struct Chosen {
        std::optional<Bytes> data;
        std::optional<QString> refusal;
    };
    // The open dialog for one picture.
    static Chosen choose(QWidget* parent = nullptr);
    // The file a person chose, read and fitted. Any thread.
    static Chosen chosen(const std::filesystem::path& file);
};

}  // namespace tandril
