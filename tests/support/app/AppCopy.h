#pragma once
#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/TempHome.h"

// A copy of this build's app tree whose build settings (Contents/Info.json) a test chose: the
// program is a hard link (the app finds its helpers beside its own path), every other part of
// Contents a link to this build's, and Info.json this build's with `settings` laid over it.
namespace tandril::test {

class AppCopy {
public:
    explicit AppCopy(const nlohmann::json& settings);
    // The program to give AppProcess::start or AppOnDisplay::executable.
    const std::filesystem::path& executable() const { return executable_; }

private:
    TempFolder folder_{"tandril-app-copy"};
    std::filesystem::path executable_;
};

}  // namespace tandril::test
