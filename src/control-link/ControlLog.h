#pragma once
#include "platform/log/Log.h"

namespace tandril {

// The control connection's logger: subsystem "<developer prefix>.corvane", category "connection".
const Logger& controlLog();

}  // namespace tandril
