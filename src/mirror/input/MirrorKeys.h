#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tandril::mirror {

// Modifier keys as the window reports them. Ctrl plays Command's role on Linux; the bits are ours.
struct MirrorModifiers {
    static constexpr std::uint32_t shift = 1u << 0;
    static constexpr std::uint32_t control = 1u << 1;
    static constexpr std::uint32_t option = 1u << 2;
    static constexpr std::uint32_t command = 1u << 3;
    static constexpr std::uint32_t capsLock = 1u << 4;
    static constexpr std::uint32_t function = 1u << 5;
    static constexpr std::uint32_t counted = shift | control | option | command;
};

struct MirrorKeyResult {
    std::uint16_t code = 0;
    std::uint8_t modifiers = 0;
    friend bool operator==(const MirrorKeyResult&, const MirrorKeyResult&) = default;
};

// Android key codes and modifier bits.
namespace MirrorAndroidKey {
inline constexpr std::uint16_t del = 67, forwardDel = 112, up = 19, down = 20, left = 21, right = 22,
                               home = 122, end = 123, pageUp = 92, pageDown = 93, enter = 66, tab = 61;
inline constexpr std::uint8_t shift = 1, ctrl = 2;
}  // namespace MirrorAndroidKey

// The Android key for an editing selector ("deleteBackward:" and its kin), or none.
std::optional<MirrorKeyResult> mirrorKey(std::string_view selector, std::uint32_t modifiers = 0);
// The device action of a Command shortcut, or none.
std::optional<std::uint8_t> mirrorShortcutAction(std::uint32_t flags, std::string_view key);
// The Android key of a Command (or Command-Shift) arrow; Mac virtual key codes 123-126.
std::optional<MirrorKeyResult> mirrorCommandArrow(std::uint32_t flags, std::uint16_t keyCode);
// Command shortcuts that stay with the desktop.
const std::set<std::string>& mirrorMacOnlyShortcuts();

// Notes shown when the device has turned the clipboard off for Mirror.
inline constexpr std::string_view mirrorClipboardOffPaste = "Clipboard is off for Mirror on your phone";
inline constexpr std::string_view mirrorClipboardOffCopy = "Clipboard is off · the copy stays on your phone";

// A range of UTF-16 units; `notFound` as location means no range.
struct MirrorTextRange {
    static constexpr std::size_t notFound = static_cast<std::size_t>(-1);
    std::size_t location = notFound;
    std::size_t length = 0;
    friend bool operator==(const MirrorTextRange&, const MirrorTextRange&) = default;
};
struct MirrorMarkedText {
    std::u16string text;
    MirrorTextRange selection;
};
// The marked text after an input method replaces a range of it, and the selection within the result;
// none when the ranges do not fit or the result would pass 4096 units.
std::optional<MirrorMarkedText> mirrorMarkedReplacement(std::u16string_view current, std::u16string_view incoming,
                                                        MirrorTextRange replacement, MirrorTextRange selection);

}  // namespace tandril::mirror
