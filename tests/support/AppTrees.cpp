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
    options.arguments = {"-c", "-I", "gzip -1", "-f", out.string(), "-C", tree.string(), "."};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    const auto status = process::ChildProcess::spawn(options)->wait(-1);
    // 1: a file's status changed while it was read. A real program is a link of this build's, which
    // tests running beside this one link too; its bytes stay as they are.
    EXPECT_TRUE(status && status->exited && (status->code == 0 || status->code == 1)) << "tar did not pack " << tree;
    return readFile(out);
}

std::set<int> appsUnder(const fs::path& folder) {
    std::set<int> running;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        const auto exe = fs::read_symlink(entry.path() / "exe", gone).string();
        if (gone || !exe.starts_with(folder.string() + "/") || exe.find("/Contents/MacOS/Tandril") == std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') continue;
        running.insert(std::stoi(name));
    }
    return running;
}

}  // namespace tandril::test
