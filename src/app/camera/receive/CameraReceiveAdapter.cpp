#include "CameraReceiveAdapter.h"

#include "webcam/CameraWireError.h"

namespace tandril {

namespace {

std::string description(const std::exception& error) {
    if (const auto* wire = dynamic_cast<const CameraWireError*>(&error)) return wire->description();
    return error.what();  // "unavailable(STATUS)" for an availability error
}

std::string nalTypes(const std::vector<Bytes>& nals) {
    std::string list = "[";
    for (std::size_t i = 0; i < nals.size(); ++i) {
        if (i) list += ", ";
        list += std::to_string(nals[i].empty() ? 0 : nals[i][0] & 0x1F);
    }
    return list + "]";
}

}  // namespace

CameraReceiveAdapter::CameraReceiveAdapter(std::uint8_t authenticatedMediaMode, CameraSessionID session,
                                           std::shared_ptr<CameraFrameOutput> output,
                                           std::unique_ptr<CameraPacketOrder> sequence, CameraVideoDecoder::Now now)
    : session_(session), output_(std::move(output)), sequence_(std::move(sequence)), now_(std::move(now)) {
    if (authenticatedMediaMode != CameraPacket::mode) throw CameraWireError("camera transport mode");
}

CameraReceiveAdapter::~CameraReceiveAdapter() { close(); }

void CameraReceiveAdapter::log(const std::string& line) const {
    if (CameraReceiverLog::record()) CameraReceiverLog::record()(line);
}

CameraPacketBody CameraReceiveAdapter::acceptAuthenticatedPlaintext(ByteView bytes) {
    CameraPacket packet;
    try {
        packet = sequence_->accept(bytes);
    } catch (...) {
        close();
        throw;
    }
    // The order admits a config, access unit or orientation only after a hello, so a decoder exists.
    if (const auto* hello = std::get_if<CameraHello>(&packet.body)) {
        if (CameraReceiverLog::record())
            log("hello rotation=" + std::to_string(hello->rotation) + " mirrored=" + (hello->mirrored ? "true" : "false"));
        decoder_ = std::make_unique<CameraVideoDecoder>(CameraOrientation{hello->rotation, hello->mirrored}, now_);
    } else if (const auto* config = std::get_if<CameraConfig>(&packet.body)) {
        try {
            decoder_->configure(config->sps, config->pps);
        } catch (const CameraDecoderAvailabilityError& error) {
            log("decoder unavailable: " + std::to_string(error.status()));
            close();
            throw;
        } catch (const std::exception& error) {
            if (CameraReceiverLog::record()) log("decoder configure failed: " + description(error));
            close();
            throw CameraReceiverError(CameraReceiverFailure::decoder);
        }
    } else if (const auto* unit = std::get_if<CameraAccessUnit>(&packet.body)) {
        // Which side a failure is the fault of: the decoder's (decoding, timing, rendering the
        // picture) or the output's (taking the frame).
        bool decoding = true;
        try {
            decoder_->decodePicture(unit->ptsUs, unit->nals);
            decoding = false;
            // Made straight in the output's memory where it lends some, else in a frame of its own.
            // Memory the output took back while the frame was made there (a camera app leaving)
            // costs that frame alone: the picture went into it, and there is none left to copy.
            bool made = false;
            const bool placed = output_->submitInPlace(session_, [&](std::uint8_t* memory) {
                made = true;
                decoding = true;
                CameraSample frame = decoder_->frameInto(memory);
                decoding = false;
                return frame;
            });
            if (!placed && !made) {
                decoding = true;
                const std::optional<CameraSample> frame = decoder_->frame();
                decoding = false;
                if (frame) output_->submit(*frame, session_);
            }
        } catch (const std::exception& error) {
            if (decoding) {
                if (CameraReceiverLog::record())
                    log("decode failed: " + description(error) + " nals=" + nalTypes(unit->nals));
                close();
                throw CameraReceiverError(CameraReceiverFailure::decoder);
            }
            if (CameraReceiverLog::record()) log("output rejected: " + description(error));
            close();
            throw CameraReceiverError(CameraReceiverFailure::output);
        }
    } else if (std::holds_alternative<CameraEnd>(packet.body) || std::holds_alternative<CameraErrorReport>(packet.body)) {
        close();
    } else if (const auto* orientation = std::get_if<CameraOrientation>(&packet.body)) {
        if (CameraReceiverLog::record())
            log("orientation rotation=" + std::to_string(orientation->rotation) +
                " mirrored=" + (orientation->mirrored ? "true" : "false"));
        try {
            decoder_->setOrientation(*orientation);
        } catch (...) {
            close();
            throw;
        }
    }
    return packet.body;
}

void CameraReceiveAdapter::close() {
    sequence_->disconnect();
    if (decoder_) {
        decoder_->close();
        decoder_.reset();
    }
    output_->close();
}

}  // namespace tandril
