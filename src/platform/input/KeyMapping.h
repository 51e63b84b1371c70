#pragma once
#include <Qt>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QKeyEvent;

namespace tandril {

// Mac modifier flag values, as key traces and the wires carry them.
namespace MacModifierFlags {
inline constexpr std::uint32_t capsLock = 0x10000;
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
inline constexpr std::uint32_t numericPad = 0x200000;
inline constexpr std::uint32_t function = 0x800000;
// The four that shortcuts and key bindings look at.
inline constexpr std::uint32_t counted = shift | control | option | command;
}  // namespace MacModifierFlags

// The compact modifier byte of the helpers: 1 Shift, 2 Control, 4 Option, 8 Command, 16 Caps Lock,
// 32 Function.
namespace ModifierBits {
inline constexpr std::uint8_t shift = 1;
inline constexpr std::uint8_t control = 2;
inline constexpr std::uint8_t option = 4;
inline constexpr std::uint8_t command = 8;
inline constexpr std::uint8_t capsLock = 16;
inline constexpr std::uint8_t function = 32;
}  // namespace ModifierBits

// Mac virtual key codes with a name of their own (letters and digits come from the tables).
namespace MacKeyCode {
inline constexpr std::uint16_t a = 0, s = 1, z = 6, x = 7, c = 8, v = 9, q = 12, w = 13, r = 15;
inline constexpr std::uint16_t returnKey = 36, tab = 48, space = 49, grave = 50, deleteBackward = 51,
                               escape = 53, rightCommand = 54, command = 55, shift = 56, capsLock = 57,
                               option = 58, control = 59, rightShift = 60, rightOption = 61,
                               rightControl = 62, keypadEnter = 76, help = 114, home = 115, pageUp = 116,
                               deleteForward = 117, end = 119, pageDown = 121, left = 123, right = 124,
                               down = 125, up = 126;
}  // namespace MacKeyCode

std::uint8_t modifierBits(std::uint32_t macFlags);
std::uint32_t macModifierFlagsForBits(std::uint8_t bits);

// Qt's modifiers as Mac flags: Ctrl is Command, Meta (Super) is Control, Alt is Option, the keypad
// flag is the numeric-pad flag. Qt does not report Caps Lock; pass it when known.
std::uint32_t macModifierFlags(Qt::KeyboardModifiers modifiers, bool capsLock = false);
// An X (or XKB) modifier state as Mac flags: Shift, Lock, Control (Command), Mod1 (Option), Mod4
// (Control).
std::uint32_t macModifierFlagsForXState(unsigned state);

// The Mac key in the same place as an X keycode (evdev numbering plus 8), or none.
std::optional<std::uint16_t> macKeyCodeForXKeycode(std::uint32_t keycode);
// The Mac key that types a keysym on a US layout (ASCII keysyms, keypad, editing and function keys,
// modifiers), or none.
std::optional<std::uint16_t> macKeyCodeForKeysym(std::uint32_t keysym);
// The Mac key for a Qt key on a US layout; `keypad` picks the numeric-pad keys for digits and
// operators. None for keys without a Mac counterpart.
std::optional<std::uint16_t> macKeyCodeForQtKey(int key, bool keypad = false);

// The editing selector the platform's key bindings give a key press, or none when the press is
// text (or bound to nothing). Linux bindings where they differ from the Mac's: Home and End move
// within the line, with Command (Ctrl) to the document's ends.
std::optional<std::string> editingSelector(int key, std::uint32_t macFlags);

// A Qt key event in Mac terms.
struct MacKeyStroke {
    std::uint16_t keyCode = 0xFFFF;  // 0xFFFF when the key has no Mac counterpart
    std::uint32_t flags = 0;         // Mac modifier flags, Caps Lock included when the event says
    std::optional<std::string> selector;
};
MacKeyStroke macKeyStroke(const QKeyEvent& event);

}  // namespace tandril
