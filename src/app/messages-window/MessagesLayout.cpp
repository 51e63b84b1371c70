#include "app/messages-window/MessagesLayout.h"

#include "app/messages/MessagesWire.h"

#include <QLocale>

#include <algorithm>

namespace tandril {

using lumo::LumoSymbolName;

double MessagesLayout::sidebar(double width) { return std::min(360.0, std::max(256.0, width * 0.32)); }

namespace messagestexts {

QString title(const std::vector<QString>& labels) {
    if (labels.empty() || labels.front().isEmpty()) return QStringLiteral("Unknown sender");
    if (labels.size() == 1) return labels.front();
    return labels.front() + QStringLiteral(" +") + QString::number(labels.size() - 1);
}

QString title(const std::optional<SmsThreadSummary>& thread) {
    if (!thread) return title(std::vector<QString>{});
    std::vector<QString> labels;
    for (std::size_t i = 0; i < thread->addresses.size(); ++i) {
        const bool named = i < thread->names.size() && !thread->names[i].empty();
        labels.push_back(QString::fromStdString(named ? thread->names[i] : thread->addresses[i]));
    }
    return title(labels);
}

QString missingGrants(const MessagesCapabilities& capabilities) {
    QStringList words;
    if (!capabilities.read) words << QStringLiteral("read");
    if (!capabilities.send) words << QStringLiteral("send");
    if (!capabilities.receive) words << QStringLiteral("receive");
    return QLocale(QLocale::English).createSeparatedList(words);
}

}  // namespace messagestexts

QString MessagesDetailState::actionTitle() const {
    switch (action) {
    case Action::openPermission: return QStringLiteral("Open on Android");
    case Action::newMessage: return QStringLiteral("New Message");
    case Action::none:
    case Action::retryLoad: break;
    }
    return {};
}

QString MessagesDetailState::accessibleLabel() const { return title.isEmpty() ? detail : title + ". " + detail; }

MessagesDetailState MessagesDetailState::decide(const MessagesModel::Device* device, bool drafting,
                                                bool conversationOpen, bool canOpenPermission) {
    MessagesDetailState s;
    const auto screen = [&](Glyph glyph, LumoSymbolName symbol, QString title, QString detail) {
        s.glyph = glyph;
        s.symbol = symbol;
        s.title = std::move(title);
        s.detail = std::move(detail);
        return s;
    };
    if (!device)
        return screen(Glyph::symbol, LumoSymbolName::objectPhone, QStringLiteral("No Android Connected"),
                      QStringLiteral("Pair an Android phone from the Tandril menu to read and send its text messages here."));
    const QString name = QString::fromStdString(device->name);
    if (!device->connected)
        return screen(Glyph::symbol, LumoSymbolName::statusWifiSlash, name,
                      name + QStringLiteral(" is offline. Messages appear when it is connected to this Mac over Wi-Fi."));
    if (!device->capabilities)
        return screen(Glyph::working, LumoSymbolName::objectPhone, {},
                      QStringLiteral("Waiting for ") + name + QStringLiteral(". If this stays, update Tandril on Android."));
    const auto& caps = *device->capabilities;
    if (!caps.sms)
        return screen(Glyph::symbol, LumoSymbolName::objectTablet, QStringLiteral("No Mobile Network"),
                      name + QStringLiteral(" has no mobile network for text messages."));
    if (!caps.read) {
        screen(Glyph::symbol, LumoSymbolName::objectLock, QStringLiteral("Allow SMS on Android"),
               QStringLiteral("Tandril on ") + name + QStringLiteral(" needs permission to ") +
                   messagestexts::missingGrants(caps) + QStringLiteral(" text messages. Choose Open on Android, then Allow on ") +
                   name + QStringLiteral("."));
        if (canOpenPermission) {
            s.action = Action::openPermission;
            s.primary = true;
        }
        return s;
    }
    if (drafting || conversationOpen) {
        s.show = Show::conversation;
        return s;
    }
    const auto& load = device->threadsLoad;
    if (load.kind == MessagesModel::Load::Kind::failed) {
        screen(Glyph::failed, LumoSymbolName::objectTopic, {},
               QStringLiteral("Couldn\u2019t load conversations: ") +
                   QString::fromStdString(MessagesModel::reasonText(load.reason)) +
                   QStringLiteral(". Check that Tandril is open on ") + name + QStringLiteral("."));
        s.action = Action::retryLoad;
        return s;
    }
    if (load.kind == MessagesModel::Load::Kind::loaded) {
        if (device->threads.empty()) {
            screen(Glyph::symbol, LumoSymbolName::objectTopic, QStringLiteral("No Text Messages"),
                   QStringLiteral("SMS conversations on ") + name + QStringLiteral(" appear here."));
            if (caps.send) {
                s.action = Action::newMessage;
                s.primary = true;
            }
            return s;
        }
        screen(Glyph::symbol, LumoSymbolName::objectTopic, {},
               caps.send ? QStringLiteral("Choose a conversation, or start a new message.")
                         : QStringLiteral("Choose a conversation. Sending is off until SMS send permission is allowed on Android."));
        if (caps.send) s.action = Action::newMessage;
        return s;
    }
    return screen(Glyph::working, LumoSymbolName::objectTopic, {}, QStringLiteral("Getting conversations from ") + name);
}

namespace {
// Space separators and the tab, not line breaks.
QString trimmedQuery(const QString& text) {
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype from = 0, to = text.size();
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    return text.mid(from, to - from);
}

// Case-insensitive, with runs of digits compared by their numeric value ("item 9" before "item 10").
bool naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Leading zeros do not count; then the longer run is the larger number.
            qsizetype si = i, sj = j;
            while (si + 1 < ei && a[si].digitValue() == 0) ++si;
            while (sj + 1 < ej && b[sj].digitValue() == 0) ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            for (; si < ei; ++si, ++sj)
                if (a[si].digitValue() != b[sj].digitValue()) return a[si].digitValue() < b[sj].digitValue();
            i = ei;
            j = ej;
            continue;
        }
        const int order = QStringView(a).mid(i, 1).compare(QStringView(b).mid(j, 1), Qt::CaseInsensitive);
        if (order != 0) return order < 0;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

bool contains(const std::string& text, const QString& query) {
    // Letter case folds; accents and separators do not.
    return QString::fromStdString(text).contains(query, Qt::CaseInsensitive);
}
}  // namespace

bool MessagesListFilter::inFilter(const SmsThreadSummary& thread) const {
    if (filter == all) return true;
    if (filter == contacts) return thread.known();
    if (filter == unknown) return !thread.known();
    const std::string group = filter.toStdString();
    return std::find(thread.groups.begin(), thread.groups.end(), group) != thread.groups.end();
}

bool MessagesListFilter::matches(const SmsThreadSummary& thread) const {
    if (!inFilter(thread)) return false;
    const QString query = trimmedQuery(search);
    if (query.isEmpty()) return true;
    for (const auto& a : thread.addresses)
        if (contains(a, query)) return true;
    for (const auto& n : thread.names)
        if (contains(n, query)) return true;
    return contains(thread.snippet, query);
}

QStringList MessagesListFilter::groupTitles(const std::vector<SmsThreadSummary>& threads) {
    QStringList titles;
    for (const auto& t : threads)
        for (const auto& g : t.groups) {
            const QString title = QString::fromStdString(g);
            if (!titles.contains(title)) titles << title;
        }
    std::stable_sort(titles.begin(), titles.end(), [](const QString& a, const QString& b) { return naturalLess(a, b); });
    return titles;
}

QStringList MessagesListFilter::options(const QStringList& groups) {
    QStringList list{all, contacts};
    list << groups;
    list << unknown;
    return list;
}

bool MessagesListFilter::canCompose(const MessagesModel::Device* device) {
    return device && device->capabilities && device->connected && device->capabilities->sms &&
           device->capabilities->read && device->capabilities->send;
}

bool MessagesListFilter::lists(const MessagesModel::Device* device) {
    return device && device->connected && device->capabilities && device->capabilities->read && device->capabilities->sms;
}

bool MessagesListFilter::canList(const MessagesModel::Device* device) {
    return lists(device) && !device->threads.empty();
}

std::int64_t MessagesComposerRule::limit(const std::optional<MessagesCapabilities>& capabilities) {
    return capabilities ? capabilities->maxTextBytes : MessagesWire::maximumTextBytes;
}

bool MessagesComposerRule::sendable(const QString& text, const std::optional<MessagesCapabilities>& capabilities,
                                    bool enabled, bool picturesStaged) {
    if (!enabled) return false;
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > limit(capabilities)) return false;
    if (picturesStaged) return !utf8.contains('\0');
    return MessagesWire::textValid(std::string_view(utf8.constData(), std::size_t(utf8.size()))) &&
           !text.trimmed().isEmpty();
}

std::optional<QString> MessagesComposerRule::counter(const QString& text,
                                                     const std::optional<MessagesCapabilities>& capabilities) {
    const std::int64_t used = bytes(text);
    if (used < MessagesLayout::counterFrom) return std::nullopt;
    return QString::number(limit(capabilities) - used);
}

QString MessagesComposerRule::counterLabel(const QString& text, const std::optional<MessagesCapabilities>& capabilities) {
    return QString::number(std::max<std::int64_t>(0, limit(capabilities) - bytes(text))) + QStringLiteral(" bytes left");
}

}  // namespace tandril
