// A phone's files-* control messages, as the control channel hands them over after parsing: the
// strict reader must answer or refuse, never crash, and what it accepts must read back the same.
#include <nlohmann/json.hpp>

#include "app/files/FilesControlPolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = nlohmann::json::parse(data, data + size, nullptr, false);
    if (message.is_discarded()) return 0;
    try {
        const auto decoded = tandril::FilesControlPolicy::decode(message);
        if (!(decoded == tandril::FilesControlPolicy::decode(message))) __builtin_trap();
        if (const auto* ready = std::get_if<tandril::files_control::Ready>(&decoded)) {
            // An accepted offer survives its own JSON form.
            const auto again = tandril::FilesControlPolicy::offer(tandril::FilesControlPolicy::offerJSON(ready->offer));
            if (!(again == ready->offer)) __builtin_trap();
        }
    } catch (const tandril::FileTransferFailure&) {
    }
    return 0;
}
