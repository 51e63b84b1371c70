#include "support/files/FilePhone.h"

#include <cstring>
#include <memory>

#include "platform/common/BigEndian.h"
#include "platform/crypto/Crypto.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/SecureFrameCodec.h"

namespace tandril::test {

namespace {

template <typename T>
void put(Bytes& b, T v) {
    b.resize(b.size() + sizeof(T));
    storeBigEndian(b.data() + b.size() - sizeof(T), v);
}
void put16(Bytes& b, std::uint16_t v) { put(b, v); }
void put32(Bytes& b, std::uint32_t v) { put(b, v); }
void put64(Bytes& b, std::uint64_t v) { put(b, v); }
void putText(Bytes& b, const std::string& text) {
    put16(b, static_cast<std::uint16_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
}
double now() { return uptimeNow(); }

}  // namespace

struct FilePhone::Lane {
    Handshake handshake;
    SecureFrameCodec tx;
    SecureFrameCodec rx;
    Lane(const Handshake& h) : handshake(h), tx(h, FrameDirection::androidToMac), rx(h, FrameDirection::macToAndroid) {}
};

FilePhone::FilePhone(Bytes secret) : secret_(std::move(secret)) {}
FilePhone::~FilePhone() = default;

std::uint64_t FilePhone::u64(ByteView b, std::size_t at) { return loadBigEndian<std::uint64_t>(b.data() + at); }
std::uint32_t FilePhone::u32(ByteView b, std::size_t at) { return loadBigEndian<std::uint32_t>(b.data() + at); }

Bytes FilePhone::helloBody(std::uint8_t role, std::uint32_t chunk, std::uint32_t credit, std::uint64_t maxFile,
                           std::uint32_t features) {
    Bytes b{'Q', 'V', 'F', 'I', 'L', 'E', '1', role};
    put32(b, chunk);
    put32(b, credit);
    put64(b, maxFile);
    put32(b, features);
    return b;
}

bool FilePhone::connect(std::uint16_t port, Bytes hello) {
    net::Fd fd = net::connectTcp("127.0.0.1", port, 5.0);
    if (!hello.empty()) {
        // A scripted, possibly wrong, client hello: sent as is, no handshake follows.
        if (net::writeAll(fd, hello, now() + 5) != net::IoStatus::ok) return false;
        socket_ = std::move(fd);
        return true;
    }
    return adopt(std::move(fd));
}

bool FilePhone::adopt(net::Fd fd) {
    socket_ = std::move(fd);
    const auto nonce = Handshake::randomNonce();
    Bytes hello{'Q', 'V', 'S', '1', 1, 4};
    hello.insert(hello.end(), nonce.begin(), nonce.end());
    if (net::writeAll(socket_, hello, now() + 10) != net::IoStatus::ok) return false;
    Bytes server(70);
    if (net::readExact(socket_, server, now() + 10) != net::IoStatus::ok) return false;
    if (std::memcmp(server.data(), "QVS1\x01\x04", 6) != 0) return false;
    Handshake handshake(PairingSecret(secret_), CorvaneMode::files, nonce, ByteView(server).subspan(6, 32));
    if (!handshake.verifyServerProof(ByteView(server).subspan(38, 32))) return false;
    const auto finish = handshake.clientFinish();
    if (net::writeAll(socket_, finish, now() + 10) != net::IoStatus::ok) return false;
    lane_ = std::make_unique<Lane>(handshake);
    return true;
}

Bytes FilePhone::seal(const Packet& p) {
    Bytes plain{'Q', 'V', 'F', '1', p.kind, 0};
    put32(plain, p.generation);
    plain.insert(plain.end(), p.id.begin(), p.id.end());
    plain.insert(plain.end(), p.body.begin(), p.body.end());
    return lane_->tx.seal(plain);
}

void FilePhone::sendPacket(const Packet& p) { (void)net::writeAll(socket_, seal(p), now() + 10); }

std::optional<FilePhone::Packet> FilePhone::readPacket(double timeoutSeconds) {
    if (!lane_) return std::nullopt;
    Bytes frame(4);
    if (net::readExact(socket_, frame, now() + timeoutSeconds) != net::IoStatus::ok) return std::nullopt;
    const std::uint32_t length = u32(frame, 0);
    if (length > 70'000) return std::nullopt;
    frame.resize(4 + length);
    if (net::readExact(socket_, MutableByteView(frame).subspan(4), now() + timeoutSeconds) != net::IoStatus::ok)
        return std::nullopt;
    Bytes plain;
    try {
        plain = lane_->rx.open(frame);
    } catch (...) {
        return std::nullopt;
    }
    if (plain.size() < 26 || std::memcmp(plain.data(), "QVF1", 4) != 0) return std::nullopt;
    Packet p;
    p.kind = plain[4];
    p.generation = u32(plain, 6);
    p.id.assign(plain.begin() + 10, plain.begin() + 26);
    p.body.assign(plain.begin() + 26, plain.end());
    return p;
}

void FilePhone::close() { socket_.reset(); }

std::optional<FilePhone::Packet> FilePhone::exchangeHellos(const Transfer& t, std::uint8_t role) {
    sendPacket({1, t.generation, t.sessionID, helloBody(role, t.chunk, t.credit, t.maxFile, t.features)});
    auto mac = readPacket();
    if (!mac || mac->kind != 1) return mac;
    return mac;
}

FilePhone::SendResult FilePhone::sendFile(const Transfer& t, std::uint64_t size, const Fill& fill,
                                          const SendScript& script) {
    SendResult result;
    const auto fail = [&](std::string why) {
        result.failure = std::move(why);
        return result;
    };
    auto hello = exchangeHellos(t, 1);
    if (!hello || hello->kind != 1) return fail("no hello");
    Bytes offer;
    putText(offer, script.name);
    putText(offer, script.mime);
    put64(offer, script.declare ? script.declaredSize.value_or(size) : UINT64_MAX);
    sendPacket({2, t.generation, t.transferID, offer});
    auto accept = readPacket();
    result.last = accept;
    if (!accept || accept->kind != 3) return fail("no accept");
    const std::uint32_t credit0 = u32(accept->body, 8);
    const std::uint32_t chunk = std::min({t.chunk, u32(accept->body, 12), credit0});
    crypto::Sha256 hash;
    std::uint64_t offset = 0;
    bool repeated = false;
    while (offset < size) {
        if (script.cancelAtOffset && offset >= *script.cancelAtOffset) {
            Bytes body;
            put16(body, 7);
            sendPacket({9, t.generation, t.transferID, body});
            result.last = readPacket();
            return fail("cancelled");
        }
        if (script.errorAtOffset && offset >= *script.errorAtOffset) {
            Bytes body;
            put16(body, 4);
            putText(body, "phone storage failed");
            sendPacket({11, t.generation, t.transferID, body});
            result.last = readPacket(3);
            return fail("errored");
        }
        if (script.stopAtOffset && offset >= *script.stopAtOffset) {
            close();
            return fail("stopped");
        }
        const std::uint64_t n = std::min<std::uint64_t>(chunk, size - offset);
        Bytes body;
        put64(body, offset);
        put32(body, static_cast<std::uint32_t>(n));
        const std::size_t start = body.size();
        body.resize(start + n);
        fill(offset, MutableByteView(body).subspan(start, n));
        hash.update(ByteView(body).subspan(start));
        sendPacket({4, t.generation, t.transferID, body});
        if (script.repeatFirstPacket && !repeated) {
            repeated = true;
            sendPacket({4, t.generation, t.transferID, body});
        }
        offset += n;
        auto ack = readPacket();
        result.last = ack;
        if (!ack || ack->kind != 5 || u64(ack->body, 0) != offset) return fail("bad ack");
    }
    auto digest = hash.finish();
    if (script.corruptDigest) digest[0] ^= 1;
    Bytes finish;
    put64(finish, offset);
    finish.insert(finish.end(), digest.begin(), digest.end());
    sendPacket({6, t.generation, t.transferID, finish});
    auto verified = readPacket(30);
    result.last = verified;
    if (!verified || verified->kind != 7) return fail("no verified");
    auto committed = readPacket(30);
    result.last = committed;
    if (!committed || committed->kind != 8) return fail("no committed");
    result.ok = true;
    return result;
}

FilePhone::ReceiveResult FilePhone::receiveFile(const Transfer& t, const ReceiveScript& script) {
    ReceiveResult result;
    const auto fail = [&](std::string why) {
        result.failure = std::move(why);
        return result;
    };
    auto hello = exchangeHellos(t, 2);
    if (!hello || hello->kind != 1) return fail("no hello");
    auto offer = readPacket();
    result.last = offer;
    if (!offer || offer->kind != 2) return fail("no offer");
    const Bytes& b = offer->body;
    std::size_t at = 0;
    const auto text = [&] {
        const std::size_t n = (static_cast<std::size_t>(b[at]) << 8) | b[at + 1];
        std::string s(b.begin() + static_cast<long>(at) + 2, b.begin() + static_cast<long>(at + 2 + n));
        at += 2 + n;
        return s;
    };
    result.name = text();
    result.mime = text();
    const std::uint64_t size = u64(b, at);
    if (size != UINT64_MAX) result.declared = size;
    const Bytes id = offer->id;
    Bytes accept;
    put64(accept, 0);
    put32(accept, t.credit);
    put32(accept, t.chunk);
    sendPacket({3, t.generation, id, accept});
    crypto::Sha256 hash;
    for (;;) {
        if (script.cancelAtOffset && result.bytes >= *script.cancelAtOffset) {
            Bytes body;
            put16(body, 7);
            sendPacket({9, t.generation, id, body});
            result.last = readPacket(3);
            return fail("cancelled");
        }
        auto p = readPacket(30);
        result.last = p;
        if (!p) return fail("lane ended");
        if (p->kind == 4) {
            const std::uint32_t n = u32(p->body, 8);
            hash.update(ByteView(p->body).subspan(12, n));
            result.bytes += n;
            Bytes ack;
            put64(ack, script.wrongAckOffset ? result.bytes + 1 : result.bytes);
            put32(ack, t.credit);
            sendPacket({5, t.generation, id, ack});
        } else if (p->kind == 6) {
            const auto digest = hash.finish();
            result.digest.assign(digest.begin(), digest.end());
            if (!script.commit) return fail("finish not answered");
            Bytes verified;
            put64(verified, result.bytes);
            verified.insert(verified.end(), digest.begin(), digest.end());
            sendPacket({7, t.generation, id, verified});
            Bytes committed = verified;
            committed.push_back(2);
            putText(committed, script.committedName.empty() ? result.name : script.committedName);
            sendPacket({8, t.generation, id, committed});
            result.ok = true;
            return result;
        } else {
            return fail("unexpected packet " + std::to_string(p->kind));
        }
    }
}

}  // namespace tandril::test
