#pragma once
#include <memory>

#include "platform/pasteboard/PasteboardStore.h"

namespace tandril {

// The desktop clipboard (Qt's QClipboard, the X11 or Wayland CLIPBOARD selection), spoken in the
// system's type names. Needs a QGuiApplication; main (GUI) thread only.
//
// Translation: text is offered as the usual text targets, images as image/png, image/jpeg and
// image/tiff, copied files are recognised from text/uri-list holding a file: URL (and the GNOME
// copied-files target), and the concealed marker is the `x-kde-passwordManagerHint` target with
// the value "secret", which desktop clipboard managers honour by keeping the copy out of their
// history. Every other type travels under its own name.
//
// The change count is our own: raised once for each change of owner that Qt reports and once for
// each of our own writes and clears, never twice for one of ours (Qt may or may not report our own
// changes, and may report them later).
//
// Every program of the session may read the clipboard: the desktop has no setting that denies an
// app its clipboard, so nothing here refuses reads.
class SystemPasteboard final : public PasteboardStore {
public:
    static constexpr const char* passwordManagerHint = "x-kde-passwordManagerHint";

    // Whether this process has a desktop clipboard: a QGuiApplication exists. Creating the
    // pasteboard without one throws std::logic_error.
    static bool available();
    SystemPasteboard();
    ~SystemPasteboard() override;
    SystemPasteboard(const SystemPasteboard&) = delete;
    SystemPasteboard& operator=(const SystemPasteboard&) = delete;

    long changeCount() const override;
    std::vector<std::string> types() const override;
    std::optional<Bytes> data(std::string_view type) const override;
    long write(const std::vector<PasteboardEntry>& entries) override;
    void clear() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril
