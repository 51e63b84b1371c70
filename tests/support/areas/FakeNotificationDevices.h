#pragma once
// What the devices area tells the notifications, as a test keeps it: the last names given and
// whether several devices were current, and each forgotten device in order. Header only.
#include <map>
#include <string>
#include <vector>

#include "app/notifications/NotificationDevices.h"

namespace tandril::test {

struct FakeNotificationDevices final : NotificationDevices {
    std::map<std::string, std::string> names;
    bool several = false;
    std::vector<std::string> forgotten;

    void nameDevices(const std::map<std::string, std::string>& given, bool more) override {
        names = given;
        several = more;
    }
    void forgetDevice(const std::string& fingerprint) override { forgotten.push_back(fingerprint); }
};

}  // namespace tandril::test
