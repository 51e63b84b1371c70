#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandril::test {

// Where a temporary folder is made: in the system temporary folder (TMPDIR), or, for one that
// holds Unix sockets (a server's runtime folder, a bus), straight in /tmp: a socket's whole path
// must fit in 108 bytes, which a long TMPDIR leaves too little of.
enum class TempPlace { temporary, sockets };

// A new, empty folder `<place>/<prefix>-XXXXXX`; throws when none can be made.
std::filesystem::path makeTempFolder(std::string_view prefix, TempPlace place = TempPlace::temporary);

// A new, empty folder (as makeTempFolder) removed with everything in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "tandril-test", TempPlace place = TempPlace::temporary);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    operator const std::filesystem::path&() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The whole content of a file, as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Environment variables changed for the object's life; each one is put back as it was (or unset)
// when the object goes.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Where a TempHome puts each XDG folder, relative to its root.
struct TempHomeLayout {
    std::string config = "config";
    std::string data = "data";
    std::string state = "state";
    std::string runtime = "run";
};

// A fresh folder set as HOME, with XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and
// XDG_RUNTIME_DIR inside it, for the object's life. Only the runtime folder is made (owner-only,
// as the XDG rules want it); the others are left for the code under test to create. Afterwards the
// folder is removed and the environment restored.
class TempHome {
public:
    explicit TempHome(std::string_view prefix = "tandril-home", TempHomeLayout layout = {});
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config() const { return root_ / layout_.config; }
    std::filesystem::path data() const { return root_ / layout_.data; }
    std::filesystem::path state() const { return root_ / layout_.state; }
    std::filesystem::path runtime() const { return root_ / layout_.runtime; }

private:
    std::filesystem::path root_;
    TempHomeLayout layout_;
    ScopedEnvironment environment_;
};

}  // namespace tandril::test
