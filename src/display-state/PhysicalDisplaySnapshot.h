#pragma once
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"
#include "platform/display/DisplaySystem.h"

// One observation of the physical displays, as a JSON value: the format `display-keeper` prints and
// the extend helper keeps as its baseline.
namespace tandril::displaystate {

using json = nlohmann::json;

json available(json value);
json unavailable(std::string_view reason);

// True on the process's main thread (the only one that may read EDR headroom).
bool onMainThread();

// Every online display but the product's own virtual ones. `edr`: read the EDR headroom (only on the
// main thread; elsewhere it is reported unavailable). Never fails: failures are inside the value.
json physicalDisplaySnapshot(display::DisplaySystem& system, bool edr);

// The digest of a profile without its date, id and text tags; none when the length is out of range.
std::optional<std::string> colorimetryDigest(ByteView profile);

// A profile's description cut to its first 128 UTF-16 units.
std::string profileName(const std::string& description);

// The current mode as the snapshot writes it.
json modeValues(const display::Mode& mode);

// The current online display whose UUID is `uuid`; 0 when none or the list fails.
display::DisplayID displayForUUID(display::DisplaySystem& system, const std::string& uuid);

}  // namespace tandril::displaystate
