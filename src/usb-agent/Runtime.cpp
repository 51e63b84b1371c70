#include "usb-agent/Runtime.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "platform/crypto/Crypto.h"

namespace tandril::usb_agent {
namespace {

pthread_t lifetime_thread{};
bool lifetime_thread_set = false;

void stop_handler(int) {
    int saved = errno;
    stopping.store(1);
    int fd = stop_wake_fd.load();
    if (fd >= 0) {
        unsigned char byte = 1;
        ssize_t ignored = ::write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

}  // namespace

std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + monotonic_skew_ms.load();
}

void wipe_bytes(void* buffer, std::size_t length) {
    if (buffer == nullptr || length == 0) return;
    crypto::wipe(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), length));
}

bool all_zero(const std::uint8_t* bytes, std::size_t length) {
    unsigned char acc = 0;
    for (std::size_t i = 0; i < length; ++i) acc |= bytes[i];
    return acc == 0;
}

bool random_bytes(std::uint8_t* out, std::size_t length) {
    return crypto::randomBytes(std::span<std::uint8_t>(out, length)) == 0;
}

void status_line(const char* format, ...) {
    // Lines longer than this are cut, but always keep their line end, so the next line never glues
    // onto them.
    static constexpr std::size_t longest = 64 * 1024;
    char small[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    std::string large;
    const char* line = small;
    std::size_t size = static_cast<std::size_t>(length);
    if (size >= sizeof small) {
        large.resize(std::min(size, longest) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        line = large.data();
    }
    va_end(again);
    if (size > longest) {
        const bool ended = format[0] != '\0' && format[std::strlen(format) - 1] == '\n';
        size = longest;
        if (ended) large[size - 1] = '\n';
    }
    const char* cursor = line;
    while (size > 0) {
        ssize_t wrote = ::write(STDERR_FILENO, cursor, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        cursor += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = stop_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void lifetime_begin() {
    lifetime_parent = getppid();
    lifetime_thread = pthread_self();
    lifetime_thread_set = true;
    alive_reported_ms = 0;
}

void report_alive() {
    if (lifetime_parent == 0 || !lifetime_thread_set || !pthread_equal(pthread_self(), lifetime_thread)) return;
    if (lifetime_parent > 1 && getppid() != lifetime_parent) {
        if (stopping.load() == 0) status_line("QVUSB parent-exited\n");
        stopping.store(1);
        int fd = stop_wake_fd.load();
        if (fd >= 0) {
            unsigned char byte = 1;
            ssize_t ignored = ::write(fd, &byte, 1);
            (void)ignored;
        }
    }
    std::int64_t now = monotonic_ms();
    if (alive_reported_ms == 0 || now - alive_reported_ms >= 2000) {
        status_line("QVUSB alive\n");
        alive_reported_ms = now;
    }
}

int configure_wake_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        int error = errno;
        fds[0] = fds[1] = -1;
        return error;
    }
    return 0;
}

void runtime_reset_for_tests() {
    stopping.store(0);
    stop_wake_fd.store(-1);
    lifetime_parent = 0;
    lifetime_thread_set = false;
    alive_reported_ms = 0;
    monotonic_skew_ms.store(0);
}

}  // namespace tandril::usb_agent
