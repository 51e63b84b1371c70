#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/notifications/NotificationRecords.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

// One decoded inbound notification message.
namespace notification_message {
struct Picture { Uuid subscription; std::string key; Uuid revision; std::int64_t index = 0; std::int64_t total = 0; Bytes piece; bool operator==(const Picture&) const = default; };
struct OpenCapabilities { bool appWindow = false; bool operator==(const OpenCapabilities&) const = default; };
struct State { Uuid subscription; std::string state; bool operator==(const State&) const = default; };
struct Reset { Uuid subscription; bool operator==(const Reset&) const = default; };
struct Ready { Uuid subscription; bool operator==(const Ready&) const = default; };
struct Upsert { Uuid subscription; MirroredNotification notification; bool operator==(const Upsert&) const = default; };
struct Remove { Uuid subscription; std::string key; Uuid revision; bool operator==(const Remove&) const = default; };
struct Result { Uuid subscription; Uuid request; std::string result; bool operator==(const Result&) const = default; };
struct Apps { Uuid request; std::vector<InstalledApp> apps; bool complete = false; bool operator==(const Apps&) const = default; };
struct Choose { Uuid subscription; bool onlyChosen = false; std::set<std::string> allowed; bool conversations = false; bool operator==(const Choose&) const = default; };
struct Capabilities { bool operator==(const Capabilities&) const = default; };
struct PresentationCapabilities { bool operator==(const PresentationCapabilities&) const = default; };
struct NativeCapabilities { bool operator==(const NativeCapabilities&) const = default; };
}  // namespace notification_message

struct NotificationMessage {
    using Value = std::variant<notification_message::Picture, notification_message::OpenCapabilities,
                               notification_message::State, notification_message::Reset,
                               notification_message::Ready, notification_message::Upsert,
                               notification_message::Remove, notification_message::Result,
                               notification_message::Apps, notification_message::Choose,
                               notification_message::Capabilities, notification_message::PresentationCapabilities,
                               notification_message::NativeCapabilities>;
    Value value;

    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, NotificationMessage>)
    NotificationMessage(T v) : value(std::move(v)) {}  // NOLINT: implicit, like an enumeration case

    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(value); }

    // The subscription of the cases that carry one.
    std::optional<Uuid> subscription() const;

    bool operator==(const NotificationMessage&) const = default;
};

}  // namespace tandril
