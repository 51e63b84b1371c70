// Any bytes as a crash report file in the user's crash-report folder, or as the core-dump
// journal's list (the first byte chooses): the readers must never crash, and what they keep stays
// within the report's limits and serialises.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/reports/MacCrashReports.h"

using namespace tandril;

namespace {

void check(const MacCrashRecord& record) {
    if (record.stack.size() > MacCrashReports::frames) __builtin_trap();
    (void)record.json().dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        const Date since = 1'700'000'000;
        const auto records = MacCrashReports::parseCoredumpList(text, since);
        if (records.size() > MacCrashReports::max) __builtin_trap();
        for (const auto& record : records) {
            if (!(record.at > since)) __builtin_trap();
            check(record);
        }
    } else {
        if (const auto record = MacCrashReports::parse(text)) check(*record);
        (void)MacCrashReports::date(text);
    }
    return 0;
}
