#pragma once
#include <filesystem>
#include <cstdint>
#include <functional>
#include <string>

namespace tandril {

// The app's own event log: one line per record, "<UTC time> [<category>] <message>", appended to
// Tandril.log in the XDG state folder by one serial queue; the file rotates once it has grown past
// 2,000,000 bytes. Recording never blocks on the disk and never fails outwards.
namespace AppDiagnostics {

inline constexpr std::uintmax_t rotateAbove = 2'000'000;

// paths::logs() / "Tandril", worked out on every use so a test's HOME is honoured.
std::filesystem::path directory();
std::filesystem::path file();
std::filesystem::path rotatedFile();

// Any thread. The observer (if set) is called first, on the caller's thread.
void record(const std::string& category, const std::string& message);

using Observer = std::function<void(const std::string& category, const std::string& message)>;
void setObserver(Observer observer);

// Waits until every line recorded before the call has been written (for tests and for the last
// lines before the process ends).
void flush();

// The line of one record, from a time in seconds since 1970.
std::string line(std::int64_t unixSeconds, const std::string& category, const std::string& message);

}  // namespace AppDiagnostics

}  // namespace tandril
