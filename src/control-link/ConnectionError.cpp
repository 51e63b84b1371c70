#include "control-link/ConnectionError.h"

#include <string>

namespace tandril {

namespace {
std::string describe(ConnectionError::Kind kind, std::int32_t status) {
    switch (kind) {
        case ConnectionError::Kind::storage: return "storage(" + std::to_string(status) + ")";
        case ConnectionError::Kind::malformed: return "malformed";
        case ConnectionError::Kind::authentication: return "authentication";
        case ConnectionError::Kind::unauthorized: return "unauthorized";
        case ConnectionError::Kind::expired: return "expired";
        case ConnectionError::Kind::reused: return "reused";
    }
    return "unknown";
}
}  // namespace

ConnectionError::ConnectionError(Kind kind, std::int32_t status)
    : std::runtime_error(describe(kind, status)), kind_(kind), status_(status) {}

}  // namespace tandril
