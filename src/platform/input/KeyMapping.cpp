#include "platform/input/KeyMapping.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <array>
#include <utility>

#include "platform/input/X11Keymap.h"

namespace tandril {
namespace {

namespace F = MacModifierFlags;
namespace K = MacKeyCode;

constexpr std::uint16_t none = 0xFFFF;

// US ANSI positions of the printable ASCII characters, shifted ones on the key that types them.
constexpr std::array<std::uint16_t, 128> asciiTable() {
    std::array<std::uint16_t, 128> t{};
    for (auto& code : t) code = none;
    const std::pair<char, std::uint16_t> keys[] = {
        {'a', 0},  {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},  {'x', 7},  {'c', 8},
        {'v', 9},  {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16}, {'t', 17}, {'1', 18},
        {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22}, {'5', 23}, {'=', 24}, {'9', 25}, {'7', 26}, {'-', 27},
        {'8', 28}, {'0', 29}, {']', 30}, {'o', 31}, {'u', 32}, {'[', 33}, {'i', 34}, {'p', 35}, {'l', 37},
        {'j', 38}, {'\'', 39}, {'k', 40}, {';', 41}, {'\\', 42}, {',', 43}, {'/', 44}, {'n', 45},
        {'m', 46}, {'.', 47}, {' ', 49}, {'`', 50},
        // Shifted characters.
        {'!', 18}, {'@', 19}, {'#', 20}, {'$', 21}, {'^', 22}, {'%', 23}, {'+', 24}, {'(', 25}, {'&', 26},
        {'_', 27}, {'*', 28}, {')', 29}, {'}', 30}, {'{', 33}, {'"', 39}, {':', 41}, {'|', 42}, {'<', 43},
        {'?', 44}, {'>', 47}, {'~', 50}};
    for (const auto& [ch, code] : keys) {
        t[static_cast<unsigned char>(ch)] = code;
        if (ch >= 'a' && ch <= 'z') t[static_cast<unsigned char>(ch - 'a' + 'A')] = code;
    }
    return t;
}
constexpr auto ascii = asciiTable();

// Linux input event codes (the X keycode less 8) to Mac keys. Ctrl keys are Command, Super keys
// Control.
constexpr std::array<std::uint16_t, 256> evdevTable() {
    std::array<std::uint16_t, 256> t{};
    for (auto& code : t) code = none;
    const std::pair<int, std::uint16_t> keys[] = {
        {1, K::escape},   {2, 18},         {3, 19},          {4, 20},        {5, 21},        {6, 23},
        {7, 22},          {8, 26},         {9, 28},          {10, 25},       {11, 29},       {12, 27},
        {13, 24},         {14, K::deleteBackward},           {15, K::tab},   {16, 12},       {17, 13},
        {18, 14},         {19, 15},        {20, 17},         {21, 16},       {22, 32},       {23, 34},
        {24, 31},         {25, 35},        {26, 33},         {27, 30},       {28, K::returnKey},
        {29, K::command}, {30, 0},         {31, 1},          {32, 2},        {33, 3},        {34, 5},
        {35, 4},          {36, 38},        {37, 40},         {38, 37},       {39, 41},       {40, 39},
        {41, K::grave},   {42, K::shift},  {43, 42},         {44, 6},        {45, 7},        {46, 8},
        {47, 9},          {48, 11},        {49, 45},         {50, 46},       {51, 43},       {52, 47},
        {53, 44},         {54, K::rightShift},               {55, 67},       {56, K::option},
        {57, K::space},   {58, K::capsLock},                 {59, 122},      {60, 120},      {61, 99},
        {62, 118},        {63, 96},        {64, 97},         {65, 98},       {66, 100},      {67, 101},
        {68, 109},        {69, 71},        {71, 89},         {72, 91},       {73, 92},       {74, 78},
        {75, 86},         {76, 87},        {77, 88},         {78, 69},       {79, 83},       {80, 84},
        {81, 85},         {82, 82},        {83, 65},         {86, 10},       {87, 103},      {88, 111},
        {96, K::keypadEnter},              {97, K::rightCommand},            {98, 75},
        {100, K::rightOption},             {102, K::home},   {103, K::up},   {104, K::pageUp},
        {105, K::left},   {106, K::right}, {107, K::end},    {108, K::down}, {109, K::pageDown},
        {110, K::help},   {111, K::deleteForward},           {113, 74},      {114, 73},      {115, 72},
        {117, 81},        {125, K::control},                 {126, K::rightControl},
        {183, 105},       {184, 107},      {185, 113},       {186, 106},     {187, 64},      {188, 79},
        {189, 80},        {190, 90}};
    for (const auto& [code, mac] : keys) t[static_cast<std::size_t>(code)] = mac;
    return t;
}
constexpr auto evdev = evdevTable();

// Function keys F1 to F20.
constexpr std::uint16_t functionKeys[20] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                            103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
// Keypad 0 to 9.
constexpr std::uint16_t keypadDigits[10] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};

std::optional<std::uint16_t> known(std::uint16_t code) {
    if (code == none) return std::nullopt;
    return code;
}

std::optional<std::uint16_t> keypadOperator(char ch) {
    switch (ch) {
        case '*': return 67;
        case '+': return 69;
        case '-': return 78;
        case '.': return 65;
        case '/': return 75;
        case '=': return 81;
        default: return std::nullopt;
    }
}

}  // namespace

std::uint8_t modifierBits(std::uint32_t macFlags) {
    std::uint8_t bits = 0;
    if (macFlags & F::shift) bits |= ModifierBits::shift;
    if (macFlags & F::control) bits |= ModifierBits::control;
    if (macFlags & F::option) bits |= ModifierBits::option;
    if (macFlags & F::command) bits |= ModifierBits::command;
    if (macFlags & F::capsLock) bits |= ModifierBits::capsLock;
    if (macFlags & F::function) bits |= ModifierBits::function;
    return bits;
}

std::uint32_t macModifierFlagsForBits(std::uint8_t bits) {
    std::uint32_t flags = 0;
    if (bits & ModifierBits::shift) flags |= F::shift;
    if (bits & ModifierBits::control) flags |= F::control;
    if (bits & ModifierBits::option) flags |= F::option;
    if (bits & ModifierBits::command) flags |= F::command;
    if (bits & ModifierBits::capsLock) flags |= F::capsLock;
    if (bits & ModifierBits::function) flags |= F::function;
    return flags;
}

std::uint32_t macModifierFlags(Qt::KeyboardModifiers modifiers, bool capsLock) {
    std::uint32_t flags = capsLock ? F::capsLock : 0;
    if (modifiers & Qt::ShiftModifier) flags |= F::shift;
    if (modifiers & Qt::ControlModifier) flags |= F::command;
    if (modifiers & Qt::MetaModifier) flags |= F::control;
    if (modifiers & Qt::AltModifier) flags |= F::option;
    if (modifiers & Qt::KeypadModifier) flags |= F::numericPad;
    return flags;
}

std::uint32_t macModifierFlagsForXState(unsigned state) {
    // X's ShiftMask, LockMask, ControlMask, Mod1Mask and Mod4Mask.
    std::uint32_t flags = 0;
    if (state & 0x01) flags |= F::shift;
    if (state & 0x02) flags |= F::capsLock;
    if (state & 0x04) flags |= F::command;
    if (state & 0x08) flags |= F::option;
    if (state & 0x40) flags |= F::control;
    return flags;
}

std::optional<std::uint16_t> macKeyCodeForXKeycode(std::uint32_t keycode) {
    if (keycode < 8 || keycode - 8 >= evdev.size()) return std::nullopt;
    return known(evdev[keycode - 8]);
}

std::optional<std::uint16_t> macKeyCodeForKeysym(std::uint32_t keysym) {
    if (keysym >= 0x20 && keysym < 0x7F) return known(ascii[keysym]);
    if (keysym >= 0xFFBE && keysym <= 0xFFD1) return functionKeys[keysym - 0xFFBE];  // F1 to F20
    if (keysym >= 0xFFB0 && keysym <= 0xFFB9) return keypadDigits[keysym - 0xFFB0];
    switch (keysym) {
        case 0xFF0D: return K::returnKey;
        case 0xFF8D: return K::keypadEnter;
        case 0xFF09:
        case 0xFE20: return K::tab;  // Tab, ISO Left Tab (Shift-Tab)
        case 0xFF08: return K::deleteBackward;
        case 0xFF1B: return K::escape;
        case 0xFFFF: return K::deleteForward;
        case 0xFF50: return K::home;
        case 0xFF51: return K::left;
        case 0xFF52: return K::up;
        case 0xFF53: return K::right;
        case 0xFF54: return K::down;
        case 0xFF55: return K::pageUp;
        case 0xFF56: return K::pageDown;
        case 0xFF57: return K::end;
        case 0xFF63: return K::help;  // Insert sits where the Mac's Help key was
        case 0xFF95: return K::home;  // the keypad's editing keys without Num Lock
        case 0xFF96: return K::left;
        case 0xFF97: return K::up;
        case 0xFF98: return K::right;
        case 0xFF99: return K::down;
        case 0xFF9A: return K::pageUp;
        case 0xFF9B: return K::pageDown;
        case 0xFF9C: return K::end;
        case 0xFF9F: return K::deleteForward;
        case 0xFFAA: return 67;
        case 0xFFAB: return 69;
        case 0xFFAD: return 78;
        case 0xFFAE: return 65;
        case 0xFFAF: return 75;
        case 0xFFBD: return 81;
        case 0xFF7F: return 71;  // Num Lock is the keypad's Clear
        case 0xFFE1: return K::shift;
        case 0xFFE2: return K::rightShift;
        case 0xFFE3: return K::command;
        case 0xFFE4: return K::rightCommand;
        case 0xFFE5: return K::capsLock;
        case 0xFFE9: return K::option;
        case 0xFFEA:
        case 0xFE03: return K::rightOption;  // Alt_R, ISO Level 3 Shift (AltGr)
        case 0xFFEB: return K::control;
        case 0xFFEC: return K::rightControl;
        default: return std::nullopt;
    }
}

std::optional<std::uint16_t> macKeyCodeForQtKey(int key, bool keypad) {
    if (key >= 0x20 && key < 0x7F) {
        const char ch = static_cast<char>(key);
        if (keypad) {
            if (ch >= '0' && ch <= '9') return keypadDigits[ch - '0'];
            if (auto op = keypadOperator(ch)) return op;
        }
        return known(ascii[static_cast<std::size_t>(key)]);
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20) return functionKeys[key - Qt::Key_F1];
    switch (key) {
        case Qt::Key_Escape: return K::escape;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return K::tab;
        case Qt::Key_Backspace: return K::deleteBackward;
        case Qt::Key_Return: return K::returnKey;
        case Qt::Key_Enter: return K::keypadEnter;
        case Qt::Key_Insert:
        case Qt::Key_Help: return K::help;
        case Qt::Key_Delete: return K::deleteForward;
        case Qt::Key_Home: return K::home;
        case Qt::Key_End: return K::end;
        case Qt::Key_Left: return K::left;
        case Qt::Key_Up: return K::up;
        case Qt::Key_Right: return K::right;
        case Qt::Key_Down: return K::down;
        case Qt::Key_PageUp: return K::pageUp;
        case Qt::Key_PageDown: return K::pageDown;
        case Qt::Key_Shift: return K::shift;
        case Qt::Key_Control: return K::command;
        case Qt::Key_Meta: return K::control;
        case Qt::Key_Alt: return K::option;
        case Qt::Key_AltGr: return K::rightOption;
        case Qt::Key_CapsLock: return K::capsLock;
        case Qt::Key_NumLock:
        case Qt::Key_Clear: return 71;
        case Qt::Key_VolumeUp: return 72;
        case Qt::Key_VolumeDown: return 73;
        case Qt::Key_VolumeMute: return 74;
        default: return std::nullopt;
    }
}

std::optional<std::string> editingSelector(int key, std::uint32_t macFlags) {
    const bool shift = macFlags & F::shift;
    const bool control = macFlags & F::control;
    const bool option = macFlags & F::option;
    const bool command = macFlags & F::command;
    // Movement selectors extend the selection with Shift.
    auto move = [shift](std::string_view name) {
        std::string selector(name);
        if (shift) selector.replace(selector.size() - 1, 1, "AndModifySelection:");
        return std::optional<std::string>(std::move(selector));
    };
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (command) return std::nullopt;
            if (control) return "insertLineBreak:";
            if (option) return "insertNewlineIgnoringFieldEditor:";
            return "insertNewline:";
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (command || control) return std::nullopt;
            if (shift || key == Qt::Key_Backtab) return "insertBacktab:";
            if (option) return "insertTabIgnoringFieldEditor:";
            return "insertTab:";
        case Qt::Key_Backspace:
            if (command) return "deleteToBeginningOfLine:";
            if (option) return "deleteWordBackward:";
            if (control) return "deleteBackwardByDecomposingPreviousCharacter:";
            return "deleteBackward:";
        case Qt::Key_Delete:
            if (command) return "deleteToEndOfLine:";
            if (option) return "deleteWordForward:";
            return "deleteForward:";
        case Qt::Key_Escape:
            if (command) return std::nullopt;
            return "cancelOperation:";
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down: {
            if (control) return std::nullopt;  // Super-arrows belong to the window manager
            const int i = key - Qt::Key_Left;  // Left, Up, Right, Down
            static constexpr std::string_view plain[] = {"moveLeft:", "moveUp:", "moveRight:", "moveDown:"};
            static constexpr std::string_view word[] = {"moveWordLeft:", "moveToBeginningOfParagraph:",
                                                        "moveWordRight:", "moveToEndOfParagraph:"};
            static constexpr std::string_view far[] = {"moveToLeftEndOfLine:", "moveToBeginningOfDocument:",
                                                       "moveToRightEndOfLine:", "moveToEndOfDocument:"};
            if (command) return move(far[i]);
            if (option) return move(word[i]);
            return move(plain[i]);
        }
        case Qt::Key_Home:
            if (control || option) return std::nullopt;
            return move(command ? "moveToBeginningOfDocument:" : "moveToBeginningOfLine:");
        case Qt::Key_End:
            if (control || option) return std::nullopt;
            return move(command ? "moveToEndOfDocument:" : "moveToEndOfLine:");
        case Qt::Key_PageUp:
            if (command || control || option) return std::nullopt;
            return move("pageUp:");
        case Qt::Key_PageDown:
            if (command || control || option) return std::nullopt;
            return move("pageDown:");
        default: return std::nullopt;
    }
}

MacKeyStroke macKeyStroke(const QKeyEvent& event) {
    MacKeyStroke stroke;
    // X and Wayland give the XKB keycode as the native scan code and the XKB state (Lock is bit 1)
    // as the native modifiers.
    const bool capsLock = event.nativeModifiers() & 0x02;
    stroke.flags = macModifierFlags(event.modifiers(), capsLock);
    std::optional<std::uint16_t> code;
    if (event.nativeScanCode() != 0) {
        // On X the server's own map names the key; Wayland compositors number keys as evdev does.
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        code = x11 && x11->display() ? input::X11Keymap::macKeyCodeOn(x11->display(), event.nativeScanCode())
                                     : macKeyCodeForXKeycode(event.nativeScanCode());
    }
    if (!code) code = macKeyCodeForQtKey(event.key(), event.modifiers() & Qt::KeypadModifier);
    stroke.keyCode = code.value_or(none);
    stroke.selector = editingSelector(event.key(), stroke.flags);
    return stroke;
}

}  // namespace tandril
