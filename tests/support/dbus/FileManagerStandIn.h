#pragma once
#include <condition_variable>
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

    // Each answer comes this long after its call (a file manager that is slow to start), or when
    // the stand-in goes, whichever is first; a call already waiting takes the new delay.
    void answerAfter(double seconds);

    // The URL lists of the calls so far, and their startup ids.
    std::vector<std::vector<std::string>> shown() const;
    std::vector<std::string> startupIDs() const;
    // Who asked, each time: the caller's unique name on the bus.
    std::vector<std::string> callers() const;

private:
    std::shared_ptr<dbus::Connection> connection_;
    dbus::Handle object_;
    mutable std::mutex lock_;
    std::condition_variable ending_;
    bool ended_ = false;
    double delay_ = 0;
    std::vector<std::vector<std::string>> shown_;
    std::vector<std::string> startupIDs_;
    std::vector<std::string> callers_;
};

}  // namespace tandril::test
