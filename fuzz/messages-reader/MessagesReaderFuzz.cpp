// Any bytes through the strict reader, the messages wire's decoder and the caller-photo check:
// each must answer or refuse, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "app/messages/MessagesWire.h"
#include "app/messages/StrictJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tandril::ByteView bytes(data, size);
    (void)tandril::StrictJSON::parse(bytes, 5);
    if (const auto message = tandril::MessagesWire::decode(bytes)) {
        // A value the reader gives is whole: it compares equal to a second reading.
        if (!(*message == *tandril::MessagesWire::decode(bytes))) __builtin_trap();
    }
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) (void)tandril::MessagesWire::callPhoto(bytes);
    return 0;
}
