#pragma once
#include "app/files/ManagedFileItem.h"
#include "app/files/ManagedFilesSession.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"
#include "lumo-kit/tokens/LumoMetrics.h"

namespace tandril {

// The files window's fixed sizes, in points.
namespace FilesMetrics {
inline constexpr double sidebarWidth = 212;
inline constexpr double compactSidebarWidth = 180;
inline constexpr double statusBarHeight = 30;
inline constexpr double thumbnail = 96;
inline constexpr double itemName = 120;
// The band the floating toolbar takes at the top of the list and the grid.
inline constexpr double toolbarReserve = lumo::LumoSpace::space12 + lumo::LumoDensity::desktopToolbar + lumo::LumoSpace::space8;
}  // namespace FilesMetrics

// The design system's glyph for an entry, a place or a storage volume.
struct FilesSymbol {
    lumo::LumoSymbolName name;

    static FilesSymbol file(const ManagedFileItem& item);
    static FilesSymbol place(const std::string& placeName);
    static FilesSymbol volume(const ManagedFilesSession::Location& volume);
    bool operator==(const FilesSymbol&) const = default;
};

}  // namespace tandril
