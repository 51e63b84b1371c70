#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/reports/ReportDate.h"

namespace tandril {

// The safe alphabets, line redaction and log excerpt that every text of a diagnostic report passes
// through. Pure and thread-safe; lengths count user-perceived characters.
struct ReportText {
    static constexpr std::size_t lineChars = 300;

    static std::string word(const std::string& text, std::size_t max = 64);
    static std::string symbol(const std::string& text, std::size_t max = 200);
    static std::string line(const std::string& text);
    static std::optional<std::string> crashDetail(const std::optional<std::string>& text);
    static std::set<std::string> names(const std::vector<std::string>& lines);
    static std::vector<std::string> log(const std::vector<std::string>& lines, const std::vector<std::string>& names,
                                        std::size_t max);
    static std::string iso(Date date);

    static const std::set<std::string>& reportCategories();
    static const std::vector<std::string>& runtimeWritten();
    // The category of one diagnostic-log line, if it has one.
    static std::optional<std::string> category(const std::string& line);

    // Character helpers shared by the report code.
    static std::size_t characterCount(const std::string& text);
    static std::string prefix(const std::string& text, std::size_t characters);
};

}  // namespace tandril
