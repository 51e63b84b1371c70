#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/messages/MessagesRecords.h"
#include "platform/common/Bytes.h"

namespace tandril {

// One variant of one part of one message on one device.
struct AttachmentKey {
    std::string deviceID;
    std::int64_t messageId = 0;
    std::int64_t partId = 0;
    PartVariant variant = PartVariant::thumb;

    AttachmentKey with(PartVariant other) const { return {deviceID, messageId, partId, other}; }
    auto operator<=>(const AttachmentKey&) const = default;
    bool operator==(const AttachmentKey&) const = default;
};

struct AttachmentPreview {
    Bytes image;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> durationMs;
    bool operator==(const AttachmentPreview&) const = default;
};

enum class AttachmentProblem { unreachable, updatePhone, phoneOnly, tooBig, noPreview, permission, offForMode, notFound, notSaved };

struct AttachmentProblems {
    static AttachmentProblem fromReason(std::string_view reason);
    static bool retryable(AttachmentProblem problem);
    // Spaces become no-break spaces, so a phone's name never wraps.
    static std::string unbroken(std::string_view text);
    static std::string text(AttachmentProblem problem, std::string_view kind, std::string_view phone);
};

struct AttachmentState {
    struct Loading {
        std::optional<double> fraction;
        bool operator==(const Loading&) const = default;
    };
    struct Preview {
        AttachmentPreview preview;
        bool operator==(const Preview&) const = default;
    };
    struct Original {
        std::filesystem::path url;
        bool operator==(const Original& o) const { return url.lexically_normal() == o.url.lexically_normal(); }
    };
    struct Failed {
        AttachmentProblem problem;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Loading, Preview, Original, Failed> value;

    static AttachmentState loading(std::optional<double> fraction = std::nullopt) { return {Loading{fraction}}; }
    static AttachmentState preview(AttachmentPreview p) { return {Preview{std::move(p)}}; }
    static AttachmentState original(std::filesystem::path url) { return {Original{std::move(url)}}; }
    static AttachmentState failed(AttachmentProblem problem) { return {Failed{problem}}; }

    bool isLoading() const { return std::holds_alternative<Loading>(value); }
    const AttachmentProblem* problem() const {
        const auto* f = std::get_if<Failed>(&value);
        return f ? &f->problem : nullptr;
    }
    const std::filesystem::path* originalURL() const {
        const auto* o = std::get_if<Original>(&value);
        return o ? &o->url : nullptr;
    }
    bool operator==(const AttachmentState&) const = default;
};

// The placeholder lines a phone writes into a body for its parts ("📷 Photo" and the like).
struct AttachmentPlaceholders {
    static const std::map<std::string, std::string>& lines();
    struct Split {
        std::vector<std::string> kinds;
        std::string text;
        bool operator==(const Split&) const = default;
    };
    // Only a leading run of placeholder lines counts.
    static Split split(std::string_view body);
};

}  // namespace tandril
