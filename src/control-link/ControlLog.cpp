#include "control-link/ControlLog.h"

#include "platform/common/Identifiers.h"

namespace tandril {

const Logger& controlLog() {
    static const Logger logger(identifiers::developer(".corvane"), "connection");
    return logger;
}

}  // namespace tandril
