// Every test program runs with a HOME of its own: a new folder made as the program starts, set as
// HOME and as the XDG folders of settings, data and state under it, and removed when the program
// ends. A test that writes a setting or a file dialog's history without making a temporary HOME
// itself then writes there, never into the home of the person running the tests (where a test had
// turned their app's appearance to Light). The cache stays where it was: what the libraries keep
// there (compiled shaders, the media framework's plugin list) is no one's setting, and rebuilding
// it in every program would only slow the tests. A test's own TempHome still goes over all of it
// and puts it back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class OwnHome {
public:
    OwnHome() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tandril-test-program-home-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("tandril: no home of its own for the test program");
            std::_Exit(1);
        }
        path_ = pattern;
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        if (!(cache && *cache) && home && *home) ::setenv("XDG_CACHE_HOME", (std::string(home) + "/.cache").c_str(), 1);
        ::setenv("HOME", path_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path_ + "/.local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path_ + "/.local/state").c_str(), 1);
    }
    ~OwnHome() {
        // A child forked by a test that leaves through exit() must not take the program's home away.
        if (::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;
    pid_t owner_ = ::getpid();
};

const OwnHome home;

}  // namespace
