#include "app/messages/Attachments.h"

namespace tandril {

AttachmentProblem AttachmentProblems::fromReason(std::string_view reason) {
    if (reason == "permission-denied") return AttachmentProblem::permission;
    if (reason == "not-found") return AttachmentProblem::notFound;
    if (reason == "phone-only") return AttachmentProblem::phoneOnly;
    if (reason == "too-big") return AttachmentProblem::tooBig;
    if (reason == "no-preview") return AttachmentProblem::noPreview;
    if (reason == "off-for-mode") return AttachmentProblem::offForMode;
    return AttachmentProblem::unreachable;
}

bool AttachmentProblems::retryable(AttachmentProblem problem) {
    switch (problem) {
    case AttachmentProblem::unreachable:
    case AttachmentProblem::notSaved:
    case AttachmentProblem::offForMode:
    case AttachmentProblem::permission: return true;
    default: return false;
    }
}

std::string AttachmentProblems::unbroken(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ') {
            out += " ";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string AttachmentProblems::text(AttachmentProblem problem, std::string_view kindWord, std::string_view phoneName) {
    const std::string phone = unbroken(phoneName);
    const std::string kind(kindWord);
    switch (problem) {
    case AttachmentProblem::unreachable: return "Connect " + phone + " to load this " + kind;
    case AttachmentProblem::updatePhone: return "Update Tandril on " + phone + " to see attachments";
    case AttachmentProblem::phoneOnly: return "This " + kind + " opens only on " + phone;
    case AttachmentProblem::tooBig: return "This " + kind + " is too large to bring over; open it on " + phone;
    case AttachmentProblem::noPreview: return "No preview";
    case AttachmentProblem::permission: return "Allow Text Messages for Tandril on " + phone + " to load this " + kind;
    case AttachmentProblem::offForMode: return "Texts and Calls is off for this mode on " + phone;
    case AttachmentProblem::notFound: return "This " + kind + " is no longer on " + phone;
    case AttachmentProblem::notSaved: return "Couldn’t keep this " + kind + " on this Mac; check free space";
    }
    return "No preview";
}

const std::map<std::string, std::string>& AttachmentPlaceholders::lines() {
    static const std::map<std::string, std::string> table{
        {"📷 Photo", "photo"},
        {"🎬 Video", "video"},
        {"🎵 Audio", "file"},
        {"👤 Contact", "file"},
        {"📎 File", "file"},
    };
    return table;
}

AttachmentPlaceholders::Split AttachmentPlaceholders::split(std::string_view body) {
    Split result;
    const auto& table = lines();
    bool kept = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = body.find('\n', start);
        const std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto it = kept ? table.end() : table.find(std::string(line));
        if (it != table.end()) {
            result.kinds.push_back(it->second);
        } else {
            if (kept) result.text.push_back('\n');
            result.text.append(line);
            kept = true;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return result;
}

}  // namespace tandril
