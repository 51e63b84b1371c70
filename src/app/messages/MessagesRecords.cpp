#include "app/messages/MessagesRecords.h"

#include "platform/text/Normalization.h"

namespace tandril {

bool textEqual(std::string_view a, std::string_view b) { return normalization::canonicallyEqual(a, b); }

bool textListEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!textEqual(a[i], b[i])) return false;
    return true;
}

bool optionalTextEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || textEqual(*a, *b);
}

bool SmsThreadSummary::known() const {
    for (const auto& name : names)
        if (!name.empty()) return true;
    return false;
}

bool SmsThreadSummary::operator==(const SmsThreadSummary& o) const {
    return id == o.id && textListEqual(addresses, o.addresses) && textEqual(snippet, o.snippet) && date == o.date &&
           unreadCount == o.unreadCount && textListEqual(names, o.names) && textListEqual(groups, o.groups);
}

std::optional<SmsBox> smsBoxFromRaw(std::string_view raw) {
    if (raw == "inbox") return SmsBox::inbox;
    if (raw == "sent") return SmsBox::sent;
    if (raw == "failed") return SmsBox::failed;
    if (raw == "queued") return SmsBox::queued;
    return std::nullopt;
}

std::string_view rawValue(SmsBox box) {
    switch (box) {
    case SmsBox::inbox: return "inbox";
    case SmsBox::sent: return "sent";
    case SmsBox::failed: return "failed";
    case SmsBox::queued: return "queued";
    }
    return "inbox";
}

std::string SmsPart::kindWord() const {
    if (isImage()) return "photo";
    if (isVideo()) return "video";
    return "file";
}

bool SmsPart::operator==(const SmsPart& o) const {
    return id == o.id && textEqual(mime, o.mime) && optionalTextEqual(name, o.name) && size == o.size;
}

bool SmsMessage::operator==(const SmsMessage& o) const {
    return id == o.id && threadId == o.threadId && textEqual(address, o.address) && textEqual(body, o.body) &&
           date == o.date && box == o.box && read == o.read && truncated == o.truncated && parts == o.parts;
}

std::optional<PartVariant> partVariantFromRaw(std::string_view raw) {
    if (raw == "thumb") return PartVariant::thumb;
    if (raw == "full") return PartVariant::full;
    return std::nullopt;
}

std::string_view rawValue(PartVariant variant) { return variant == PartVariant::thumb ? "thumb" : "full"; }

bool PartChunk::operator==(const PartChunk& o) const {
    return offset == o.offset && total == o.total && data == o.data && optionalTextEqual(mime, o.mime) && width == o.width &&
           height == o.height && durationMs == o.durationMs;
}

bool SmsIncoming::operator==(const SmsIncoming& o) const {
    return textEqual(address, o.address) && textEqual(body, o.body) && date == o.date && dateSent == o.dateSent &&
           truncated == o.truncated && optionalTextEqual(code, o.code);
}

}  // namespace tandril

std::size_t std::hash<tandril::SmsPart>::operator()(const tandril::SmsPart& part) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(part.id);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(tandril::normalization::nfc(part.mime)));
    mix(part.name ? std::hash<std::string>{}(tandril::normalization::nfc(*part.name)) : 0x51ull);
    mix(part.size ? std::hash<std::int64_t>{}(*part.size) : 0x77ull);
    return h;
}
