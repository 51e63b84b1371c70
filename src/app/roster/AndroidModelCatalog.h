#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandril {

// What kind of Android device a model is; picks the device picture and glyph.
enum class AndroidDeviceKind { phone, foldable, tablet };

// Clean display names, marketing names of known Samsung model codes and the device kind, from the
// texts a device reports about itself. Pure; callable from any thread.
namespace AndroidModelCatalog {

struct Entry {
    std::string_view prefix;
    std::string_view name;
};
// Model code prefixes and their marketing names, first match wins.
const std::vector<Entry>& names();

// The first Samsung model code in the text ("SM-" then a letter and 3 to 5 letters or digits,
// matched without regard to case), upper-cased.
std::optional<std::string> code(std::string_view text);
// The name to show for a reported device name: control and format characters dropped, cut to 80
// scalars, trimmed; a bare model code becomes its marketing name, nothing at all "Android phone".
std::string displayName(std::string_view reported);
// The marketing name of an upper-case model code, or the generic Samsung name of its kind.
std::string name(std::string_view code);
AndroidDeviceKind kind(std::string_view code);
AndroidDeviceKind kindNamed(std::string_view name);

}  // namespace AndroidModelCatalog
}  // namespace tandril
