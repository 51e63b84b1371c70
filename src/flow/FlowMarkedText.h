#pragma once
#include <QString>
#include <cstdint>
#include <limits>

// The typing view's preedit (the input method's composition, not yet committed) and its selection.
// Ranges count UTF-16 code units and never split a surrogate pair; the text holds at most 1024
// bytes of UTF-8.
namespace tandril::flow {

struct FlowRange {
    static constexpr long notFound = std::numeric_limits<long>::max();
    long location = 0;
    long length = 0;
    bool operator==(const FlowRange&) const = default;
};

struct FlowMarkedText {
    static constexpr long maxBytes = 1024;
    QString text;
    FlowRange selection;

    void clear() {
        text.clear();
        selection = {};
    }
    static bool valid(FlowRange range, const QString& text);
    // Applies an input method's update: new text replacing the replacement range (the whole text
    // when its location is not found), with its selection. False, and nothing changed, when the
    // range or selection is not valid or the result would be too long.
    bool replace(const QString& replacement, FlowRange newSelection, FlowRange range);
};

}  // namespace tandril::flow
