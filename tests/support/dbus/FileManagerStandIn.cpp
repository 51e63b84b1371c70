#include "support/dbus/FileManagerStandIn.h"

#include <chrono>
#include <stdexcept>

namespace tandril::test {

FileManagerStandIn::FileManagerStandIn(const std::string& address, bool fails) : connection_(dbus::Connection::open(address)) {
    dbus::Interface manager{"org.freedesktop.FileManager1", {}, {}};
    manager.methods["ShowItems"] = {"ass", "", [this, fails](const dbus::Incoming& call) {
                                        std::unique_lock guard(lock_);
                                        const auto* id = call.arguments.size() > 1 ? call.arguments[1].asString() : nullptr;
                                        shown_.push_back(call.arguments.empty()
                                                             ? std::vector<std::string>{}
                                                             : call.arguments[0].asStrings().value_or(std::vector<std::string>{}));
                                        startupIDs_.push_back(id ? *id : std::string());
                                        callers_.push_back(call.sender);
                                        // The delay may change meanwhile (answerAfter wakes the wait).
                                        const auto began = std::chrono::steady_clock::now();
                                        const auto due = [&] {
                                            return began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                               std::chrono::duration<double>(delay_));
                                        };
                                        while (!ended_ && std::chrono::steady_clock::now() < due()) ending_.wait_until(guard, due());
                                        if (fails) return dbus::Reply::failure("org.freedesktop.DBus.Error.Failed", "refused");
                                        return dbus::Reply{};
                                    }};
    object_ = connection_->exportObject("/org/freedesktop/FileManager1", {manager});
    if (!connection_->requestNameAndWait("org.freedesktop.FileManager1"))
        throw std::runtime_error("could not own org.freedesktop.FileManager1");
}

FileManagerStandIn::~FileManagerStandIn() {
    {
        std::lock_guard guard(lock_);
        ended_ = true;
    }
    ending_.notify_all();
    object_.reset();
}

void FileManagerStandIn::answerAfter(double seconds) {
    {
        std::lock_guard guard(lock_);
        delay_ = seconds;
    }
    ending_.notify_all();
}

std::vector<std::vector<std::string>> FileManagerStandIn::shown() const {
    std::lock_guard guard(lock_);
    return shown_;
}

std::vector<std::string> FileManagerStandIn::startupIDs() const {
    std::lock_guard guard(lock_);
    return startupIDs_;
}

}  // namespace tandril::test

namespace tandril::test {
std::vector<std::string> FileManagerStandIn::callers() const {
    std::lock_guard guard(lock_);
    return callers_;
}
}  // namespace tandril::test
