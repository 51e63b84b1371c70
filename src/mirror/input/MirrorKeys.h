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

}  // namespace tandril::mirror
