#pragma once
#include <optional>

#include "CameraUSBProtocol.h"

namespace tandril {

// When a cable camera session must be given up, from a handful of times on the uptime clock the
// channel passes in. An expiry or a refused event is final.
class CameraUSBDeadlines {
public:
    explicit CameraUSBDeadlines(double preparationAt);

    bool expired(double now);
    // Each throws CameraUSBError closed when out of turn or too late.
    void beginAuthentication(double now);
    void authenticated(double now);
    void acceptedPeerStatus(double now);
    void acceptedMedia(const CameraPacket& packet, double now);
    void beginWrite(double now);
    void completeWrite(double now);
    // Whether this side should publish its status now; notes the publication when it should.
    bool statusPublicationDue(double now);
    void close() { closed_ = true; }
    bool closed() const { return closed_; }

private:
    void require(bool condition, double now);

    double preparationAt_;
    double lastNow_;
    std::optional<double> authenticationAt_, authenticatedAt_, peerStatusAt_, helloAt_, frameAt_, publicationAt_,
        writeAt_;
    bool closed_ = false;
};

}  // namespace tandril
