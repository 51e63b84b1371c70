#include "platform/common/MachineID.h"

#include <fstream>

namespace tandril {

std::optional<std::string> readMachineID(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string id;
    if (!in || !std::getline(in, id)) return std::nullopt;
    while (!id.empty() && (id.back() == '\r' || id.back() == ' ' || id.back() == '\t')) id.pop_back();
    if (id.size() != 32) return std::nullopt;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return id;
}

const std::optional<std::string>& machineID() {
    // A function-local static: one read, safe against a concurrent first use.
    static const std::optional<std::string> id = readMachineID("/etc/machine-id");
    return id;
}

}  // namespace tandril
