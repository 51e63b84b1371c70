// File lane packets as the phone may send them: the reader refuses or returns a packet whose own
// encoding is the input, byte for byte.
#include "app/files/FileWire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto packet = tandril::FilePacket::decode(tandril::ByteView(data, size));
        const tandril::Bytes again = packet.encode();
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
    } catch (const tandril::FileTransferFailure&) {
    }
    return 0;
}
