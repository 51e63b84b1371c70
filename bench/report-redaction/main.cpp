// Redacting a 1 MB diagnostic log, beside one pass of a single regular expression over the same
// text. The log has the app's line form, the report categories and the usual secrets (device
// names, paths, links, addresses, numbers, quotes).
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/reports/ReportPayload.h"
#include "app/reports/ReportText.h"

namespace {

using namespace tandril;

constexpr int kRounds = 5;

std::vector<std::string> makeLog(std::size_t bytes) {
    const char* shapes[] = {
        "[link] up Blue Phone route=wifi after 3 tries",
        "[session] exit Mirror route=usb outcome=wifi-lost reason=peer",
        "[usb] wrote /home/alice/Documents/Report 2025.pdf in 120 ms",
        "[mirror] relay https://relay.example/t?k=abc123 for bob@example.com",
        "[pairing] needs Kitchen Tab unlocked, code 48213377",
        "[app] launched 2.1 (105) on \"alice-laptop\" \u201Chome\u201D",
        "[notification] text from Mum: call +1 (555) 123-4567",
        "[mirror-performance] fps=59.9 decode=3.2ms queue=1 dropped=0",
    };
    std::vector<std::string> lines;
    std::size_t total = 0;
    for (std::size_t i = 0; total < bytes; ++i) {
        std::string line = "2025-03-01T09:30:" + std::to_string(10 + i % 50) + "Z " + shapes[i % 8] + " #" + std::to_string(i);
        total += line.size() + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

template <typename F>
double best(F&& work) {
    double fastest = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

}  // namespace

int main() {
    const auto lines = makeLog(1024 * 1024);
    std::string joined;
    for (const auto& line : lines) joined += line + "\n";
    std::size_t sink = 0;

    // The limit: one pass of one pattern (the link pattern) over the whole text.
    const QRegularExpression link(QStringLiteral("\\b[a-z][a-z0-9+.-]*://\\S+"),
                                  QRegularExpression::UseUnicodePropertiesOption);
    const double limit = best([&] {
        QString text = QString::fromStdString(joined);
        text.replace(link, QStringLiteral("<link>"));
        sink += static_cast<std::size_t>(text.size());
    });

    // Every line through the full line redaction.
    const double everyLine = best([&] {
        for (const auto& line : lines) sink += ReportText::line(line).size();
    });

    // What a report does with the log: device names found in all of it, the last 400 lines of the
    // report categories redacted, and the body built.
    MacReportFacts facts;
    facts.install = "0123456789abcdef0123456789abcdef";
    facts.log = lines;
    facts.names = {"Blue Phone", "Kitchen Tab", "alice-laptop", "Alice Example", "alice"};
    const double report = best([&] { sink += ReportText::log(facts.log, facts.names, 400).size(); });
    const double body = best([&] { sink += ReportPayload::body(facts).size(); });

    std::printf("log: %zu lines, %zu bytes\n", lines.size(), joined.size());
    std::printf("one regular expression over the whole log: %.1f ms\n", limit * 1e3);
    std::printf("full line redaction of every line: %.1f ms\n", everyLine * 1e3);
    std::printf("report excerpt (names over all lines, last 400 lines redacted): %.1f ms\n", report * 1e3);
    std::printf("report body with a 1 MB log: %.1f ms\n", body * 1e3);
    if (sink == 1) std::printf("\n");  // keeps the work from being optimised away
    std::printf("report-redaction: ours=%.1f ms limit=%.1f ms ratio=%.3f\n", everyLine * 1e3, limit * 1e3,
                limit / everyLine);
    return 0;
}
