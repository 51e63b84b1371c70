#pragma once
// The goodbyes as a test hears them: each reason kept in order, and each goodbye one line in the
// test's log, if given ("goodbye" to every phone, "goodbye" and the fingerprint to one). Header
// only.
#include <string>
#include <vector>

#include "app/link/LinkGoodbyes.h"

namespace tandril::test {

struct FakeLinkGoodbyes final : LinkGoodbyes {
    std::vector<LinkClosing> reasons;
    std::vector<std::string>* log = nullptr;

    void goodbyeAll(LinkClosing reason) override { note(reason, "goodbye"); }
    void goodbye(LinkClosing reason, const std::string& fingerprint) override {
        note(reason, "goodbye " + fingerprint);
    }

private:
    void note(LinkClosing reason, const std::string& line) {
        reasons.push_back(reason);
        if (log) log->push_back(line);
    }
};

}  // namespace tandril::test
