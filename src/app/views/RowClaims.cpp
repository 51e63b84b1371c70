#include "app/views/RowClaims.h"

namespace tandril {

const std::array<RowClaims::Routes, 16>& RowClaims::Routes::allCases() {
    static const std::array<Routes, 16> cases = [] {
        std::array<Routes, 16> out{};
        std::size_t i = 0;
        for (bool paired : {false, true})
            for (bool wifi : {false, true})
                for (bool cable : {false, true})
                    for (bool note : {false, true}) out[i++] = Routes{paired, wifi, cable, note};
        return out;
    }();
    return cases;
}

RowClaims::Claim RowClaims::session(const Routes& routes, std::string_view phone, std::string_view feature) {
    if (!routes.paired) return Claim::stepWith("Pair this phone to get its " + std::string(feature) + ".");
    if (routes.carrier()) return Claim::worksNow();
    if (routes.cableNote) return Claim::stepWith(std::string(pendingOnCable));
    return Claim::stepWith("Works when " + std::string(phone) + " is connected.");
}

}  // namespace tandril
