#include "app/files/FileTransferEngine.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "app/files/FileSocketChannel.h"
#include "app/files/LocalFileDestination.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

const char* FileTransferProgress::rawValue(Phase phase) {
    switch (phase) {
        case Phase::transferring: return "transferring";
        case Phase::verifying: return "verifying";
        case Phase::saving: return "saving";
        case Phase::saved: return "saved";
    }
    return "transferring";
}

namespace {

namespace m = file_message;
using Phase = FileTransferProgress::Phase;
constexpr std::uint32_t unknownLength = FileHello::unknownLengthFeature;

// Lets a cancel from another thread reach the channel only while the transfer still runs: a cancel
// that took the interrupt just before the engine returned finds the gate closed.
struct ChannelGate {
    std::mutex lock;
    FileTransferChannel* channel = nullptr;
    void interrupt() {
        std::lock_guard guard(lock);
        if (channel) channel->interrupt();
    }
    void close() {
        std::lock_guard guard(lock);
        channel = nullptr;
    }
};

class TransferSession {
public:
    TransferSession(FileTransferChannel& channel, const FileTransferConfiguration& config,
                    FileTransferCancellation& cancellation)
        : channel_(channel), config_(config), cancellation_(cancellation), gate_(std::make_shared<ChannelGate>()) {
        gate_->channel = &channel;
        cancellation_.bind([gate = gate_] { gate->interrupt(); });
    }

    FileHello hello(std::uint8_t role) {
        cancellation_.check();
        FileHello own;
        own.role = role;
        own.chunk = config_.chunk;
        own.credit = config_.credit;
        own.maxFile = config_.maxFile;
        own.features = role == 2 ? 27 : 11;
        channel_.send(FilePacket{config_.generation, config_.sessionID, m::Hello{own}});
        const FilePacket packet = channel_.receive();
        if (packet.generation != config_.generation || packet.id != config_.sessionID)
            throw FileTransferFailure(10, "Stale session generation");
        const auto* peer = std::get_if<m::Hello>(&packet.message);
        if (peer == nullptr || peer->hello.role == role) throw FileTransferFailure(1, "Invalid peer role");
        peer->hello.validate();
        return peer->hello;
    }

    void send(FileMessage message) {
        cancellation_.check();
        if (!transferID) throw FileTransferFailure();
        channel_.send(FilePacket{config_.generation, *transferID, std::move(message)});
    }

    // A data packet of `bytes`, which come back afterwards with their capacity for the next one.
    void sendData(std::uint64_t offset, Bytes& bytes) {
        cancellation_.check();
        if (!transferID) throw FileTransferFailure();
        FilePacket packet{config_.generation, *transferID, m::Data{offset, std::move(bytes)}};
        struct GiveBack {
            FilePacket& packet;
            Bytes& bytes;
            ~GiveBack() { bytes = std::move(std::get<m::Data>(packet.message).bytes); }
        } giveBack{packet, bytes};
        channel_.send(packet);
    }

    FileMessage receive() {
        cancellation_.check();
        return validate(channel_.receive());
    }

    FileMessage validate(const FilePacket& packet) {
        if (packet.generation != config_.generation || !transferID || packet.id != *transferID)
            throw FileTransferFailure(10, "Stale transfer generation");
        if (const auto* cancel = std::get_if<m::Cancel>(&packet.message)) {
            try {
                channel_.send(FilePacket{config_.generation, packet.id, m::Cancelled{cancel->code}});
            } catch (...) {
            }
            throw FileTransferFailure(7, "Peer cancelled transfer");
        }
        if (std::holds_alternative<m::Cancelled>(packet.message)) throw FileTransferFailure(7, "Transfer cancelled");
        if (const auto* error = std::get_if<m::Error>(&packet.message))
            throw FileTransferFailure(error->code, "Peer rejected transfer");
        return packet.message;
    }

    void checkBeforeCommit() {
        cancellation_.check();
        const auto packet = channel_.receiveIfAvailable();
        if (!packet) return;
        (void)validate(*packet);
        throw FileTransferFailure(1, "Unexpected packet before commit");
    }

    // A pending local cancel outranks whatever else went wrong.
    std::exception_ptr resolved(std::exception_ptr error) {
        try {
            cancellation_.check();
        } catch (...) {
            return std::current_exception();
        }
        return error;
    }

    void report(const std::exception_ptr& error) {
        if (!transferID) return;
        std::uint16_t code = 4;
        try {
            std::rethrow_exception(error);
        } catch (const FileTransferFailure& failure) {
            code = failure.code();
        } catch (...) {
        }
        if (code == 7) return;
        try {
            channel_.send(FilePacket{config_.generation, *transferID, m::Error{code, "File transfer failed"}});
        } catch (...) {
        }
    }

    void end() noexcept {
        gate_->close();
        cancellation_.unbind();
        channel_.interrupt();
    }

    std::optional<Bytes> transferID;

private:
    FileTransferChannel& channel_;
    const FileTransferConfiguration& config_;
    FileTransferCancellation& cancellation_;
    std::shared_ptr<ChannelGate> gate_;
};

Bytes digestBytes(const crypto::Digest& digest) { return Bytes(digest.begin(), digest.end()); }

}  // namespace

FileTransferReceipt FileTransferEngine::send(FileTransferChannel& channel, const FileTransferConfiguration& config,
                                             const Bytes& transferID, const std::string& name,
                                             const std::string& mime, std::optional<std::uint64_t> declared,
                                             FileTransferCancellation& cancellation, const Progress& progress,
                                             const Read& read) {
    TransferSession session(channel, config, cancellation);
    const auto notify = [&](Phase phase, std::uint64_t bytes) {
        if (progress) progress(FileTransferProgress{phase, bytes, declared});
    };
    try {
        const std::string offered = FileWire::composed(name);
        FileWire::name(offered);
        FileWire::mime(mime);
        if (transferID.size() != 16) throw FileTransferFailure();
        const FileHello peer = session.hello(1);

        const std::uint64_t budget = FileWire::dataPacketBudget;
        const std::uint32_t chunk = std::min({config.chunk, peer.chunk, peer.credit});
        const std::uint64_t maxFile = std::min(config.maxFile, peer.maxFile);
        const std::uint64_t limit = std::min<std::uint64_t>(maxFile, std::uint64_t{chunk} * budget);
        if (declared) {
            if (*declared > maxFile) throw FileTransferFailure(3, "File exceeds negotiated limit");
            if (*declared > limit) throw FileTransferFailure(8, "Packet budget requires a new session");
        } else if ((peer.features & unknownLength) == 0) {
            throw FileTransferFailure(9, "Unknown length unsupported");
        }

        session.transferID = transferID;
        session.send(m::Offer{offered, mime, declared.value_or(FileWire::undeclaredSize)});
        const FileMessage answer = session.receive();
        const auto* accept = std::get_if<m::Accept>(&answer);
        if (accept == nullptr || accept->offset != 0 || accept->credit > peer.credit || accept->chunk > peer.chunk ||
            accept->chunk > config.chunk)
            throw FileTransferFailure();
        const m::Accept accepted = *accept;
        const std::uint32_t chunk2 = std::min({chunk, accepted.chunk, accepted.credit});
        const std::uint64_t limit2 = std::min<std::uint64_t>(limit, std::uint64_t{chunk2} * budget);
        if (declared && *declared > limit2) throw FileTransferFailure(8, "Packet budget requires a new session");

        crypto::Sha256 hash;
        notify(Phase::transferring, 0);
        std::uint64_t offset = 0;
        std::uint64_t packets = 0;
        std::uint32_t credit = accepted.credit;
        Bytes buffer;  // every packet's bytes, read into in place
        for (;;) {
            cancellation.check();
            const std::size_t want = std::min({chunk, accepted.chunk, credit});
            // Grows (and zero-fills) only past what an earlier packet used.
            buffer.resize(want);
            std::size_t filled = 0;
            while (filled < want) {
                cancellation.check();
                const std::size_t asked = want - filled;
                const std::size_t got = read(MutableByteView(buffer).subspan(filled, asked));
                if (got > asked) throw FileTransferFailure(4, "Source exceeded read bound");
                if (got == 0) break;
                filled += got;
            }
            buffer.resize(filled);
            if (buffer.empty()) break;
            const std::uint64_t count = buffer.size();
            if (limit2 - offset < count || (declared && *declared - std::min(offset, *declared) < count))
                throw FileTransferFailure(3, "Source exceeds declared or negotiated size");
            if (packets >= budget) throw FileTransferFailure(8, "Packet budget requires a new session");
            hash.update(buffer);
            session.sendData(offset, buffer);
            packets += 1;
            offset += count;
            const FileMessage reply = session.receive();
            const auto* ack = std::get_if<m::Ack>(&reply);
            if (ack == nullptr || ack->offset != offset || ack->credit > peer.credit)
                throw FileTransferFailure(1, "Invalid acknowledgement");
            credit = ack->credit;
            notify(Phase::transferring, offset);
        }
        if (declared && offset != *declared) throw FileTransferFailure(3, "Source ended before declared size");

        const Bytes digest = digestBytes(hash.finish());
        channel.setPhaseTimeout(120);
        session.send(m::Finish{offset, digest});
        notify(Phase::verifying, offset);
        const FileMessage verified = session.receive();
        const auto* v = std::get_if<m::Verified>(&verified);
        if (v == nullptr || v->size != offset || v->digest != digest)
            throw FileTransferFailure(5, "Verification receipt mismatch");
        notify(Phase::saving, offset);
        const FileMessage committed = session.receive();
        const auto* c = std::get_if<m::Committed>(&committed);
        if (c == nullptr || c->size != offset || c->digest != digest)
            throw FileTransferFailure(5, "Commit receipt mismatch");
        notify(Phase::saved, offset);
        FileTransferReceipt receipt{offset, digest, c->verification, c->name, true};
        session.end();
        return receipt;
    } catch (...) {
        const std::exception_ptr error = session.resolved(std::current_exception());
        session.report(error);
        session.end();
        std::rethrow_exception(error);
    }
}

FileTransferReceipt FileTransferEngine::receive(FileTransferChannel& channel, const FileTransferConfiguration& config,
                                                LocalFileDestination& destination,
                                                const std::optional<FileTransferOffer>& expectedOffer,
                                                FileTransferCancellation& cancellation, const Progress& progress) {
    TransferSession session(channel, config, cancellation);
    std::optional<std::uint64_t> declared;
    const auto notify = [&](Phase phase, std::uint64_t bytes) {
        if (progress) progress(FileTransferProgress{phase, bytes, declared});
    };
    try {
        const FileHello peer = session.hello(2);
        const FilePacket first = channel.receive();
        if (first.generation != config.generation) throw FileTransferFailure(10, "Stale transfer generation");
        const auto* offer = std::get_if<m::Offer>(&first.message);
        if (offer == nullptr) throw FileTransferFailure();
        session.transferID = first.id;
        if (offer->size != FileWire::undeclaredSize) declared = offer->size;
        const FileTransferOffer offered{offer->name, offer->mime, declared};
        if (expectedOffer && offered != *expectedOffer)
            throw FileTransferFailure(2, "Offer differs from approved metadata");
        if (!declared && (peer.features & unknownLength) == 0) throw FileTransferFailure(9, "Unknown length unsupported");

        const std::uint64_t budget = FileWire::dataPacketBudget;
        const std::uint32_t chunk = std::min({config.chunk, peer.chunk, config.credit});
        const std::uint64_t maxFile = std::min(config.maxFile, peer.maxFile);
        const std::uint64_t limit = std::min<std::uint64_t>(maxFile, std::uint64_t{chunk} * budget);
        if (declared) {
            if (*declared > maxFile) throw FileTransferFailure(3, "File exceeds negotiated limit");
            if (*declared > limit) throw FileTransferFailure(8, "Packet budget requires a new session");
        }

        cancellation.check();
        destination.begin();
        session.send(m::Accept{0, config.credit, chunk});
        crypto::Sha256 hash;
        notify(Phase::transferring, 0);
        std::uint64_t offset = 0;
        std::uint64_t packets = 0;
        m::Finish finish;
        for (;;) {
            FileMessage message = session.receive();
            if (auto* data = std::get_if<m::Data>(&message)) {
                const std::uint64_t count = data->bytes.size();
                if (data->offset != offset || count > chunk || limit - offset < count ||
                    (declared && *declared - std::min(offset, *declared) < count))
                    throw FileTransferFailure(3, "Invalid data offset or size");
                if (packets >= budget) throw FileTransferFailure(8, "Packet budget requires a new session");
                cancellation.check();
                destination.append(data->bytes);
                offset += count;
                packets += 1;
                hash.update(data->bytes);
                session.send(m::Ack{offset, config.credit});
                notify(Phase::transferring, offset);
            } else if (auto* end = std::get_if<m::Finish>(&message)) {
                finish = std::move(*end);
                break;
            } else {
                throw FileTransferFailure(1, "Unexpected transfer state");
            }
        }
        const Bytes digest = digestBytes(hash.finish());
        if (finish.size != offset || (declared && *declared != offset) || finish.digest != digest)
            throw FileTransferFailure(5, "Digest or length mismatch");

        notify(Phase::verifying, offset);
        destination.verify(offset, digest, [&] { session.checkBeforeCommit(); });
        session.send(m::Verified{offset, digest});
        notify(Phase::saving, offset);
        session.checkBeforeCommit();
        cancellation.commit([&] { destination.commit(offered.name); });
        bool receiptSent = true;
        try {
            channel.send(FilePacket{config.generation, *session.transferID, m::Committed{offset, digest, 2, offered.name}});
        } catch (...) {
            receiptSent = false;
        }
        notify(Phase::saved, offset);
        FileTransferReceipt receipt{offset, digest, 2, offered.name, receiptSent};
        destination.abort();
        session.end();
        return receipt;
    } catch (...) {
        const std::exception_ptr error = session.resolved(std::current_exception());
        session.report(error);
        destination.abort();
        session.end();
        std::rethrow_exception(error);
    }
}

}  // namespace tandril
