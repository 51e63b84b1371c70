#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tandril::mirror {

// The short pill for one of the session server's long status messages, or none: normal progress
// shows nothing and unknown long messages are not shown either. Pure; any thread.
std::optional<std::string> mirrorStatusPill(std::string_view message);
// The pills that show a spinning indicator beside their text.
bool mirrorStatusPillIsBusy(std::string_view pill);

}  // namespace tandril::mirror
