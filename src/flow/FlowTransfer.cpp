#include "flow/FlowTransfer.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

#include "platform/common/BigEndian.h"

namespace tandril::flow {

namespace {

constexpr char prefix[] = "QVXFR";

template <class T>
void put(Bytes& out, T value) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    storeBigEndian(out.data() + at, value);
}

std::optional<std::string> executable(long pid) {
    char path[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof path)) return std::nullopt;
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

std::string flowLowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

std::optional<FlowTransferAuth> FlowTransferAuth::fromSecret(ByteView secret) {
    if (secret.size() != secretBytes) return std::nullopt;
    if (std::all_of(secret.begin(), secret.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return FlowTransferAuth(secret);
}

Bytes FlowTransferAuth::message(const std::string& target, double x, double y, const std::string& from,
                                std::uint64_t counter) {
    const std::string t = flowLowercase(target), f = flowLowercase(from);
    Bytes out(prefix, prefix + 5);
    put(out, counter);
    put(out, std::bit_cast<std::uint64_t>(x));
    put(out, std::bit_cast<std::uint64_t>(y));
    put(out, static_cast<std::uint32_t>(t.size()));
    out.insert(out.end(), t.begin(), t.end());
    put(out, static_cast<std::uint32_t>(f.size()));
    out.insert(out.end(), f.begin(), f.end());
    return out;
}

std::uint64_t FlowTransferAuth::nextCounter(std::uint64_t nowMilliseconds) {
    lastSent_ = std::max(nowMilliseconds, lastSent_ + 1);
    return lastSent_;
}

Bytes FlowTransferAuth::sign(const std::string& target, double x, double y, const std::string& from,
                             std::uint64_t counter) const {
    const auto code = crypto::hmacSha256(secret_.view(), message(target, x, y, from, counter));
    return Bytes(code.begin(), code.end());
}

bool FlowTransferAuth::accept(const std::string& target, double x, double y, const std::string& from,
                              std::uint64_t counter, ByteView code, std::uint64_t nowMilliseconds) {
    if (code.size() != 32 || !std::isfinite(x) || !std::isfinite(y)) return false;
    if (!crypto::hmacSha256Valid(secret_.view(), message(target, x, y, from, counter), code)) return false;
    const std::uint64_t distance = nowMilliseconds > counter ? nowMilliseconds - counter : counter - nowMilliseconds;
    if (distance > freshness) return false;
    const std::string sender = flowLowercase(from);
    const auto known = lastAccepted_.find(sender);
    if (counter <= (known == lastAccepted_.end() ? 0 : known->second)) return false;
    lastAccepted_[sender] = counter;
    return true;
}

std::uint64_t flowNowMilliseconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool flowSibling(long pid) {
    if (pid <= 1 || pid == ::getpid()) return false;
    const auto theirs = executable(pid);
    const auto ours = executable(::getpid());
    return theirs && ours && *theirs == *ours;
}

}  // namespace tandril::flow
