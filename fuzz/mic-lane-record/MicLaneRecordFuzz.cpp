// Any bytes as a cable microphone status record (head, then the rest as the reason): the reader
// takes it or not, never reads out of bounds, and a refusal it takes always names a reason.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/mic/PhoneMicCable.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t head = std::min<std::size_t>(size, PhoneMicCable::statusHeaderBytes);
    const ByteView bytes(data, size);
    const auto status = PhoneMicCable::parse(bytes.first(head), bytes.subspan(head));
    if (!status) return 0;
    if (status->state < 1 || status->state > 3) std::abort();
    if (status->state == PhoneMicCable::refused && !status->reason) std::abort();
    if (size != PhoneMicCable::statusHeaderBytes + data[12]) std::abort();
    return 0;
}
