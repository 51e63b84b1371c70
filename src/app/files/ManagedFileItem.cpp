#include "app/files/ManagedFileItem.h"

#include <QDateTime>
#include <QLocale>
#include <QMimeDatabase>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "app/files/FileWire.h"
#include "platform/text/Collation.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

namespace {

using nlohmann::json;

std::string lowerExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size() || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

const QMimeDatabase& mimeDatabase() {
    static const QMimeDatabase database;
    return database;
}

// The content type of a file name by its extension; nothing when none is known.
std::optional<QMimeType> contentType(const std::string& name) {
    if (lowerExtension(name).empty()) return std::nullopt;
    const QMimeType type = mimeDatabase().mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    return type;
}

bool conformsTo(const QMimeType& type, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (type.inherits(QString::fromLatin1(n))) return true;
    return false;
}

bool topLevel(const QMimeType& type, const char* prefix) {
    if (type.name().startsWith(QString::fromLatin1(prefix))) return true;
    for (const QString& parent : type.allAncestors())
        if (parent.startsWith(QString::fromLatin1(prefix))) return true;
    return false;
}

ManagedFileSort::Order orderOf(int c) {
    return c < 0 ? ManagedFileSort::Order::ascending : c > 0 ? ManagedFileSort::Order::descending : ManagedFileSort::Order::same;
}

ManagedFileSort::Order reversed(ManagedFileSort::Order o) {
    using O = ManagedFileSort::Order;
    return o == O::ascending ? O::descending : o == O::descending ? O::ascending : O::same;
}

QDateTime localTime(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(seconds * 1000)), Qt::LocalTime);
}

}  // namespace

std::optional<ManagedFileItem> ManagedFileItem::fromEntry(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    ManagedFileItem item;
    const auto handle = entry.find("handle");
    if (handle == entry.end() || !handle->is_string() || !Uuid::parse(handle->get<std::string>())) return std::nullopt;
    item.id = handle->get<std::string>();
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return std::nullopt;
    item.name = name->get<std::string>();
    if (item.name.empty() || item.name.size() > 640) return std::nullopt;
    // Names become local file names when entries are copied here, so each must be exactly one
    // path component: no separator, no NUL, not "." or "..". No storage on the device holds such names.
    if (item.name == "." || item.name == ".." || item.name.find('/') != std::string::npos ||
        item.name.find('\0') != std::string::npos)
        return std::nullopt;
    const auto folder = entry.find("folder");
    if (folder == entry.end() || !folder->is_boolean()) return std::nullopt;
    item.folder = folder->get<bool>();
    const auto size = entry.find("size");
    if (size != entry.end() && size->is_number()) {
        const double value = size->get<double>();
        // Truncated toward zero; a value outside 64 bits is clamped rather than overflowing.
        if (size->is_number_integer())
            item.size = size->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(size->get<std::uint64_t>(), INT64_MAX))
                                                   : size->get<std::int64_t>();
        else if (std::isfinite(value))
            item.size = value >= 9.2e18 ? INT64_MAX : value <= -9.2e18 ? INT64_MIN : static_cast<std::int64_t>(value);
    }
    const auto modified = entry.find("modified");
    if (modified != entry.end() && modified->is_number()) {
        const double ms = modified->get<double>();
        if (std::isfinite(ms)) item.modified = ms / 1000.0;
    }
    const auto flag = [&](const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_boolean() && it->get<bool>();
    };
    item.canRename = flag("rename");
    item.canDelete = flag("delete");
    item.canCreate = flag("create");
    return item;
}

std::string ManagedFileItem::kind() const {
    if (folder) return "Folder";
    const std::string ext = lowerExtension(name);
    if (ext == "apk") return "Android App";
    if (const auto type = contentType(name)) {
        QString comment = type->comment();
        if (!comment.isEmpty()) {
            comment[0] = comment[0].toUpper();
            return comment.toStdString();
        }
    }
    if (ext.empty()) return "Document";
    std::string upper = ext;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper + " File";
}

std::string ManagedFileItem::symbol() const {
    if (folder) return "folder.fill";
    const auto type = contentType(name);
    if (!type) return "doc";
    const bool apk = lowerExtension(name) == "apk";
    if (topLevel(*type, "image/")) return "photo";
    if (topLevel(*type, "video/")) return "film";
    if (topLevel(*type, "audio/")) return "music.note";
    // Android packages are zip archives to the MIME database; they keep their own glyph.
    if (!apk && conformsTo(*type, {"application/zip", "application/x-tar", "application/gzip", "application/x-7z-compressed",
                                   "application/vnd.rar", "application/x-rar", "application/x-bzip2", "application/x-xz",
                                   "application/x-compressed-tar", "application/x-archive"}))
        return "doc.zipper";
    if (conformsTo(*type, {"application/pdf"})) return "doc.richtext";
    if (topLevel(*type, "text/")) return "doc.text";
    if (apk) return "shippingbox";
    return "doc";
}

std::string ManagedFileItem::sizeText() const {
    if (folder || !size) return "--";
    return QLocale().formattedDataSize(*size, 1, QLocale::DataSizeSIFormat).toStdString();
}

std::string ManagedFileItem::modifiedText() const {
    if (!modified) return "--";
    const QDateTime t = localTime(*modified);
    const QLocale locale;
    return (locale.toString(t.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") +
            locale.toString(t.time(), QLocale::ShortFormat))
        .toStdString();
}

double ManagedFileItem::modifiedSort() const { return modified.value_or(-62135596800.0); }

std::int64_t ManagedFileItem::sizeSort() const { return folder || !size ? -1 : *size; }

// ---- sort ----

const char* ManagedFileSort::rawValue(Field field) {
    switch (field) {
        case Field::name: return "name";
        case Field::modified: return "modified";
        case Field::kind: return "kind";
        case Field::size: return "size";
    }
    return "name";
}

ManagedFileSort ManagedFileSort::fromPreferences(const std::string& key, bool ascending, bool foldersOnTop) {
    ManagedFileSort sort;
    for (Field f : allFields())
        if (key == rawValue(f)) sort.field = f;
    sort.direction = ascending ? Direction::ascending : Direction::descending;
    sort.foldersFirst = foldersOnTop;
    return sort;
}

std::string ManagedFileSort::title() const {
    switch (field) {
        case Field::name: return "Name";
        case Field::modified: return "Date Modified";
        case Field::kind: return "Kind";
        case Field::size: return "Size";
    }
    return "Name";
}

std::vector<ManagedFileSort::Direction> ManagedFileSort::directions() const {
    if (field == Field::modified || field == Field::size) return {Direction::descending, Direction::ascending};
    return {Direction::ascending, Direction::descending};
}

std::string ManagedFileSort::label(Direction d) const {
    const bool up = d == Direction::ascending;
    switch (field) {
        case Field::name:
        case Field::kind: return up ? "A to Z" : "Z to A";
        case Field::modified: return up ? "Oldest First" : "Newest First";
        case Field::size: return up ? "Smallest First" : "Largest First";
    }
    return {};
}

std::string ManagedFileSort::summary() const { return "Sorted by " + title() + ", " + label(direction); }

ManagedFileSort ManagedFileSort::selecting(Field picked) const {
    if (picked == field) return *this;
    ManagedFileSort next = *this;
    next.field = picked;
    next.direction = picked == Field::modified || picked == Field::size ? Direction::descending : Direction::ascending;
    return next;
}

ManagedFileSort::TableComparator ManagedFileSort::tableComparator() const {
    const char* keyPath = "name";
    switch (field) {
        case Field::name: keyPath = "name"; break;
        case Field::modified: keyPath = "modifiedSort"; break;
        case Field::kind: keyPath = "kind"; break;
        case Field::size: keyPath = "sizeSort"; break;
    }
    return {keyPath, ascending()};
}

ManagedFileSort::Order ManagedFileSort::TableComparator::compare(const ManagedFileItem& a, const ManagedFileItem& b) const {
    const auto plain = [](const auto& x, const auto& y) { return x < y ? -1 : y < x ? 1 : 0; };
    int order = 0;
    if (keyPath == "name") order = collation::localizedStandardCompare(a.name, b.name);
    else if (keyPath == "modifiedSort") order = plain(a.modifiedSort(), b.modifiedSort());
    else if (keyPath == "kind") order = plain(a.kind(), b.kind());
    else if (keyPath == "sizeSort") order = plain(a.sizeSort(), b.sizeSort());
    if (!forward) order = -order;
    return order < 0 ? Order::ascending : order > 0 ? Order::descending : Order::same;
}

std::optional<ManagedFileSort> ManagedFileSort::accepting(const std::string& keyPath, bool forward) const {
    std::optional<Field> picked;
    if (keyPath == "name") picked = Field::name;
    if (keyPath == "modifiedSort") picked = Field::modified;
    if (keyPath == "kind") picked = Field::kind;
    if (keyPath == "sizeSort") picked = Field::size;
    if (!picked) return std::nullopt;
    if (*picked != field) return selecting(*picked);
    ManagedFileSort next = *this;
    next.direction = forward ? Direction::ascending : Direction::descending;
    return next;
}

namespace {

// The sort record of an entry: its folder flag and the collation key of the sorted text (the name,
// or the kind when sorting by kind), worked out once per entry and kept in the record, so that a
// comparison by name reads nothing through a pointer.
struct SortFacts {
    std::string key;
    std::uint32_t index;  // where the entry is in the listing
    bool folder;
};

// What a comparison may also read: the entries themselves, and the names' keys for ties of a sort
// by kind.
struct SortContext {
    const ManagedFileSort& sort;
    const ManagedFileItem* items;
    const std::string* nameKeys;  // only when sorting by kind
};

ManagedFileSort::Order compareFacts(const SortContext& context, const SortFacts& fa, const SortFacts& fb) {
    using Order = ManagedFileSort::Order;
    using Field = ManagedFileSort::Field;
    const ManagedFileSort& sort = context.sort;
    if (sort.foldersFirst && fa.folder != fb.folder) return fa.folder ? Order::ascending : Order::descending;
    const ManagedFileItem& a = context.items[fa.index];
    const ManagedFileItem& b = context.items[fb.index];
    Order primary = Order::same;
    switch (sort.field) {
        case Field::name:
        case Field::kind: primary = orderOf(fa.key.compare(fb.key)); break;
        case Field::modified:
            if (a.modified.has_value() != b.modified.has_value()) return a.modified ? Order::ascending : Order::descending;
            if (a.modified) primary = orderOf(*a.modified < *b.modified ? -1 : *a.modified > *b.modified ? 1 : 0);
            break;
        case Field::size: {
            const auto usable = [](const ManagedFileItem& i) -> std::optional<std::int64_t> {
                if (i.folder || !i.size || *i.size < 0) return std::nullopt;
                return i.size;
            };
            const auto sa = usable(a), sb = usable(b);
            if (sa.has_value() != sb.has_value()) return sa ? Order::ascending : Order::descending;
            if (sa) primary = orderOf(*sa < *sb ? -1 : *sa > *sb ? 1 : 0);
            break;
        }
    }
    if (primary == Order::same) {
        if (sort.field != Field::name) {
            const std::string& ka = context.nameKeys ? context.nameKeys[fa.index] : fa.key;
            const std::string& kb = context.nameKeys ? context.nameKeys[fb.index] : fb.key;
            if (const Order tie = orderOf(ka.compare(kb)); tie != Order::same) return tie;
        }
        // Names the collator cannot tell apart: the same name twice, or rarely two spellings of one.
        if (a.name != b.name) {
            const std::string na = FileWire::composed(a.name), nb = FileWire::composed(b.name);
            if (na != nb) return na < nb ? Order::ascending : Order::descending;
        }
        if (a.id != b.id) return a.id < b.id ? Order::ascending : Order::descending;
        return Order::same;
    }
    return sort.direction == ManagedFileSort::Direction::descending ? reversed(primary) : primary;
}

// The records of a listing, and for a sort by kind the names' keys beside them.
std::vector<SortFacts> factsOf(const std::vector<ManagedFileItem>& items, bool byKind, std::vector<std::string>& nameKeys) {
    std::vector<SortFacts> facts;
    facts.reserve(items.size());
    if (byKind) nameKeys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ManagedFileItem& item = items[i];
        if (byKind) nameKeys.push_back(collation::localizedStandardSortKey(item.name));
        facts.push_back({collation::localizedStandardSortKey(byKind ? item.kind() : item.name), static_cast<std::uint32_t>(i),
                         item.folder});
    }
    return facts;
}

}  // namespace

ManagedFileSort::Order ManagedFileSort::compare(const ManagedFileItem& a, const ManagedFileItem& b) const {
    const std::vector<ManagedFileItem> pair{a, b};
    std::vector<std::string> nameKeys;
    const auto facts = factsOf(pair, field == Field::kind, nameKeys);
    return compareFacts({*this, pair.data(), nameKeys.empty() ? nullptr : nameKeys.data()}, facts[0], facts[1]);
}

std::vector<ManagedFileItem> ManagedFileSort::sorted(std::vector<ManagedFileItem> items) const {
    std::vector<std::string> nameKeys;
    std::vector<SortFacts> facts = factsOf(items, field == Field::kind, nameKeys);
    const SortContext context{*this, items.data(), nameKeys.empty() ? nullptr : nameKeys.data()};
    std::sort(facts.begin(), facts.end(),
              [&context](const SortFacts& a, const SortFacts& b) { return compareFacts(context, a, b) == Order::ascending; });
    std::vector<ManagedFileItem> out;
    out.reserve(items.size());
    for (const auto& f : facts) out.push_back(std::move(items[f.index]));
    return out;
}

// ---- date groups ----

namespace {

// Where the sections of the icon view begin, as instants: local midnights and month starts worked
// out once per grouping, so that an entry needs a comparison rather than a conversion to local
// time (each of which reads the time zone again).
class DaySections {
public:
    explicit DaySections(double now) : today_(localTime(now).date()) {
        today0_ = startOf(today_);
        yesterday0_ = startOf(today_.addDays(-1));
        week0_ = startOf(today_.addDays(-6));
        month0_ = startOf(today_.addDays(-29));
    }

    QDate today() const { return today_; }

    // The section key of an entry's date and, for months, the first day of its month (invalid
    // for the other sections).
    std::pair<std::int64_t, QDate> of(double seconds) {
        const qint64 at = millis(seconds);
        if (at >= today0_) return {0, {}};
        if (at >= yesterday0_) return {1, {}};
        if (at >= week0_) return {2, {}};
        if (at >= month0_) return {3, {}};
        if (const auto month = monthOf(at)) return {static_cast<std::int64_t>(*month) + 4, months_[*month].second};
        // Further back than the table reaches: converted on its own, as the table would have.
        const QDate day = localTime(seconds).date();
        if (!day.isValid()) return {0, {}};
        const std::int64_t back = (std::int64_t{today_.year()} - day.year()) * 12 + today_.month() - day.month();
        return {std::max<std::int64_t>(0, back) + 4, QDate(day.year(), day.month(), 1)};
    }

private:
    static constexpr std::size_t tableMonths = 600;

    static qint64 millis(double seconds) { return static_cast<qint64>(std::floor(seconds * 1000)); }
    static qint64 startOf(QDate day) { return day.startOfDay(Qt::LocalTime).toMSecsSinceEpoch(); }

    // How many months before this one the instant lies, from a table of month starts that grows
    // as older entries come.
    std::optional<std::size_t> monthOf(qint64 at) {
        while (months_.empty() || (at < months_.back().first && months_.size() < tableMonths)) {
            const QDate first = months_.empty() ? QDate(today_.year(), today_.month(), 1) : months_.back().second.addMonths(-1);
            months_.emplace_back(startOf(first), first);
        }
        // Descending starts: the first one at or before the instant.
        const auto it = std::lower_bound(months_.begin(), months_.end(), at,
                                         [](const std::pair<qint64, QDate>& m, qint64 t) { return m.first > t; });
        if (it == months_.end()) return std::nullopt;
        return static_cast<std::size_t>(it - months_.begin());
    }

    QDate today_;
    qint64 today0_ = 0, yesterday0_ = 0, week0_ = 0, month0_ = 0;
    std::vector<std::pair<qint64, QDate>> months_;
};

}  // namespace

std::vector<ManagedFileDateGroup> ManagedFileDateGroup::grouping(const std::vector<ManagedFileItem>& items, double now) {
    DaySections days(now);
    const QDate today = days.today();
    std::map<std::int64_t, ManagedFileDateGroup> sections;
    const QLocale locale;
    for (const ManagedFileItem& item : items) {
        std::int64_t key = std::numeric_limits<std::int64_t>::max();
        QDate month;
        if (item.modified) std::tie(key, month) = days.of(*item.modified);
        auto [it, fresh] = sections.try_emplace(key);
        if (fresh) {
            ManagedFileDateGroup& section = it->second;
            switch (key) {
                case std::numeric_limits<std::int64_t>::max(): section = {"unknown", "Date Unknown", false, {}}; break;
                case 0: section = {"today", "Today", true, {}}; break;
                case 1: section = {"yesterday", "Yesterday", true, {}}; break;
                case 2: section = {"week", "Previous 7 Days", false, {}}; break;
                case 3: section = {"month", "Previous 30 Days", false, {}}; break;
                default: {
                    const QString name = locale.monthName(month.month(), QLocale::LongFormat);
                    const QString title =
                        month.year() == today.year() ? name : name + QStringLiteral(" ") + QString::number(month.year());
                    section = {std::to_string(month.year()) + "-" + std::to_string(month.month()), title.toStdString(), false, {}};
                }
            }
        }
        it->second.items.push_back(item);
    }
    std::vector<ManagedFileDateGroup> out;
    out.reserve(sections.size());
    for (auto& [key, section] : sections) out.push_back(std::move(section));
    return out;
}

}  // namespace tandril
