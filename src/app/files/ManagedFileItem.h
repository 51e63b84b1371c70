#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandril {

// One file or folder of a device listing, with the texts and glyph name the browser shows for it.
struct ManagedFileItem {
    std::string id;  // the handle exactly as received
    std::string name;
    bool folder = false;
    std::optional<std::int64_t> size;
    std::optional<double> modified;  // seconds since 1970-01-01 00:00:00 UTC
    bool canRename = false;
    bool canDelete = false;
    bool canCreate = false;
    bool operator==(const ManagedFileItem&) const = default;

    // Nothing when the entry object breaks a rule; never throws, never logs.
    static std::optional<ManagedFileItem> fromEntry(const nlohmann::json& entry);

    std::string kind() const;
    std::string symbol() const;
    std::string sizeText() const;
    std::string modifiedText() const;
    double modifiedSort() const;  // the distant past when there is no date
    std::int64_t sizeSort() const;  // -1 for folders and entries without a size
};

// The user's sort order of a listing, its defaults keys and texts, and the comparison itself.
struct ManagedFileSort {
    enum class Field { name, modified, kind, size };
    enum class Direction { ascending, descending };
    enum class Order { ascending, same, descending };

    Field field = Field::name;
    Direction direction = Direction::ascending;
    bool foldersFirst = true;
    bool operator==(const ManagedFileSort&) const = default;

    static constexpr const char* keyPreference = "files.sortKey";
    static constexpr const char* ascendingPreference = "files.sortAscending";
    static constexpr const char* foldersPreference = "files.foldersOnTop";

    static ManagedFileSort fromPreferences(const std::string& key, bool ascending, bool foldersOnTop);
    static const char* rawValue(Field field);
    static std::vector<Field> allFields() { return {Field::name, Field::modified, Field::kind, Field::size}; }

    bool ascending() const { return direction == Direction::ascending; }
    std::string title() const;
    std::vector<Direction> directions() const;
    std::string label(Direction direction) const;
    std::string summary() const;
    ManagedFileSort selecting(Field picked) const;
    // What the list table shows on its columns: the entry property the sorted column reads, and
    // whether in forward order. Its own order of two entries reads that property alone (the rows
    // themselves are always in sorted()'s order).
    struct TableComparator {
        std::string keyPath;
        bool forward = true;
        bool operator==(const TableComparator&) const = default;
        Order compare(const ManagedFileItem& a, const ManagedFileItem& b) const;
    };
    TableComparator tableComparator() const;
    // A column header click: the column's field and whether the table asked for forward order.
    std::optional<ManagedFileSort> accepting(const std::string& keyPath, bool forward) const;
    std::optional<ManagedFileSort> accepting(const TableComparator& comparator) const {
        return accepting(comparator.keyPath, comparator.forward);
    }

    Order compare(const ManagedFileItem& a, const ManagedFileItem& b) const;
    std::vector<ManagedFileItem> sorted(std::vector<ManagedFileItem> items) const;
};

// A date section of the icon view.
struct ManagedFileDateGroup {
    std::string id;
    std::string title;
    bool recent = false;
    std::vector<ManagedFileItem> items;
    bool operator==(const ManagedFileDateGroup&) const = default;

    // Entries in display order; `now` in seconds since 1970, in the local calendar and time zone.
    static std::vector<ManagedFileDateGroup> grouping(const std::vector<ManagedFileItem>& items, double now);
};

}  // namespace tandril
