#include "support/messages/MessagesPhone.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <jpeglib.h>

namespace tandril::testing {

using nlohmann::json;

namespace phone {

Bytes dump(const json& object) {
    const std::string text = object.dump();
    return Bytes(text.begin(), text.end());
}

json threadJSON(const SmsThreadSummary& t) {
    json o{{"threadId", t.id}, {"addresses", t.addresses}, {"snippet", t.snippet}, {"date", t.date}, {"unread", t.unreadCount}};
    if (!t.names.empty()) o["names"] = t.names;
    if (!t.groups.empty()) o["groups"] = t.groups;
    return o;
}

json messageJSON(const SmsMessage& m) {
    json o{{"id", m.id}, {"threadId", m.threadId}, {"address", m.address}, {"body", m.body}, {"date", m.date},
           {"box", std::string(rawValue(m.box))}, {"read", m.read}};
    if (m.truncated) o["truncated"] = true;
    if (!m.parts.empty()) {
        json parts = json::array();
        for (const auto& p : m.parts) {
            json part{{"id", p.id}, {"mime", p.mime}};
            if (p.name) part["name"] = *p.name;
            if (p.size) part["size"] = *p.size;
            parts.push_back(part);
        }
        o["parts"] = parts;
    }
    return o;
}

static json envelope(const std::string& type) { return json{{"type", type}, {"v", 1}}; }
static json envelope(const std::string& type, const Uuid& id) {
    return json{{"type", type}, {"v", 1}, {"requestId", id.lower()}};
}

static void cursor(json& o, const std::optional<MessagesCursor>& next) {
    if (next) o["next"] = json{{"beforeDate", next->beforeDate}, {"beforeId", next->beforeId.value_or(0)}};
}

Bytes capabilities(const MessagesCapabilities& c) {
    auto o = envelope("messages-capabilities");
    o.update(json{{"sms", c.sms}, {"read", c.read}, {"send", c.send}, {"receive", c.receive}, {"mms", true}, {"rcs", false},
                  {"maxThreads", c.maxThreads}, {"maxMessages", c.maxMessages}, {"maxTextBytes", c.maxTextBytes}});
    return dump(o);
}

Bytes features(std::int64_t parts, std::int64_t maxPartBytes, std::int64_t chunkBytes) {
    auto o = envelope("messages-features");
    o.update(json{{"parts", parts}, {"maxPartBytes", maxPartBytes}, {"chunkBytes", chunkBytes}});
    return dump(o);
}

Bytes threads(const Uuid& id, const std::vector<SmsThreadSummary>& list, const std::optional<MessagesCursor>& next) {
    auto o = envelope("messages-threads", id);
    o["threads"] = json::array();
    for (const auto& t : list) o["threads"].push_back(threadJSON(t));
    cursor(o, next);
    return dump(o);
}

Bytes thread(const Uuid& id, std::int64_t threadId, const std::vector<SmsMessage>& list,
             const std::optional<MessagesCursor>& next) {
    auto o = envelope("messages-thread", id);
    o["threadId"] = threadId;
    o["messages"] = json::array();
    for (const auto& m : list) o["messages"].push_back(messageJSON(m));
    cursor(o, next);
    return dump(o);
}

Bytes sent(const Uuid& id, const std::optional<std::string>& failure) {
    auto o = envelope("messages-sent", id);
    o["status"] = failure ? "failed" : "sent";
    if (failure) o["reason"] = *failure;
    return dump(o);
}

Bytes error(const Uuid& id, const std::string& reason) {
    auto o = envelope("messages-error", id);
    o["reason"] = reason;
    return dump(o);
}

Bytes marked(const Uuid& id, const std::string& status) {
    auto o = envelope("messages-marked", id);
    o["status"] = status;
    return dump(o);
}

Bytes callResult(const Uuid& id, const std::string& status) {
    auto o = envelope("messages-call-result", id);
    o["status"] = status;
    return dump(o);
}

Bytes incoming(const SmsIncoming& m) {
    auto o = envelope("messages-incoming");
    o.update(json{{"address", m.address}, {"body", m.body}, {"date", m.date}, {"dateSent", m.dateSent}});
    if (m.truncated) o["truncated"] = true;
    if (m.code) o["code"] = *m.code;
    return dump(o);
}

Bytes call(const std::string& state, const std::optional<std::string>& address, const std::optional<std::string>& name) {
    auto o = envelope("messages-call");
    o["state"] = state;
    if (address) o["address"] = *address;
    if (name) o["name"] = *name;
    return dump(o);
}

Bytes callPhoto(const std::string& address, ByteView jpeg) {
    auto o = envelope("messages-call-photo");
    o["address"] = address;
    o["photo"] = toBase64(jpeg);
    return dump(o);
}

Bytes callMissed(const std::optional<std::string>& address, const std::optional<std::string>& name) {
    auto o = envelope("messages-call-missed");
    if (address) o["address"] = *address;
    if (name) o["name"] = *name;
    return dump(o);
}

Bytes partData(const Uuid& id, std::int64_t offset, std::int64_t total, ByteView data, const PartMeta& meta) {
    auto o = envelope("messages-part-data", id);
    o.update(json{{"offset", offset}, {"total", total}, {"data", toBase64(data)}});
    if (meta.mime) o["mime"] = *meta.mime;
    if (meta.width) o["width"] = *meta.width;
    if (meta.height) o["height"] = *meta.height;
    if (meta.durationMs) o["durationMs"] = *meta.durationMs;
    return dump(o);
}

Bytes partError(const Uuid& id, const std::string& reason) {
    auto o = envelope("messages-part-error", id);
    o["reason"] = reason;
    return dump(o);
}

}  // namespace phone

Bytes makeJpeg(int width, int height, int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x) {
            row[static_cast<std::size_t>(x) * 3] = static_cast<JSAMPLE>((x * 7 + info.next_scanline * 3) & 0xFF);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<JSAMPLE>((x * 13) & 0xFF);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<JSAMPLE>((info.next_scanline * 11) & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

namespace {

bool keysAre(const json& o, std::set<std::string> required, std::set<std::string> optional = {}) {
    for (const auto& key : required)
        if (!o.contains(key)) return false;
    for (const auto& [key, value] : o.items())
        if (required.count(key) == 0 && optional.count(key) == 0) return false;
    return true;
}

bool integerIn(const json& o, const std::string& key, std::int64_t low, std::int64_t high) {
    if (!o.contains(key) || !o[key].is_number_integer()) return false;
    const auto v = o[key].get<std::int64_t>();
    return v >= low && v <= high;
}

const std::int64_t maxInt = INT64_MAX;

}  // namespace

std::optional<std::string> checkMacRequest(const json& r) {
    if (!r.is_object()) return "not an object";
    if (!r.contains("type") || !r["type"].is_string()) return "no type";
    if (!r.contains("v") || r["v"] != 1) return "no version 1";
    if (!r.contains("requestId") || !r["requestId"].is_string()) return "no request id";
    const std::string id = r["requestId"];
    const auto parsed = Uuid::parse(id);
    if (!parsed || parsed->lower() != id) return "request id not lower-case UUID text";
    const std::string type = r["type"];
    const std::set<std::string> env{"type", "v", "requestId"};
    const auto with = [&](std::set<std::string> more) {
        more.insert(env.begin(), env.end());
        return more;
    };
    if (type == "messages-hello") return keysAre(r, env) ? std::nullopt : std::optional<std::string>("hello keys");
    if (type == "messages-list-threads") {
        if (!keysAre(r, with({"limit"}), {"beforeDate", "beforeId"}) || !integerIn(r, "limit", 1, 100)) return "list-threads";
        if (r.contains("beforeId") && !r.contains("beforeDate")) return "list-threads cursor";
        return std::nullopt;
    }
    if (type == "messages-list-thread") {
        if (!keysAre(r, with({"threadId", "limit"}), {"beforeDate", "beforeId", "parts"}) || !integerIn(r, "limit", 1, 200) ||
            !integerIn(r, "threadId", 1, maxInt))
            return "list-thread";
        if (r.contains("parts") && r["parts"] != true) return "list-thread parts";
        return std::nullopt;
    }
    if (type == "messages-part") {
        if (!keysAre(r, with({"messageId", "partId", "variant", "offset", "length"})) || !integerIn(r, "messageId", 1, maxInt) ||
            !integerIn(r, "partId", 0, maxInt) || !integerIn(r, "offset", 0, maxInt) || !integerIn(r, "length", 1, 8192) ||
            !r["variant"].is_string() || (r["variant"] != "thumb" && r["variant"] != "full"))
            return "part";
        return std::nullopt;
    }
    if (type == "messages-send" || type == "messages-send-image") {
        const bool image = type == "messages-send-image";
        std::set<std::string> required{"text"};
        if (image) required.insert("mime");
        const bool byAddress = r.contains("address");
        required.insert(byAddress ? "address" : "threadId");
        if (!keysAre(r, with(required))) return "send keys";
        if (!r["text"].is_string()) return "send text";
        const std::string text = r["text"];
        if (text.size() > 2000 || (!image && text.empty())) return "send text length";
        if (byAddress && !r["address"].is_string()) return "send address";
        if (!byAddress && !integerIn(r, "threadId", 1, maxInt)) return "send thread";
        return std::nullopt;
    }
    if (type == "messages-image-chunk") {
        if (!keysAre(r, with({"index", "total", "data"})) || !integerIn(r, "total", 1, 86) || !r["data"].is_string())
            return "image chunk";
        if (!integerIn(r, "index", 0, r["total"].get<std::int64_t>() - 1)) return "image chunk index";
        return std::nullopt;
    }
    if (type == "messages-call-action") {
        if (!keysAre(r, with({"action"})) || (r["action"] != "answer" && r["action"] != "decline")) return "call action";
        return std::nullopt;
    }
    if (type == "messages-dial") return keysAre(r, with({"address"})) && r["address"].is_string() ? std::nullopt : std::optional<std::string>("dial");
    if (type == "messages-mark-read")
        return keysAre(r, with({"threadId"})) && integerIn(r, "threadId", 1, maxInt) ? std::nullopt : std::optional<std::string>("mark-read");
    return "unknown type " + type;
}

MessagesModel::SendFunction MessagesPhone::sender() {
    return [this](const json& request) { handle(request); };
}

std::vector<json> MessagesPhone::sentOfType(const std::string& type) const {
    std::vector<json> out;
    for (const auto& r : received)
        if (r.value("type", "") == type) out.push_back(r);
    return out;
}

void MessagesPhone::deliver(MessagesModel& model, const std::string& device, const Uuid& channel) {
    while (!outbox.empty()) {
        Bytes next = std::move(outbox.front());
        outbox.pop_front();
        model.receive(next, device, channel);
    }
}

namespace {

// Newest first: by date, then id, both descending; the cursor names the last row of a page.
template <class T, class DateOf, class IdOf>
std::pair<std::vector<T>, std::optional<MessagesCursor>> page(std::vector<T> rows, const json& request, DateOf dateOf, IdOf idOf) {
    std::sort(rows.begin(), rows.end(), [&](const T& a, const T& b) {
        return dateOf(a) != dateOf(b) ? dateOf(a) > dateOf(b) : idOf(a) > idOf(b);
    });
    if (request.contains("beforeDate")) {
        const auto date = request["beforeDate"].get<std::int64_t>();
        const auto id = request.value("beforeId", INT64_MAX);
        std::erase_if(rows, [&](const T& r) { return dateOf(r) > date || (dateOf(r) == date && idOf(r) >= id); });
    }
    const auto limit = static_cast<std::size_t>(request["limit"].get<std::int64_t>());
    std::optional<MessagesCursor> next;
    if (rows.size() > limit) {
        rows.resize(limit);
        next = MessagesCursor{dateOf(rows.back()), idOf(rows.back())};
    }
    return {std::move(rows), next};
}

}  // namespace

void MessagesPhone::handle(const json& request) {
    received.push_back(request);
    if (auto problem = checkMacRequest(request)) {
        problems.push_back(*problem);
        return;
    }
    const std::string type = request["type"];
    const auto id = *Uuid::parse(request["requestId"].get<std::string>());
    if (type == "messages-image-chunk") {
        Bytes data;
        if (!fromBase64(request["data"].get<std::string>(), data)) problems.push_back("image chunk base64");
        chunks_[id.lower()][request["index"].get<std::int64_t>()] = std::move(data);
        chunkTotals_[id.lower()] = request["total"].get<std::int64_t>();
        return;
    }
    if (type == "messages-send-image") {
        Picture picture{id, request["mime"], request["text"], {}};
        const auto& got = chunks_[id.lower()];
        const auto total = chunkTotals_.count(id.lower()) ? chunkTotals_[id.lower()] : 0;
        if (total == 0 || static_cast<std::int64_t>(got.size()) != total) problems.push_back("picture header before its chunks");
        for (const auto& [index, bytes] : got) picture.bytes.insert(picture.bytes.end(), bytes.begin(), bytes.end());
        pictures.push_back(std::move(picture));
        chunks_.erase(id.lower());
        if (answer) outbox.push_back(phone::sent(id));
        return;
    }
    if (!answer) return;
    if (type == "messages-hello") {
        outbox.push_back(phone::capabilities(capabilities));
        if (partFeatures) outbox.push_back(phone::features(partFeatures->parts, partFeatures->maxPartBytes, partFeatures->chunkBytes));
    } else if (type == "messages-list-threads") {
        auto [rows, next] = page(threads, request, [](const SmsThreadSummary& t) { return t.date; },
                                 [](const SmsThreadSummary& t) { return t.id; });
        outbox.push_back(phone::threads(id, rows, next));
    } else if (type == "messages-list-thread") {
        const auto threadId = request["threadId"].get<std::int64_t>();
        const bool withParts = request.contains("parts");
        std::vector<SmsMessage> rows = messages[threadId];
        if (!withParts)
            for (auto& m : rows) m.parts.clear();
        auto [pageRows, next] = page(rows, request, [](const SmsMessage& m) { return m.date; }, [](const SmsMessage& m) { return m.id; });
        outbox.push_back(phone::thread(id, threadId, pageRows, next));
    } else if (type == "messages-part") {
        const auto key = std::make_tuple(request["messageId"].get<std::int64_t>(), request["partId"].get<std::int64_t>(),
                                         request["variant"] == "thumb" ? PartVariant::thumb : PartVariant::full);
        const auto it = parts.find(key);
        if (it == parts.end()) {
            outbox.push_back(phone::partError(id, "not-found"));
            return;
        }
        const auto offset = request["offset"].get<std::int64_t>();
        const auto length = request["length"].get<std::int64_t>();
        const auto total = static_cast<std::int64_t>(it->second.size());
        const auto start = std::min(offset, total);
        const auto end = std::min(total, start + length);
        phone::PartMeta meta;
        if (offset == 0) meta.mime = "image/jpeg";
        outbox.push_back(phone::partData(id, offset, total, ByteView(it->second).subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), meta));
    } else if (type == "messages-send") {
        if (keepSent && request.contains("threadId")) {
            const auto threadId = request["threadId"].get<std::int64_t>();
            auto& list = messages[threadId];
            std::int64_t date = 0, messageId = 0;
            for (const auto& m : list) {
                date = std::max(date, m.date);
                messageId = std::max(messageId, m.id);
            }
            SmsMessage message;
            message.id = messageId + 1;
            message.threadId = threadId;
            message.address = list.empty() ? std::string() : list.front().address;
            message.body = request["text"].get<std::string>();
            message.date = date + 1000;
            message.box = SmsBox::sent;
            message.read = true;
            list.push_back(message);
            for (auto& t : threads)
                if (t.id == threadId) {
                    t.snippet = message.body;
                    t.date = message.date;
                }
        }
        outbox.push_back(phone::sent(id));
    } else if (type == "messages-dial") {
        outbox.push_back(phone::callResult(id, "dialing"));
    } else if (type == "messages-mark-read") {
        outbox.push_back(phone::marked(id, "done"));
    } else if (type == "messages-call-action") {
        outbox.push_back(phone::callResult(id, "done"));
    }
}

}  // namespace tandril::testing
