// Device packets as the Duzu helper's dispatcher takes them: the profile, focus and editor readers
// must never crash and give only values in range, an editor answer confirms only the operation in
// flight and only once, and the clipboard assembler, fed a run of chunks, completes only texts that
// are valid, and that chunk and reassemble to themselves.
#include <cstddef>
#include <cstdint>

#include "flow/FlowClipboard.h"
#include "flow/FlowEditor.h"
#include "flow/FlowPackets.h"
#include "platform/common/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandril;
    using namespace tandril::flow;
    const ByteView input(data, size);

    if (!input.empty() && input[0] == 0x83) {
        if (auto profile = FlowProfile::parse(input.subspan(1))) {
            if (profile->width < 64 || profile->width > 8192 || profile->height < 64 || profile->height > 8192 ||
                profile->zoom % 25 != 0 || profile->zoom < 100 || profile->zoom > 250 || profile->orientation % 90 != 0)
                __builtin_trap();
        }
    }
    if (auto focus = FlowFocusPacket::parse(input)) {
        if (focus->epoch == 0 || focus->generation == 0) __builtin_trap();
        FlowKeyboardLease lease(focus->epoch);
        if (!lease.focus(*focus, true) && focus->request) __builtin_trap();
    }

    if (auto capability = FlowEditorCapability::parse(input)) {
        if (capability->stamp.epoch == 0 || (capability->ready && capability->stamp.editor == 0) ||
            (capability->sensitive && !capability->ready))
            __builtin_trap();
    }
    if (!input.empty() && input[0] == 0x86) {
        // A queue whose stamp the packet names (when it is long enough to name one), with a commit
        // in flight as sequence 1; and one of another stamp, which the answer never confirms.
        FlowEditorStamp stamp{1, 2, 3};
        if (size >= 13) {
            auto at = [&](std::size_t i) {
                return std::uint32_t(data[i]) << 24 | std::uint32_t(data[i + 1]) << 16 | std::uint32_t(data[i + 2]) << 8 |
                       data[i + 3];
            };
            stamp = {at(1), at(5), at(9)};
        }
        FlowEditorQueue queue;
        queue.configure(stamp);
        if (queue.enqueue(FlowEditorOperation::commit("a")) && queue.take(0)) {
            const bool refuses = queue.refusesInFlight(input);
            const auto answer = queue.acknowledge(input);
            if (answer == true && (refuses || queue.inFlight() || queue.lastAcknowledged() != 1)) __builtin_trap();
            if (answer == true && queue.acknowledge(input) == true) __builtin_trap();
        }
        FlowEditorQueue other;
        other.configure(FlowEditorStamp{stamp.epoch + 1, stamp.owner, stamp.editor});
        if (other.enqueue(FlowEditorOperation::commit("a")) && other.take(0) && other.acknowledge(input) == true)
            __builtin_trap();
    }

    // The rest as a run of chunks, each preceded by its length (two bytes).
    FlowClipboard::Assembler assembler;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = (std::size_t(data[at]) << 8 | data[at + 1]) % 1100;
        at += 2;
        if (at + length > size) break;
        const auto result = assembler.accept(input.subspan(at, length), 0x87);
        at += length;
        if (result.outcome != FlowClipboard::Assembler::Outcome::complete) continue;
        const std::string& text = result.text;
        if (text.empty() || text.size() > 64000 || text.find('\0') != std::string::npos || !validUtf8(text))
            __builtin_trap();
        const auto packets = FlowClipboard::chunks(0x87, text);
        if (!packets) __builtin_trap();
        FlowClipboard::Assembler again;
        std::string rebuilt;
        for (const auto& packet : *packets) {
            auto step = again.accept(packet, 0x87);
            if (step.outcome == FlowClipboard::Assembler::Outcome::refused) __builtin_trap();
            if (step.outcome == FlowClipboard::Assembler::Outcome::complete) rebuilt = step.text;
        }
        if (rebuilt != text) __builtin_trap();
    }
    return 0;
}
