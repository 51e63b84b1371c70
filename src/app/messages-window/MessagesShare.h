#pragma once
// "Share…" of attachments and links. The desktop has no sharing service, so the entry opens a small
// menu at the pointer whose one choice copies what is shared: a file as its file URL, a web address
// as the address and its text, anything else as text. GUI thread only.

#include "platform/pasteboard/PasteboardStore.h"

#include <QString>

#include <filesystem>
#include <variant>
#include <vector>

class QWidget;

namespace tandril {

struct MessagesShare {
    struct Address {
        std::string url;
    };
    using Item = std::variant<std::filesystem::path, Address, std::string>;

    // What "Copy" writes for the items, in one write.
    static std::vector<PasteboardEntry> entries(const std::vector<Item>& items);
    // The menu's entries (one today).
    static QStringList choices();
    // Opens the menu at the pointer over `parent`'s window; the choice writes to `board`.
    static void show(QWidget* parent, const std::vector<Item>& items, PasteboardStore* board);
};

}  // namespace tandril
