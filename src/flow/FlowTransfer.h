#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"

// The pointer handed straight from one Duzu helper to another: a transfer signed with the secret
// all helpers of one run of the app share, fresh within 5 seconds and strictly rising per sender.
namespace tandril::flow {

class FlowTransferAuth {
public:
    static constexpr std::size_t secretBytes = 32;
    static constexpr std::uint64_t freshness = 5000;

    // None unless the secret is 32 bytes and not all zero.
    static std::optional<FlowTransferAuth> fromSecret(ByteView secret);

    // The signed bytes: a fixed prefix, the counter, x and y as IEEE 754 bit patterns, then the
    // target and sender ids, lower-cased, each after its length.
    static Bytes message(const std::string& target, double x, double y, const std::string& from,
                         std::uint64_t counter);
    std::uint64_t nextCounter(std::uint64_t nowMilliseconds);
    Bytes sign(const std::string& target, double x, double y, const std::string& from, std::uint64_t counter) const;
    bool accept(const std::string& target, double x, double y, const std::string& from, std::uint64_t counter,
                ByteView code, std::uint64_t nowMilliseconds);

private:
    explicit FlowTransferAuth(ByteView secret) : secret_(secret) {}
    crypto::SecretBytes secret_;
    std::map<std::string, std::uint64_t> lastAccepted_;
    std::uint64_t lastSent_ = 0;
};

// Wall-clock milliseconds since 1970, never below 0.
std::uint64_t flowNowMilliseconds();
// Whether `pid` is another running instance of this same executable.
bool flowSibling(long pid);
std::string flowLowercase(std::string text);

}  // namespace tandril::flow
