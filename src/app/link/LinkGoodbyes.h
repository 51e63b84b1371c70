#pragma once
#include <string>

#include "control-link/LinkClosing.h"

namespace tandril {

// Where an area says goodbye to the phones without seeing who keeps their channels: to every phone
// whose current channel can take a goodbye and still writes, or to one phone only, each told why
// the link closes. Main queue only.
class LinkGoodbyes {
public:
    virtual ~LinkGoodbyes() = default;

    virtual void goodbyeAll(LinkClosing reason) = 0;
    virtual void goodbye(LinkClosing reason, const std::string& fingerprint) = 0;
};

}  // namespace tandril
