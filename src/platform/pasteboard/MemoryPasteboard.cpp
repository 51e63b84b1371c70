#include "platform/pasteboard/MemoryPasteboard.h"

namespace tandril {

std::vector<std::string> MemoryPasteboard::types() const {
    std::vector<std::string> out;
    if (items_.empty()) return out;
    for (const auto& entry : items_.front()) out.push_back(entry.first);
    return out;
}

std::optional<Bytes> MemoryPasteboard::data(std::string_view type) const {
    if (items_.empty()) return std::nullopt;
    for (const auto& entry : items_.front()) {
        if (entry.first == type) return entry.second;
    }
    return std::nullopt;
}

long MemoryPasteboard::write(const std::vector<PasteboardEntry>& entries) {
    ++writes_;
    items_ = {Item(entries.begin(), entries.end())};
    return ++changeCount_;
}

void MemoryPasteboard::clear() {
    ++clears_;
    items_.clear();
    ++changeCount_;
}

void MemoryPasteboard::place(std::vector<Item> items) {
    items_ = std::move(items);
    ++changeCount_;
}

}  // namespace tandril
