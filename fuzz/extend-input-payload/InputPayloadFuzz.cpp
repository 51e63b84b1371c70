// The device's input payloads, and the point mappings on whatever point they carry.
#include <cstdint>
#include <cstdlib>

#include "extend/helper/InputPayload.h"

using namespace tandril;
using namespace tandril::extend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView packet(data, size);
    auto payload = InputPayload::parse(packet);
    if (!payload) return 0;
    if (payload->kind == InputPayload::Kind::text &&
        (payload->text.size() != size - 1 || payload->text.size() > InputPayload::maximumText))
        std::abort();
    if (payload->kind == InputPayload::Kind::key && payload->keyCode > InputPayload::maximumKeyCode) std::abort();
    const display::Rect band{0, 0.25, 1, 0.5};
    if (auto p = remapContentPoint(payload->x, payload->y, band); p && p->first != payload->x) std::abort();
    const auto [x, y] = mapInputPoint(payload->x, payload->y, {1920, 0, 1920, 1080});
    if (x < 1920 || x > 3839 || y < 0 || y > 1079) std::abort();
    return 0;
}
