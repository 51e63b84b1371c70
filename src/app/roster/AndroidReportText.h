#pragma once
#include <string>
#include <string_view>

namespace tandril {

// A status text as the phone sent it, made fit for a log line or a device row: control and format
// characters removed, at most 180 scalars kept (malformed bytes read as U+FFFD).
std::string androidReportText(std::string_view text);

}  // namespace tandril
