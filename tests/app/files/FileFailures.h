#pragma once
#include <functional>
#include <ostream>

#include "app/files/FileWire.h"

namespace tandril {

inline void PrintTo(const FileTransferFailure& failure, std::ostream* os) {
    *os << failure.code() << " \"" << failure.what() << "\"";
}

namespace test {
// The failure `work` throws, or code 0 "no failure".
inline FileTransferFailure failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const FileTransferFailure& failure) {
        return failure;
    }
    return FileTransferFailure(0, "no failure");
}
}  // namespace test

}  // namespace tandril
