#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tandril {

// This machine's identity as systemd keeps it: the 32 lower-case hexadecimal digits of
// /etc/machine-id, read once per process (the first call reads, later calls answer from memory);
// none when the file is missing or holds anything else. A secret of the machine: derive from it,
// never send it.
const std::optional<std::string>& machineID();

// The same rule for any file (tests, other roots); reads every time.
std::optional<std::string> readMachineID(const std::filesystem::path& file);

}  // namespace tandril
