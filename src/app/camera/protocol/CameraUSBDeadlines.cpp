#include "CameraUSBDeadlines.h"

#include <cmath>
#include <type_traits>

namespace tandril {

namespace Usb = CameraUSBProtocol;

CameraUSBDeadlines::CameraUSBDeadlines(double preparationAt) : preparationAt_(preparationAt), lastNow_(preparationAt) {
    if (!std::isfinite(preparationAt) || preparationAt < 0) closed_ = true;
}

bool CameraUSBDeadlines::expired(double now) {
    if (closed_) return true;
    if (!std::isfinite(now) || now < lastNow_) {
        closed_ = true;
        return true;
    }
    lastNow_ = now;
    closed_ = (!helloAt_ && now - preparationAt_ >= Usb::preparationSeconds) ||
              (!authenticatedAt_ && authenticationAt_ && now - *authenticationAt_ >= Usb::authenticationSeconds) ||
              (peerStatusAt_ && now - *peerStatusAt_ >= Usb::peerStatusSeconds) ||
              (!frameAt_ && helloAt_ && now - *helloAt_ >= Usb::frameSeconds) ||
              (frameAt_ && now - *frameAt_ >= Usb::frameSeconds) ||
              (writeAt_ && now - *writeAt_ >= Usb::writeSeconds);
    return closed_;
}

void CameraUSBDeadlines::require(bool condition, double now) {
    if (expired(now) || !condition) {
        closed_ = true;
        throw CameraUSBError(CameraUSBError::Case::closed);
    }
}

void CameraUSBDeadlines::beginAuthentication(double now) {
    require(!authenticationAt_, now);
    authenticationAt_ = now;
}

void CameraUSBDeadlines::authenticated(double now) {
    require(authenticationAt_ && !authenticatedAt_, now);
    authenticatedAt_ = now;
    peerStatusAt_ = now;
}

void CameraUSBDeadlines::acceptedPeerStatus(double now) {
    require(authenticatedAt_.has_value(), now);
    peerStatusAt_ = now;
}

void CameraUSBDeadlines::acceptedMedia(const CameraPacket& packet, double now) {
    require(authenticatedAt_.has_value(), now);
    std::visit(
        [&](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, CameraHello>) {
                require(!helloAt_, now);
                helloAt_ = now;
            } else if constexpr (std::is_same_v<T, CameraConfig> || std::is_same_v<T, CameraOrientation>) {
                require(helloAt_.has_value(), now);
            } else if constexpr (std::is_same_v<T, CameraAccessUnit>) {
                // The first unit must be a picture the decoder can start from.
                require(helloAt_ && (frameAt_ || body.idr), now);
                frameAt_ = now;
            } else {
                close();  // the phone ended its stream: every later check reports expiry
            }
        },
        packet.body);
}

void CameraUSBDeadlines::beginWrite(double now) {
    require(authenticatedAt_ && !writeAt_, now);
    writeAt_ = now;
}

void CameraUSBDeadlines::completeWrite(double now) {
    require(writeAt_.has_value(), now);
    writeAt_.reset();
}

bool CameraUSBDeadlines::statusPublicationDue(double now) {
    if (expired(now) || !authenticatedAt_) return false;
    if (publicationAt_ && now - *publicationAt_ < Usb::statusInterval) return false;
    publicationAt_ = now;
    return true;
}

}  // namespace tandril
