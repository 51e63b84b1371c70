#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

// Process-wide conventions of the tool: the stop flag, the signal handler's wake pipe, the alive
// line with the parent watch, the millisecond clock, zero-wiping and the status line writer.
namespace tandril::usb_agent {

inline std::atomic<int> stopping{0};
inline std::atomic<int> stop_wake_fd{-1};
inline pid_t lifetime_parent = 0;
inline std::int64_t alive_reported_ms = 0;
// Added to the monotonic clock; tests move the tool's deadlines forward with it instead of waiting.
inline std::atomic<std::int64_t> monotonic_skew_ms{0};

std::int64_t monotonic_ms();
void wipe_bytes(void* buffer, std::size_t length);
bool all_zero(const std::uint8_t* bytes, std::size_t length);
// Fills with secure random bytes; false when the generator fails.
bool random_bytes(std::uint8_t* out, std::size_t length);

// One formatted write to standard error, so a line is never split.
void status_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

void install_stop_handlers();
void lifetime_begin();
void report_alive();
// A pipe with both ends close-on-exec and non-blocking; on failure both are -1 and errno's value is
// returned.
int configure_wake_pipe(int fds[2]);

// Resets the process-wide state; only tests that run several commands in one process need it.
void runtime_reset_for_tests();

}  // namespace tandril::usb_agent
