#include "app/files-window/ManagedFilesGridSelection.h"

#include <algorithm>
#include <cmath>

namespace tandril {

namespace {
bool contains(const ManagedFilesGridSelection::Order& order, const std::string& id) {
    return std::find(order.begin(), order.end(), id) != order.end();
}
}  // namespace

void ManagedFilesGridSelection::sync(const std::set<std::string>& now) {
    // A single selection made elsewhere still gets an anchor, even when it is the one we hold.
    if (now == selection && !(!anchor && now.size() == 1)) return;
    selection = now;
    base_.clear();
    if (anchor && !now.count(*anchor)) anchor.reset();
    if (cursor && !now.count(*cursor)) cursor.reset();
    if (!anchor && now.size() == 1) {
        anchor = *now.begin();
        cursor = *now.begin();
    }
}

void ManagedFilesGridSelection::click(const std::string& id, const Order& order, bool command, bool shift) {
    if (shift) {
        if (!anchor || !contains(order, *anchor)) {
            // The anchor left the listing: the range starts at the first selected entry shown.
            const auto first = std::find_if(order.begin(), order.end(), [&](const auto& h) { return selection.count(h) > 0; });
            if (first != order.end()) {
                anchor = *first;
                base_ = selection;
            }
        }
        if (anchor) {
            if (const auto span = range(*anchor, id, order)) {
                selection = base_;
                selection.insert(span->begin(), span->end());
                cursor = id;
                return;
            }
        }
        // No range can be formed: a plain (or Command) click.
    }
    if (command) {
        if (!selection.erase(id)) selection.insert(id);
        base_ = selection;
        base_.erase(id);
    } else {
        selection = {id};
        base_.clear();
    }
    anchor = id;
    cursor = id;
}

void ManagedFilesGridSelection::selectAll(const Order& order) {
    selection = std::set<std::string>(order.begin(), order.end());
    base_.clear();
    anchor = order.empty() ? std::nullopt : std::optional<std::string>(order.front());
    cursor = order.empty() ? std::nullopt : std::optional<std::string>(order.back());
}

void ManagedFilesGridSelection::clear() {
    selection.clear();
    base_.clear();
    anchor.reset();
    cursor.reset();
}

void ManagedFilesGridSelection::move(Move move, const Rows& rows, bool extend, int page) {
    Rows shown;
    Order order;
    for (const auto& row : rows) {
        if (row.empty()) continue;
        shown.push_back(row);
        order.insert(order.end(), row.begin(), row.end());
    }
    if (order.empty()) return;
    const bool backward = move == Move::left || move == Move::up || move == Move::first || move == Move::pageUp;
    std::optional<std::string> start;
    if (cursor && contains(order, *cursor)) {
        start = cursor;
    } else if (backward) {
        const auto it = std::find_if(order.begin(), order.end(), [&](const auto& h) { return selection.count(h) > 0; });
        if (it != order.end()) start = *it;
    } else {
        const auto it = std::find_if(order.rbegin(), order.rend(), [&](const auto& h) { return selection.count(h) > 0; });
        if (it != order.rend()) start = *it;
    }
    if (!start) {
        // Nothing selected is shown: the first entry, whatever the direction, but End's last.
        const std::string& target = move == Move::last ? order.back() : order.front();
        selection = {target};
        base_.clear();
        anchor = target;
        cursor = target;
        return;
    }
    const std::string target = neighbour(*start, move, shown, page);
    if (!extend) {
        selection = {target};
        base_.clear();
        anchor = target;
    } else {
        if (!anchor || !contains(order, *anchor)) {
            anchor = start;
            base_ = selection;
        }
        if (const auto span = range(*anchor, target, order)) {
            selection = base_;
            selection.insert(span->begin(), span->end());
        }
    }
    cursor = target;
}

void ManagedFilesGridSelection::band(const std::set<std::string>& hits, const std::set<std::string>& from,
                                     const Order& order, bool command, bool shift) {
    if (command) {
        selection.clear();
        std::set_symmetric_difference(from.begin(), from.end(), hits.begin(), hits.end(),
                                      std::inserter(selection, selection.end()));
    } else if (shift) {
        selection = from;
        selection.insert(hits.begin(), hits.end());
    } else {
        selection = hits;
    }
    base_ = selection;
    const auto hit = [&](const std::string& h) { return hits.count(h) > 0; };
    const auto first = std::find_if(order.begin(), order.end(), hit);
    const auto last = std::find_if(order.rbegin(), order.rend(), hit);
    anchor = first == order.end() ? std::nullopt : std::optional<std::string>(*first);
    cursor = last == order.rend() ? std::nullopt : std::optional<std::string>(*last);
}

std::optional<std::set<std::string>> ManagedFilesGridSelection::range(const std::string& from, const std::string& to,
                                                                      const Order& order) {
    const auto i = std::find(order.begin(), order.end(), from);
    const auto j = std::find(order.begin(), order.end(), to);
    if (i == order.end() || j == order.end()) return std::nullopt;
    const auto [lo, hi] = std::minmax(i, j);
    return std::set<std::string>(lo, hi + 1);
}

std::string ManagedFilesGridSelection::neighbour(const std::string& id, Move move, const Rows& rows, int page) {
    std::size_t r = 0;
    for (; r < rows.size(); ++r)
        if (contains(rows[r], id)) break;
    if (r == rows.size()) return id;
    const auto& row = rows[r];
    const std::size_t c = std::size_t(std::find(row.begin(), row.end(), id) - row.begin());
    switch (move) {
    case Move::left:
        if (c >= 1) return row[c - 1];
        return r == 0 || rows[r - 1].empty() ? id : rows[r - 1].back();
    case Move::right:
        if (c + 1 < row.size()) return row[c + 1];
        return r + 1 == rows.size() || rows[r + 1].empty() ? id : rows[r + 1].front();
    case Move::up:
        if (r == 0 || rows[r - 1].empty()) return id;
        return rows[r - 1][std::min(c, rows[r - 1].size() - 1)];
    case Move::down:
        if (r + 1 == rows.size() || rows[r + 1].empty()) return id;
        return rows[r + 1][std::min(c, rows[r + 1].size() - 1)];
    case Move::first:
        for (const auto& each : rows)
            if (!each.empty()) return each.front();
        return id;
    case Move::last:
        for (auto each = rows.rbegin(); each != rows.rend(); ++each)
            if (!each->empty()) return each->back();
        return id;
    case Move::pageUp:
    case Move::pageDown: {
        const std::size_t step = std::size_t(std::max(1, page));
        const std::size_t to = move == Move::pageUp ? (r > step ? r - step : 0) : std::min(rows.size() - 1, r + step);
        if (rows[to].empty()) return id;
        return rows[to][std::min(c, rows[to].size() - 1)];
    }
    }
    return id;
}

int ManagedFilesGridSelection::columns(double width, double minimum, double spacing) {
    const double fit = std::floor((width + spacing) / (minimum + spacing));
    // Only finite widths and a positive minimum reach here; anything else still gives one column.
    if (!std::isfinite(fit) || fit < 1) return 1;
    return fit > 100000 ? 100000 : int(fit);
}

ManagedFilesGridSelection::Rows ManagedFilesGridSelection::rows(const std::vector<Order>& groups, int columns) {
    const std::size_t n = std::size_t(std::max(1, columns));
    Rows out;
    for (const auto& group : groups)
        for (std::size_t i = 0; i < group.size(); i += n)
            out.emplace_back(group.begin() + std::ptrdiff_t(i), group.begin() + std::ptrdiff_t(std::min(group.size(), i + n)));
    return out;
}

}  // namespace tandril
