#include "extend/helper/ExtendSecureBridge.h"

namespace tandril::extend {

std::optional<Bytes> ExtendSecureBridge::seal(ByteView plaintext) {
    try {
        return outbound_.seal(plaintext);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Bytes> ExtendSecureBridge::open(ByteView frame) {
    try {
        return inbound_.open(frame);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tandril::extend
