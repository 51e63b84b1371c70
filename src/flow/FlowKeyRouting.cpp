#include "flow/FlowKeyRouting.h"

#include <array>
#include <span>
#include <utility>

#include "platform/input/KeyMapping.h"
#include "platform/input/X11HotKeyProbe.h"

namespace tandril::flow {

namespace {
constexpr std::uint8_t counted = 0x0F;
}

const std::set<std::uint16_t>& FlowSystemShortcut::fnIntrinsic() {
    static const std::set<std::uint16_t> keys{115, 116, 117, 119, 121, 123, 124, 125, 126};
    return keys;
}

namespace {
// The hot keys among `keys` with every mix of the four counted modifiers.
std::vector<FlowSystemShortcut> grabbedOnDesktop(std::span<const std::uint16_t> keys) {
    std::vector<input::KeyCombination> candidates;
    for (std::uint16_t key : keys)
        for (unsigned modifiers = 0; modifiers <= counted; ++modifiers)
            candidates.push_back({key, static_cast<std::uint8_t>(modifiers)});
    std::vector<FlowSystemShortcut> shortcuts;
    for (const auto& taken : input::X11HotKeyProbe::grabbedOnDesktop(candidates))
        shortcuts.push_back({taken.macKeyCode, taken.modifiers, false});
    return shortcuts;
}
}  // namespace

std::vector<FlowSystemShortcut> FlowSystemShortcut::current() {
    // The keys the routing and typing rules name.
    static constexpr std::uint16_t keys[] = {0,  2,  4,  6,  7,   8,   9,   36,  40,  48,  49,  50,
                                             51, 53, 76, 115, 116, 117, 119, 121, 123, 124, 125, 126};
    return grabbedOnDesktop(keys);
}

std::vector<FlowSystemShortcut> FlowSystemShortcut::current(std::uint16_t code) {
    const std::uint16_t keys[] = {code};
    return grabbedOnDesktop(keys);
}

bool FlowSystemShortcut::matches(std::uint16_t pressed, std::uint8_t pressedModifiers, bool fn) const {
    if (pressed != code || modifiers != (pressedModifiers & counted)) return false;
    if (requiresFn && !(modifiers & ModifierBits::control) && fnIntrinsic().contains(code)) return false;
    return !requiresFn || fn;
}

bool isSystemShortcut(const std::vector<FlowSystemShortcut>& shortcuts, std::uint16_t code, std::uint8_t modifiers,
                      bool fn) {
    for (const auto& shortcut : shortcuts)
        if (shortcut.matches(code, modifiers, fn)) return true;
    return false;
}

namespace {
constexpr std::array<std::pair<FlowKeyRoute, std::string_view>, 6> routeNames{{
    {FlowKeyRoute::system, "system"},
    {FlowKeyRoute::androidBack, "android-back"},
    {FlowKeyRoute::copySelection, "copy-selection"},
    {FlowKeyRoute::scroll, "scroll"},
    {FlowKeyRoute::blockedNoEditor, "blocked-no-editor"},
    {FlowKeyRoute::appkit, "appkit"},
}};
}  // namespace

std::string_view rawValue(FlowKeyRoute route) {
    for (const auto& [value, name] : routeNames)
        if (value == route) return name;
    return {};
}

std::optional<FlowKeyRoute> flowKeyRouteFromRaw(std::string_view raw) {
    for (const auto& [value, name] : routeNames)
        if (name == raw) return value;
    return std::nullopt;
}

bool passes(FlowKeyRoute route) { return route == FlowKeyRoute::system || route == FlowKeyRoute::appkit; }

const std::set<std::uint16_t>& flowScrollKeys() {
    static const std::set<std::uint16_t> keys{115, 119, 123, 124, 125, 126};
    return keys;
}

bool flowTypingIntentForKey(std::uint16_t code, std::uint8_t modifiers, const std::optional<std::u32string>& characters,
                            const std::vector<FlowSystemShortcut>& systemShortcuts, bool fn) {
    if (isSystemShortcut(systemShortcuts, code, modifiers, fn)) return false;
    if (modifiers & ModifierBits::command) {
        if (modifiers & (ModifierBits::control | ModifierBits::option)) return false;
        return code == 6 || code == 7 || code == 9 || code == 51 || code == 117;
    }
    if (modifiers & ModifierBits::control) return code == 2 || code == 4 || code == 36 || code == 40 || code == 76;
    if (code == 36 || code == 48 || code == 51 || code == 76 || code == 117) return true;
    if (code <= 50) return true;
    if (!characters) return false;
    for (char32_t c : *characters) {
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        const bool functionKey = c >= 0xF700 && c <= 0xF8FF;
        if (!control && !functionKey) return true;
    }
    return false;
}

FlowKeyRoute flowKeyRoute(bool down, std::uint16_t code, std::uint8_t modifiers, bool fn,
                          const std::vector<FlowSystemShortcut>& systemShortcuts, bool marked, bool editor,
                          bool copySelection, bool scrolls) {
    const std::uint8_t m = modifiers & counted;
    if (down && isSystemShortcut(systemShortcuts, code, modifiers, fn)) return FlowKeyRoute::system;
    if (down && code == MacKeyCode::escape && m == 0 && !marked) return FlowKeyRoute::androidBack;
    if (editor) return FlowKeyRoute::appkit;
    if (down && copySelection && code == MacKeyCode::c && m == ModifierBits::command) return FlowKeyRoute::copySelection;
    if (down && scrolls && !marked && m == 0 && flowScrollKeys().contains(code)) return FlowKeyRoute::scroll;
    return FlowKeyRoute::blockedNoEditor;
}

std::optional<FlowEditorOperation> flowEditorCommand(std::string_view name, std::uint8_t modifiers) {
    struct Row {
        std::string_view selector;
        std::uint16_t code;
        std::uint8_t modifiers;
    };
    static constexpr Row table[] = {
        {"deleteBackward:", 51, 0},
        {"deleteForward:", 117, 0},
        {"deleteWordBackward:", 51, 0x04},
        {"deleteWordForward:", 117, 0x04},
        {"deleteToBeginningOfLine:", 51, 0x08},
        {"deleteToEndOfLine:", 117, 0x08},
        {"moveLeft:", 123, 0},
        {"moveRight:", 124, 0},
        {"moveUp:", 126, 0},
        {"moveDown:", 125, 0},
        {"moveWordLeft:", 123, 0x04},
        {"moveWordRight:", 124, 0x04},
        {"moveToBeginningOfLine:", 123, 0x08},
        {"moveToEndOfLine:", 124, 0x08},
        {"moveToBeginningOfDocument:", 126, 0x08},
        {"moveToEndOfDocument:", 125, 0x08},
        {"pageUp:", 116, 0},
        {"pageDown:", 121, 0},
        {"insertNewline:", 36, 0},
        {"insertLineBreak:", 36, 0x01},
        {"insertNewlineIgnoringFieldEditor:", 36, 0x04},
        {"insertTab:", 48, 0},
        {"insertBacktab:", 48, 0x01},
        {"selectAll:", 0, 0x08},
        {"copy:", 8, 0x08},
        {"cut:", 7, 0x08},
        {"paste:", 9, 0x08},
        {"undo:", 6, 0x08},
        {"redo:", 6, 0x09},
    };
    static constexpr std::string_view modify = "AndModifySelection:";
    // The selection-extending form names the same command: "moveLeftAndModifySelection:" is
    // "moveLeft:" with Shift.
    std::string key;
    key.reserve(name.size());
    bool modifies = false;
    for (std::size_t from = 0;;) {
        const std::size_t at = name.find(modify, from);
        if (at == std::string_view::npos) {
            key.append(name.substr(from));
            break;
        }
        key.append(name.substr(from, at - from));
        key.push_back(':');
        modifies = true;
        from = at + modify.size();
    }
    for (const auto& row : table) {
        if (row.selector != key) continue;
        std::uint8_t bits = row.selector == "insertNewline:" ? (modifiers & 0x01) : row.modifiers;
        if (modifies) bits |= 0x01;
        return FlowEditorOperation::command(row.code, bits);
    }
    return std::nullopt;
}

}  // namespace tandril::flow
