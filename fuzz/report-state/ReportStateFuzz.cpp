// Any bytes as the report centre's state file (a damaged disk, another program's write): the
// reader must never crash, and a state it accepts is written so that it reads back the same, or a
// restart would lose the install id, the user's choice or the sending history.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/reports/DiagnosticReportCenter.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto state = DiagnosticReportCenter::decodeState(text);
    if (!state) return 0;
    const auto again = DiagnosticReportCenter::decodeState(DiagnosticReportCenter::encodeState(*state));
    if (!again || again->install != state->install || again->automatic != state->automatic ||
        again->autoSent.size() != state->autoSent.size())
        __builtin_trap();
    return 0;
}
