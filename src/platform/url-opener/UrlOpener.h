#pragma once
// Asking the desktop to open an address: a web page in the user's browser, a settings page in the
// desktop's settings. The desktop opener hands the address to the desktop's URL handler; the memory
// opener records what it was asked to open, for tests.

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

    // Whether the text forms a URL with a scheme; only such texts are ever opened.
    static bool isOpenable(std::string_view url);
    // The process's opener: the desktop's, unless a test set another.
    static UrlOpener& shared();
    static void setShared(UrlOpener* opener);  // null restores the desktop's
};

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(std::string_view url) override;
};

class MemoryUrlOpener final : public UrlOpener {
public:
    bool open(std::string_view url) override;
    std::vector<std::string> opened;  // the addresses opened, in order
    bool accepts = true;              // what the desktop answers
};

}  // namespace tandril
