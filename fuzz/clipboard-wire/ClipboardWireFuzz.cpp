// Raw bytes as a phone might send them on a control channel: the strict clipboard reader must never
// crash, an accepted chunk must be as the reader promises, and whatever the assembler completes
// must be valid content that survives a round trip through the builder.
#include <cstddef>
#include <cstdint>

#include "app/clipboard/ClipAssembler.h"
#include "app/clipboard/ClipboardWire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandril;
    static ClipAssembler assembler;
    static double now = 0;
    now += 7;

    const auto object = nlohmann::json::parse(data, data + size, nullptr, false);
    if (object.is_discarded()) return 0;
    const auto message = ClipboardWire::decode(object);
    if (!message) return 0;
    const auto* chunk = std::get_if<ClipChunk>(&*message);
    if (!chunk) return 0;
    if (chunk->total < 1 || chunk->total > ClipboardWire::limit(chunk->kind) || chunk->index < 0 ||
        chunk->index >= chunk->count || chunk->data.size() > static_cast<std::size_t>(ClipboardWire::chunkBytes)) {
        __builtin_trap();
    }
    const auto item = assembler.accept(*chunk, now);
    if (!item) return 0;
    if (!ClipboardWire::matches(item->kind, item->bytes)) __builtin_trap();
    const auto again = ClipboardWire::chunks(*item, chunk->id);
    if (!again || again->empty()) __builtin_trap();
    for (const auto& m : *again) {
        if (!ClipboardWire::decode(m)) __builtin_trap();
    }
    return 0;
}
