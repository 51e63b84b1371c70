#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "flow/FlowEditor.h"

// Where a key press goes while the pointer and keyboard are on the device: the system's own hot
// keys, the device's Back key, its copy-selection and scroll keys, the typing panel, or nowhere;
// and whether a press in the typing view shows that the user starts typing. Pure functions.
namespace tandril::flow {

struct FlowSystemShortcut {
    std::uint16_t code = 0;
    std::uint8_t modifiers = 0;
    bool requiresFn = false;
    bool operator==(const FlowSystemShortcut&) const = default;

    // The keys whose events carry the Function flag whether or not Fn is held.
    static const std::set<std::uint16_t>& fnIntrinsic();
    // The desktop's enabled hot keys among the presses the routing and typing rules name: an X
    // desktop keeps no table a client can read, so the X server is asked, at each call, which of
    // them another client holds a key grab for. Empty without an X server.
    static std::vector<FlowSystemShortcut> current();
    // The same for one key, any key, for the press being routed: one probe of its sixteen
    // modifier mixes rather than of every key's.
    static std::vector<FlowSystemShortcut> current(std::uint16_t code);
    bool matches(std::uint16_t code, std::uint8_t modifiers, bool fn = false) const;
};

bool isSystemShortcut(const std::vector<FlowSystemShortcut>& shortcuts, std::uint16_t code, std::uint8_t modifiers,
                      bool fn);

enum class FlowKeyRoute { system, androidBack, copySelection, scroll, blockedNoEditor, appkit };

std::string_view rawValue(FlowKeyRoute route);
std::optional<FlowKeyRoute> flowKeyRouteFromRaw(std::string_view raw);
// Whether the event goes on to its ordinary handling (the desktop or the typing panel).
bool passes(FlowKeyRoute route);

// Home, End and the four arrows.
const std::set<std::uint16_t>& flowScrollKeys();

bool flowTypingIntentForKey(std::uint16_t code, std::uint8_t modifiers, const std::optional<std::u32string>& characters,
                            const std::vector<FlowSystemShortcut>& systemShortcuts, bool fn = false);

FlowKeyRoute flowKeyRoute(bool down, std::uint16_t code, std::uint8_t modifiers, bool fn,
                          const std::vector<FlowSystemShortcut>& systemShortcuts, bool marked, bool editor,
                          bool copySelection, bool scrolls = false);

// An editing command by the name of its key binding ("moveWordLeft:", "deleteBackward:" and their
// "AndModifySelection:" forms) as the device editor's key code and modifiers; none for any other.
std::optional<FlowEditorOperation> flowEditorCommand(std::string_view name, std::uint8_t modifiers = 0);

}  // namespace tandril::flow
