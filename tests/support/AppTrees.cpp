#include "support/AppTrees.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"

namespace tandril::test {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text, fs::perms perms) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

void makeAppTree(const fs::path& root, const std::string& build, nlohmann::json settings) {
    settings["CFBundleShortVersionString"] = "v" + build;
    settings["CFBundleVersion"] = build;
    writeText(root / "Contents/Info.json", settings.dump());
    writeText(root / "Contents/MacOS/Tandril", "#!/bin/sh\necho started " + build + " > \"$TANDRIL_RELAUNCH_MARK\"\n",
              fs::perms::owner_all);
}

std::string archiveOf(const fs::path& tree, const fs::path& out) {
    process::SpawnOptions options;
    options.executable = "/usr/bin/tar";
    options.arguments = {"-c", "-z", "-f", out.string(), "-C", tree.string(), "."};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    auto child = process::ChildProcess::spawn(options);
    EXPECT_TRUE(child->wait(-1)->success());
    return readFile(out);
}

}  // namespace tandril::test
