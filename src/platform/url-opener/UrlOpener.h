#pragma once
// Asking the desktop to open an address: a web page in the user's browser, a settings page in the
// desktop's settings. The desktop opener hands the address to the desktop's URL handler; the memory
// opener records what it was asked to open, for tests.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tandril {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the text is not a URL with a scheme (nothing is opened) or the desktop refused it.
    // Call on the GUI thread.
    virtual bool open(std::string_view url) = 0;
    // Opens the address and then tells `done`, on the GUI thread, whether it was opened: false when
    // nothing on this desktop could open it. Call on the GUI thread; `done` may run before this
    // returns. This opener answers at once with what open() says.
    virtual void openWatched(std::string_view url, std::function<void(bool)> done);

    // Whether the text forms a URL with a scheme; only such texts are ever opened.
    static bool isOpenable(std::string_view url);
    // The process's opener: the desktop's, unless a test set another.
    static UrlOpener& shared();
    static void setShared(UrlOpener* opener);  // null restores the desktop's
};

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(std::string_view url) override;
    // Runs the desktop's opener (xdg-open) and watches it: an opener that ends in failure within
    // `watchSeconds` (no program for the address) is a refusal; one that ends well, or still runs
    // then (a program it started in the foreground), opened the address.
    void openWatched(std::string_view url, std::function<void(bool)> done) override;
    static constexpr double watchSeconds = 3;
};

class MemoryUrlOpener final : public UrlOpener {
public:
    bool open(std::string_view url) override;
    std::vector<std::string> opened;  // the addresses opened, in order
    bool accepts = true;              // what the desktop answers
};

}  // namespace tandril
