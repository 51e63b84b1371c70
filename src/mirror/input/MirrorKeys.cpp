#include "mirror/input/MirrorKeys.h"

#include <array>

namespace tandril::mirror {

namespace {

constexpr std::string_view modifySuffix = "AndModifySelection:";

enum class Bits { fixed, selection, selectionCtrl };

struct Row {
    std::string_view selector;
    std::uint16_t code;
    Bits bits;
    std::uint8_t fixed;
};

constexpr std::array<Row, 32> table{{
    {"deleteBackward:", MirrorAndroidKey::del, Bits::fixed, 0},
    {"deleteBackwardByDecomposingPreviousCharacter:", MirrorAndroidKey::del, Bits::fixed, 0},
    {"deleteForward:", MirrorAndroidKey::forwardDel, Bits::fixed, 0},
    {"deleteWordBackward:", MirrorAndroidKey::del, Bits::fixed, MirrorAndroidKey::ctrl},
    {"deleteWordForward:", MirrorAndroidKey::forwardDel, Bits::fixed, MirrorAndroidKey::ctrl},
    {"moveLeft:", MirrorAndroidKey::left, Bits::selection, 0},
    {"moveBackward:", MirrorAndroidKey::left, Bits::selection, 0},
    {"moveRight:", MirrorAndroidKey::right, Bits::selection, 0},
    {"moveForward:", MirrorAndroidKey::right, Bits::selection, 0},
    {"moveUp:", MirrorAndroidKey::up, Bits::selection, 0},
    {"moveDown:", MirrorAndroidKey::down, Bits::selection, 0},
    {"moveWordLeft:", MirrorAndroidKey::left, Bits::selectionCtrl, 0},
    {"moveWordBackward:", MirrorAndroidKey::left, Bits::selectionCtrl, 0},
    {"moveWordRight:", MirrorAndroidKey::right, Bits::selectionCtrl, 0},
    {"moveWordForward:", MirrorAndroidKey::right, Bits::selectionCtrl, 0},
    {"moveToBeginningOfLine:", MirrorAndroidKey::home, Bits::selection, 0},
    {"moveToLeftEndOfLine:", MirrorAndroidKey::home, Bits::selection, 0},
    {"moveToBeginningOfParagraph:", MirrorAndroidKey::home, Bits::selection, 0},
    {"moveToEndOfLine:", MirrorAndroidKey::end, Bits::selection, 0},
    {"moveToRightEndOfLine:", MirrorAndroidKey::end, Bits::selection, 0},
    {"moveToEndOfParagraph:", MirrorAndroidKey::end, Bits::selection, 0},
    {"moveToBeginningOfDocument:", MirrorAndroidKey::home, Bits::selectionCtrl, 0},
    {"moveToEndOfDocument:", MirrorAndroidKey::end, Bits::selectionCtrl, 0},
    {"pageUp:", MirrorAndroidKey::pageUp, Bits::selection, 0},
    {"scrollPageUp:", MirrorAndroidKey::pageUp, Bits::selection, 0},
    {"pageDown:", MirrorAndroidKey::pageDown, Bits::selection, 0},
    {"scrollPageDown:", MirrorAndroidKey::pageDown, Bits::selection, 0},
    {"insertNewline:", MirrorAndroidKey::enter, Bits::fixed, 0},  // Shift handled below
    {"insertLineBreak:", MirrorAndroidKey::enter, Bits::fixed, 1},
    {"insertNewlineIgnoringFieldEditor:", MirrorAndroidKey::enter, Bits::fixed, 1},
    {"insertTab:", MirrorAndroidKey::tab, Bits::fixed, 0},
    {"insertBacktab:", MirrorAndroidKey::tab, Bits::fixed, 1},
}};

}  // namespace

std::optional<MirrorKeyResult> mirrorKey(std::string_view selector, std::uint32_t modifiers) {
    std::string shortened(selector);
    std::uint8_t selection = 0;
    if (selector.size() > modifySuffix.size() && selector.ends_with(modifySuffix)) {
        selection = MirrorAndroidKey::shift;
        shortened = std::string(selector.substr(0, selector.size() - modifySuffix.size())) + ":";
    }
    for (const Row& row : table) {
        if (row.selector != shortened) continue;
        std::uint8_t bits = row.fixed;
        if (row.bits == Bits::selection) bits = selection;
        if (row.bits == Bits::selectionCtrl) bits = static_cast<std::uint8_t>(selection + MirrorAndroidKey::ctrl);
        if (row.selector == "insertNewline:") bits = (modifiers & MirrorModifiers::shift) ? 1 : 0;
        return MirrorKeyResult{row.code, bits};
    }
    return std::nullopt;
}

std::optional<std::uint8_t> mirrorShortcutAction(std::uint32_t flags, std::string_view key) {
    const std::uint32_t counted = flags & MirrorModifiers::counted;
    if (counted == MirrorModifiers::command) {
        if (key == "c") return 1;
        if (key == "x") return 2;
        if (key == "v") return 3;
        if (key == "a") return 4;
        if (key == "z") return 5;
    }
    if (counted == (MirrorModifiers::command | MirrorModifiers::shift) && key == "z") return 6;
    return std::nullopt;
}

std::optional<MirrorKeyResult> mirrorCommandArrow(std::uint32_t flags, std::uint16_t keyCode) {
    const std::uint32_t counted = flags & MirrorModifiers::counted;
    if (counted != MirrorModifiers::command && counted != (MirrorModifiers::command | MirrorModifiers::shift))
        return std::nullopt;
    const std::uint8_t s = (counted & MirrorModifiers::shift) ? 1 : 0;
    switch (keyCode) {
    case 123: return MirrorKeyResult{MirrorAndroidKey::home, s};
    case 124: return MirrorKeyResult{MirrorAndroidKey::end, s};
    case 126: return MirrorKeyResult{MirrorAndroidKey::home, static_cast<std::uint8_t>(s + 2)};
    case 125: return MirrorKeyResult{MirrorAndroidKey::end, static_cast<std::uint8_t>(s + 2)};
    default: return std::nullopt;
    }
}

const std::set<std::string>& mirrorMacOnlyShortcuts() {
    static const std::set<std::string> keys{"q", "w", "h", "m", "`", ",", "n", "t"};
    return keys;
}

std::optional<MirrorMarkedText> mirrorMarkedReplacement(std::u16string_view current, std::u16string_view incoming,
                                                        MirrorTextRange replacement, MirrorTextRange selection) {
    constexpr std::size_t limit = 4096;
    if (replacement.location == MirrorTextRange::notFound) replacement = {0, current.size()};
    if (replacement.location > current.size() || replacement.length > current.size() - replacement.location)
        return std::nullopt;
    if (incoming.size() > limit || current.size() - replacement.length + incoming.size() > limit) return std::nullopt;
    if (selection.location == MirrorTextRange::notFound || selection.location > incoming.size() ||
        selection.length > incoming.size() - selection.location)
        return std::nullopt;
    MirrorMarkedText result;
    result.text.reserve(current.size() - replacement.length + incoming.size());
    result.text.append(current.substr(0, replacement.location));
    result.text.append(incoming);
    result.text.append(current.substr(replacement.location + replacement.length));
    result.selection = {replacement.location + selection.location, selection.length};
    return result;
}

}  // namespace tandril::mirror
