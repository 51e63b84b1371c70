// Any bytes as a "mic-" control message: both readers take it whole or not at all, never throw,
// and never accept each other's type; an accepted state names one of the four states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/mic/PhoneMicWire.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = nlohmann::json::parse(data, data + size, nullptr, false);
    if (message.is_discarded()) return 0;
    const auto peer = PhoneMicWire::parsePeer(message);
    const auto state = PhoneMicWire::parseState(message);
    if (peer && state) std::abort();
    if (state) {
        const std::string_view word = state->state;
        if (word != "live" && word != "silenced" && word != "stopped" && word != "refused") std::abort();
    }
    return 0;
}
