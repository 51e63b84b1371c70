#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace tandril {

// A held "keep the display awake" request; releasing the object ends it.
class AwakeHold {
public:
    virtual ~AwakeHold() = default;
};

// Where display-awake requests go: the session's idle inhibitor on the desktop, or a memory twin.
class AwakeBackend {
public:
    virtual ~AwakeBackend() = default;
    // Nothing when the request could not be made; the caller then keeps running without it.
    virtual std::unique_ptr<AwakeHold> hold(std::string_view reason) = 0;
    // Whether the system lists a request of process `pid` with `reason` right now.
    virtual bool listed(int pid, std::string_view reason) = 0;
};

// Records holds in memory; what a machine without an inhibitor service gets.
std::shared_ptr<AwakeBackend> makeMemoryAwakeBackend();
// The process's backend: the session manager's idle inhibitor (taken in the name of `who`) when the
// system bus offers one, else the memory twin.
std::shared_ptr<AwakeBackend> defaultAwakeBackend(std::string who);

}  // namespace tandril
