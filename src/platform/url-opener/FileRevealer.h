#pragma once
// Showing a file in the desktop's file manager, selected: the file manager's ShowItems call on the
// session bus (org.freedesktop.FileManager1), and where no file manager answers it, the folder that
// holds the file, opened through the URL opener. The file need not exist.

#include <filesystem>
#include <functional>
#include <string>

namespace tandril {

struct FileRevealer {
    enum class Outcome { shownByFileManager, folderOpened, failed };
    // Call on the GUI thread; returns at once. The file manager's answer (or its refusal, or no
    // answer within `answerSeconds`) decides whether the folder is opened instead, with its opener
    // watched until it is known to have opened it or failed (UrlOpener::openWatched). `done` runs
    // later on the GUI thread; never without a running application.
    static void reveal(const std::filesystem::path& file, std::function<void(Outcome)> done);
    // The file's URL as the file manager is given it ("file:///...", percent-encoded).
    static std::string fileUrl(const std::filesystem::path& file);

    static constexpr double answerSeconds = 5;
};

}  // namespace tandril
