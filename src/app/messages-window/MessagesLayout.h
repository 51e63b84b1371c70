#pragma once
// The layout constants and the decisions of the messages window that are pure functions of the
// model's values: conversation titles, missing permissions, what the detail pane shows, the
// conversation list's filter and search, and the composer's byte budget. GUI-free; any thread.

#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/messages/MessagesModel.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

namespace tandril {

struct MessagesLayout {
    static constexpr QSize initial{900, 620};
    static constexpr QSize minimum{640, 420};
    static constexpr int composerLines = 6;
    static constexpr double avatar = 32;
    static constexpr double dot = 8;
    static constexpr std::int64_t counterFrom = 1600;
    static constexpr std::int64_t runGap = 600000;
    static constexpr double rowRadius = 10;
    static constexpr double paneRadius = 18;
    static constexpr double paneInset = 8;
    // The conversation list's width in a window content `width` wide.
    static double sidebar(double width);
};

namespace messagestexts {
// "Unknown sender" for no labels or an empty first one; one label alone; else "First +N".
QString title(const std::vector<QString>& labels);
// One label per address: the name at its position when not empty, else the address.
QString title(const std::optional<SmsThreadSummary>& thread);
// The SMS permissions the phone lacks ("read", "send", "receive"), as one English list.
QString missingGrants(const MessagesCapabilities& capabilities);
}  // namespace messagestexts

// What the detail pane shows for the model's current facts.
struct MessagesDetailState {
    enum class Show { state, conversation };
    enum class Glyph { symbol, working, failed };
    enum class Action { none, openPermission, newMessage, retryLoad };
    Show show = Show::state;
    Glyph glyph = Glyph::symbol;
    lumo::LumoSymbolName symbol = lumo::LumoSymbolName::objectPhone;
    QString title;   // empty: none
    QString detail;  // tooltip and accessibility label
    Action action = Action::none;
    bool primary = false;
    QString actionTitle() const;
    // The one element's accessibility label: "Title. Detail", or the detail alone.
    QString accessibleLabel() const;

    static MessagesDetailState decide(const MessagesModel::Device* device, bool drafting,
                                      bool conversationOpen, bool canOpenPermission);
};

// The conversation list's own state and its rules.
struct MessagesListFilter {
    static inline const QString all = QStringLiteral("All");
    static inline const QString contacts = QStringLiteral("Contacts");
    static inline const QString unknown = QStringLiteral("Unknown");

    QString search;
    QString filter = all;

    bool inFilter(const SmsThreadSummary& thread) const;
    bool matches(const SmsThreadSummary& thread) const;
    bool searching() const { return !search.isEmpty() || filter != all; }

    // Every group title of the threads once, in natural order.
    static QStringList groupTitles(const std::vector<SmsThreadSummary>& threads);
    static QStringList options(const QStringList& groups);
    static bool canCompose(const MessagesModel::Device* device);
    static bool canList(const MessagesModel::Device* device);
    static bool lists(const MessagesModel::Device* device);
};

// The composer's byte budget: limits are UTF-8 bytes, never characters.
struct MessagesComposerRule {
    static std::int64_t limit(const std::optional<MessagesCapabilities>& capabilities);
    static std::int64_t bytes(const QString& text) { return text.toUtf8().size(); }
    static bool sendable(const QString& text, const std::optional<MessagesCapabilities>& capabilities, bool enabled,
                         bool picturesStaged);
    // The counter's text, or none below the threshold; it may be negative.
    static std::optional<QString> counter(const QString& text, const std::optional<MessagesCapabilities>& capabilities);
    // What assistive technologies read: never a negative number.
    static QString counterLabel(const QString& text, const std::optional<MessagesCapabilities>& capabilities);
};

}  // namespace tandril
