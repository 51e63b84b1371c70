#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/messages/MessagesModel.h"
#include "app/messages/MessagesRecords.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

// The phone's side of the messages protocol: what the companion sends, and a scripted phone that
// reads the Mac's requests strictly and answers them from its own store.
namespace tandril::testing {

namespace phone {
Bytes dump(const nlohmann::json& object);
nlohmann::json threadJSON(const SmsThreadSummary& thread);
nlohmann::json messageJSON(const SmsMessage& message);
Bytes capabilities(const MessagesCapabilities& caps);
Bytes features(std::int64_t parts, std::int64_t maxPartBytes, std::int64_t chunkBytes);
Bytes threads(const Uuid& id, const std::vector<SmsThreadSummary>& list, const std::optional<MessagesCursor>& next);
Bytes thread(const Uuid& id, std::int64_t threadId, const std::vector<SmsMessage>& list,
             const std::optional<MessagesCursor>& next);
Bytes sent(const Uuid& id, const std::optional<std::string>& failure = std::nullopt);
Bytes error(const Uuid& id, const std::string& reason);
Bytes marked(const Uuid& id, const std::string& status);
Bytes callResult(const Uuid& id, const std::string& status);
Bytes incoming(const SmsIncoming& message);
Bytes call(const std::string& state, const std::optional<std::string>& address = std::nullopt,
           const std::optional<std::string>& name = std::nullopt);
Bytes callPhoto(const std::string& address, ByteView jpeg);
Bytes callMissed(const std::optional<std::string>& address = std::nullopt, const std::optional<std::string>& name = std::nullopt);
struct PartMeta {
    std::optional<std::string> mime;
    std::optional<std::int64_t> width, height, durationMs;
};
Bytes partData(const Uuid& id, std::int64_t offset, std::int64_t total, ByteView data, const PartMeta& meta = {});
Bytes partError(const Uuid& id, const std::string& reason);
}  // namespace phone

// A real JPEG made with the image library, for pictures and caller photos.
Bytes makeJpeg(int width, int height, int quality = 85);

// Checks one object the Mac sent as the phone reads it: envelope, key set and value bounds.
// Returns the problem, or nothing when the request is well formed.
std::optional<std::string> checkMacRequest(const nlohmann::json& request);

class MessagesPhone {
public:
    MessagesCapabilities capabilities{true, true, true, true, 100, 200, 2000};
    std::optional<MessagesFeatures> partFeatures = MessagesFeatures{1, 4 * 1024 * 1024, 8192};
    std::vector<SmsThreadSummary> threads;
    std::map<std::int64_t, std::vector<SmsMessage>> messages;  // by thread
    std::map<std::tuple<std::int64_t, std::int64_t, PartVariant>, Bytes> parts;  // (message, part, variant)

    // When false, requests are recorded and nothing is answered.
    bool answer = true;
    // When true, a text sent into a thread joins that thread's messages (and its summary) as a sent
    // message, as a phone's own store keeps it; a later listing then shows it.
    bool keepSent = false;
    std::vector<nlohmann::json> received;
    std::vector<std::string> problems;
    std::deque<Bytes> outbox;

    // Pictures the Mac sent, reassembled from their chunks.
    struct Picture {
        Uuid id;
        std::string mime;
        std::string text;
        Bytes bytes;
    };
    std::vector<Picture> pictures;

    MessagesModel::SendFunction sender();
    // Hands every queued answer to the model (answers that cause more requests included).
    void deliver(MessagesModel& model, const std::string& device, const Uuid& channel);
    std::vector<nlohmann::json> sentOfType(const std::string& type) const;
    void handle(const nlohmann::json& request);

private:
    std::map<std::string, std::map<std::int64_t, Bytes>> chunks_;  // request id → index → bytes
    std::map<std::string, std::int64_t> chunkTotals_;
};

}  // namespace tandril::testing
