#include "platform/paths/MicRingPlace.h"

#include <cerrno>
#include <system_error>

#include "platform/paths/Paths.h"

namespace tandril::paths {

std::filesystem::path micRingPath(const std::string& name) {
    const std::string file = name.empty() || name.front() != '/' ? name : name.substr(1);
    // One file in the folder, whatever the name: a separator or a dot name would lead out of it.
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos)
        throw std::filesystem::filesystem_error("not a microphone ring's name", name,
                                                std::make_error_code(std::errc::invalid_argument));
    return temporaryDirectory() / file;
}

}  // namespace tandril::paths
