// Any bytes as a helper's status lines for a session of each mode (one line per line feed, the
// first byte choosing the mode and the path), and as a feature manifest: each must be acted on or
// ignored, never crash, hang or read out of bounds. A manifest the reader accepts is written back
// and read again to the same manifest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/compatibility/AppCompatibility.h"
#include "app/sessions/DeviceSession.h"
#include "platform/dispatch/MainQueue.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static ManualClock clock;
    static MainQueue queue(clock);
    const auto mode = bridgeModeFromRaw(1 + data[0] % 4).value_or(BridgeMode::mirror);
    const bool owned = data[0] & 0x10;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    SessionChannel channel;
    channel.send = [](const nlohmann::json&) {};
    channel.writerStopped = [] { return false; };
    auto session = DeviceSession::create(mode, channel, std::string("request"), std::string("Phone"), SessionPlatform{},
                                         queue);
    while (!text.empty()) {
        auto end = text.find('\n');
        session->receive(std::string(text.substr(0, end)), owned);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    session.reset();
    queue.drain();

    auto message = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (auto manifest = AppCompatibility::decode(message)) {
        auto written = AppCompatibility::encode(*manifest);
        if (!written || !(AppCompatibility::decode(*written) == manifest)) __builtin_trap();
    }
    return 0;
}
