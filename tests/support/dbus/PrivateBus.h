#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TempHome.h"
#include "support/Wait.h"

namespace tandril::process {
class ChildProcess;
}

namespace tandril::test {

// A `dbus-daemon` of the test's own (session configuration) on a socket in a temporary folder, so
// real messages cross a real bus without touching the machine's. Stopped with the object.
class PrivateBus {
public:
    PrivateBus();
    // The daemon, and every service it starts for a name asked of it, gets `environment` over the
    // test's own: a bus that outlives the test that made it names folders of its own there, never
    // that test's HOME.
    explicit PrivateBus(const std::map<std::string, std::string>& environment);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

private:
    TempFolder folder_{"tandril-bus", TempPlace::sockets};
    std::unique_ptr<process::ChildProcess> daemon_;
    std::string address_;
};

}  // namespace tandril::test

namespace tandril::test {

// The ids of this process's threads whose name is `name`.
std::vector<int> threadsNamed(const std::string& name);
// How often a thread of this process has gone to sleep of its own accord (its voluntary context
// switches), or -1 when it is gone.
long voluntarySwitches(int thread);

}  // namespace tandril::test
