#pragma once
// The icon grid's selection, as a desktop file manager keeps it: clicks, Command- and Shift-clicks,
// arrow keys (Shift extends) and rubber-band drags turned into a set of selected entries, with the
// anchor of a range, the keyboard's cursor and the base a range is added to. Entries are their
// handle strings; every operation takes the current display order (or rows) and treats handles
// outside it as absent. Pure values; main thread by use.

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandril {

struct ManagedFilesGridSelection {
    // Home and End go to the first and last entry; a page moves `page` rows up or down in the
    // same column, stopping at the first or last row.
    enum class Move { left, right, up, down, first, last, pageUp, pageDown };
    using Order = std::vector<std::string>;
    using Rows = std::vector<std::vector<std::string>>;

    std::set<std::string> selection;
    std::optional<std::string> anchor;  // the fixed end of a shift-extended range
    std::optional<std::string> cursor;  // where the keyboard is: the moving end and the next move's start

    ManagedFilesGridSelection() = default;
    explicit ManagedFilesGridSelection(const std::set<std::string>& initial) { sync(initial); }
    bool operator==(const ManagedFilesGridSelection&) const = default;

    // Adopts a selection made elsewhere (the list, a command, the device).
    void sync(const std::set<std::string>& now);
    void click(const std::string& id, const Order& order, bool command, bool shift);
    void selectAll(const Order& order);
    void clear();
    void move(Move move, const Rows& rows, bool extend, int page = 1);
    // One step of a band drag: `hits` are the entries the band touches now, `from` the selection
    // when the drag began.
    void band(const std::set<std::string>& hits, const std::set<std::string>& from, const Order& order, bool command,
              bool shift);

    // The entries of the order from one handle to the other, both included, in either direction.
    static std::optional<std::set<std::string>> range(const std::string& from, const std::string& to, const Order& order);
    // The handle one step of the move reaches; the handle itself where no step is possible.
    static std::string neighbour(const std::string& id, Move move, const Rows& rows, int page = 1);
    // How many columns of at least `minimum` points, `spacing` apart, fit into `width`; at least 1.
    static int columns(double width, double minimum, double spacing);
    // Each group cut into rows of `columns` entries; a row never holds two groups.
    static Rows rows(const std::vector<Order>& groups, int columns);

    const std::set<std::string>& base() const { return base_; }

private:
    std::set<std::string> base_;  // what a shift range or an extension is added to
};

}  // namespace tandril
