#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/messages/Attachments.h"
#include "app/messages/MessagesRecords.h"

namespace tandril {

// Whole message parts on disk: root / device / "<message>-<part>" / file, kept under a size limit
// by evicting the least recently used parts. Housekeeping ignores its errors.
class AttachmentCache {
public:
    static constexpr std::int64_t defaultLimit = 536870912;  // 512 MiB
    // "Tandril Messages Attachments" in the per-user temporary folder (empty when that is unusable).
    static std::filesystem::path defaultRoot();

    explicit AttachmentCache(std::filesystem::path root = defaultRoot(), std::int64_t limit = defaultLimit,
                             bool clearOnStart = true);

    const std::filesystem::path& root() const { return root_; }
    std::int64_t limit() const { return limit_; }

    struct Location {
        std::filesystem::path partial;
        std::filesystem::path final;
    };
    Location location(const AttachmentKey& key, const std::string& name);
    std::optional<std::filesystem::path> cached(const AttachmentKey& key);
    // Evicts least recently used parts until the files take at most `limit - reserve` bytes;
    // returns the evicted files, oldest first. Files in `keep` stay (and stay counted).
    std::vector<std::filesystem::path> trim(const std::set<std::filesystem::path>& keep = {}, std::int64_t reserve = 0);
    void clear(const std::string& deviceID);

    static std::string fileName(const SmsPart& part);
    static std::string fileExtension(const std::string& mime);
    static std::string sizeText(std::int64_t bytes);
    // The device id as a folder name: letters, marks and digits kept, the rest "_", 64 at most.
    static std::string safeDeviceID(const std::string& deviceID);

private:
    std::filesystem::path partFolder(const AttachmentKey& key) const;

    std::filesystem::path root_;
    std::int64_t limit_;
};

}  // namespace tandril
