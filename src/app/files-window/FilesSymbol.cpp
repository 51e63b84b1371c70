#include "app/files-window/FilesMetrics.h"

namespace tandril {

using lumo::LumoSymbolName;

FilesSymbol FilesSymbol::file(const ManagedFileItem& item) {
    const std::string symbol = item.symbol();
    if (symbol == "folder.fill") return {LumoSymbolName::objectFolderFill};
    if (symbol == "photo") return {LumoSymbolName::objectPhoto};
    if (symbol == "doc.zipper") return {LumoSymbolName::objectArchive};
    return {LumoSymbolName::objectDocument};
}

FilesSymbol FilesSymbol::place(const std::string& placeName) {
    if (placeName == "Downloads") return {LumoSymbolName::actionDownload};
    if (placeName == "Camera") return {LumoSymbolName::objectCamera};
    if (placeName == "Documents") return {LumoSymbolName::objectDocument};
    if (placeName == "Pictures") return {LumoSymbolName::objectPhoto};
    return {LumoSymbolName::objectFolder};
}

FilesSymbol FilesSymbol::volume(const ManagedFilesSession::Location& volume) {
    return {volume.removable ? LumoSymbolName::objectSdcard : LumoSymbolName::objectPhone};
}

}  // namespace tandril
