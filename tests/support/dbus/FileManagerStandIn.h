#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dbus/DBusConnection.h"

namespace tandril::test {

// The desktop's file manager as the app reaches it: owns org.freedesktop.FileManager1 on the bus at
// `address` and records each ShowItems call (its file URLs), answering it or, when `fails`, with an
// error. Gives the name up with the object.
class FileManagerStandIn {
public:
    explicit FileManagerStandIn(const std::string& address, bool fails = false);
    ~FileManagerStandIn();
    FileManagerStandIn(const FileManagerStandIn&) = delete;
    FileManagerStandIn& operator=(const FileManagerStandIn&) = delete;

    // The URL lists of the calls so far, and their startup ids.
    std::vector<std::vector<std::string>> shown() const;
    std::vector<std::string> startupIDs() const;

private:
    std::shared_ptr<dbus::Connection> connection_;
    dbus::Handle object_;
    mutable std::mutex lock_;
    std::vector<std::vector<std::string>> shown_;
    std::vector<std::string> startupIDs_;
};

}  // namespace tandril::test
