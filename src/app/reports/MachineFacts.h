#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tandril {

// True facts about this machine for a report: the hardware model (DMI product name, else the
// device-tree model), the system's name and version (/etc/os-release), the architecture
// (uname), and the names the log redaction must remove.
struct MachineFacts {
    std::string model;
    std::string osName;
    std::string osVersion;
    std::string arch;
    std::optional<std::string> hostName;
    std::optional<std::string> fullName;
    std::optional<std::string> loginName;

    static MachineFacts gather();
    // The hardware model under the file system root `root`: the DMI product name, else the
    // device-tree model, else empty.
    static std::string readModel(const std::filesystem::path& root);
    // NAME and VERSION_ID of an os-release file's text (quotes and escapes undone).
    static void readOsRelease(const std::string& text, std::string& name, std::string& version);
};

}  // namespace tandril
