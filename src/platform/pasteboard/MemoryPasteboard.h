#pragma once
#include "platform/pasteboard/PasteboardStore.h"

namespace tandril {

// A pasteboard in memory for tests: several items like the real one may hold, a change count
// that every change raises once, and a switch for the system's read denial.
class MemoryPasteboard final : public PasteboardStore {
public:
    using Item = std::vector<PasteboardEntry>;

    long changeCount() const override { return changeCount_; }
    std::vector<std::string> types() const override;
    std::optional<Bytes> data(std::string_view type) const override;
    long write(const std::vector<PasteboardEntry>& entries) override;
    void clear() override;

    // Another application copies these items.
    void place(std::vector<Item> items);
    const std::vector<Item>& items() const { return items_; }
    // Calls of write() and clear() so far.
    int writes() const { return writes_; }
    int clears() const { return clears_; }

private:
    std::vector<Item> items_;
    long changeCount_ = 0;
    int writes_ = 0;
    int clears_ = 0;
};

}  // namespace tandril
