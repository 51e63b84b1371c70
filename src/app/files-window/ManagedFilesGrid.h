#pragma once
// The files window's icon view: the folder's entries as cells of a preview, a name and a date, in
// as many columns of 120 to 144 points as the width allows, in one run or in date sections. Clicks
// (Ctrl adds or removes, Shift extends), the arrow keys, Home, End, Page Up and Page Down (Shift
// extends; the cell the keyboard is on is told to screen readers), a rubber band dragged on
// the background, Return (rename), Space (preview) and Escape work as a desktop file manager's.
// Only the cells near the visible area are drawn, ask for thumbnails and record their frames, so
// a band never selects a cell that was never laid out. GUI thread only.

#include "app/files-window/ManagedFilesGridSelection.h"
#include "app/files/ManagedFileItem.h"
#include "app/files/ManagedThumbnailStore.h"
#include "platform/crypto/Uuid.h"

#include <QAbstractScrollArea>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tandril {
namespace lumo {
class LumoEdgeEffect;
}  // namespace lumo

class ManagedFilesSession;

class ManagedFilesGrid : public QAbstractScrollArea {
public:
    static constexpr double minimumColumn = 120;  // the name's width
    static constexpr double maximumColumn = 144;
    static constexpr double columnSpacing = 8;
    static constexpr double rowSpacing = 4;
    static constexpr double sideInset = 24;
    static constexpr double bottomInset = 16;
    static constexpr double preview = 96;
    static constexpr double bandThreshold = 2;
    static constexpr double disabledOpacity = 0.4;

    explicit ManagedFilesGrid(QWidget* parent = nullptr);
    ~ManagedFilesGrid() override;

    void setSession(const std::shared_ptr<ManagedFilesSession>& session);
    // The entries shown, in display order (after search and sort); `now` dates the sections.
    void setEntries(std::vector<ManagedFileItem> visible, bool groupByDate, double now);
    void setConnected(bool connected);
    // Takes a selection made elsewhere (the list, a command) and redraws.
    void selectionChanged();

    // The one way the grid changes the selection: synced with the session's, changed, written back.
    void changeSelection(const std::function<void(ManagedFilesGridSelection&)>& change);
    const ManagedFilesGridSelection& model() const { return model_; }
    int columns() const { return columns_; }
    // The visual rows the arrow keys move through, sections starting new rows.
    ManagedFilesGridSelection::Rows gridRows() const;
    // Where a cell lies in the viewport (laid out or not); empty for an entry not shown.
    QRect cellRect(const std::string& id) const;
    // The band being dragged, in content coordinates.
    std::optional<QRectF> band() const { return band_; }
    // The section headers laid out, as (title, count text).
    std::vector<std::pair<QString, QString>> headers() const;
    // The tint under the toolbar, growing as the cells scroll beneath it.
    lumo::LumoEdgeEffect* topEdge() const { return topEdge_; }
    // Whether a cell's thumbnail is shown now.
    bool showsThumbnail(const std::string& id) const;

    // The date line of a cell: the time for recent sections, else the abbreviated date; "--" without one.
    static QString when(const ManagedFileItem& item, bool recent);
    static QString countText(std::size_t count);
    // The blur of a cell under the toolbar, in place: close to a Gaussian of `radius` pixels, the
    // edge pixels standing in for what lies beyond them.
    static void blur(QImage& image, double radius);

    std::function<void(const std::vector<ManagedFileItem>&)> onOpen;
    std::function<bool()> onRename;
    std::function<void()> onPreview;
    std::function<void()> onEscape;
    // The context menu of the given entries (none: the background's), at a global point.
    std::function<void(const std::vector<ManagedFileItem>&, QPoint)> onMenu;
    // A press on a cell moved far enough to drag: the handles to drag, in display order.
    std::function<void(const std::vector<std::string>&)> onDrag;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void followScroll();
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Placed {
        bool header = false;
        QRectF rect;  // content coordinates
        std::size_t item = 0;  // cells: index into entries_
        bool recent = false;
        QString title;  // headers
        std::size_t count = 0;
    };
    struct Thumb {
        ManagedThumbnailStore::Key key;
        std::optional<Uuid> waiter;
        std::optional<QImage> image;
        bool loaded = false;
        QImage tile;  // the picture as drawn, at the screen's resolution
    };
    using PlacedIterator = std::vector<Placed>::const_iterator;
    void relayout();
    // The cells and headers that cross a band of content coordinates.
    std::pair<PlacedIterator, PlacedIterator> placedRange(const QRectF& band) const;
    double cellHeight() const;
    double offset() const;
    std::optional<std::size_t> cellAt(QPointF viewportPoint) const;
    ManagedFilesGridSelection::Order order() const;
    void rubberBand(QPointF from, QPointF to, Qt::KeyboardModifiers mods);
    void scrollToCursor();
    // How many rows Page Up and Page Down move.
    int pageRows() const;
    // The screen readers' index of the cell the keyboard is on, while the grid has the keyboard.
    std::optional<int> keyboardCell() const;
    void tellKeyboardCell();
    void syncThumbnails(const QRectF& near);
    const QImage& previewTile(Thumb& thumb, qreal ratio);
    void dropThumbnail(const std::string& id);
    std::vector<ManagedFileItem> itemsFor(const std::set<std::string>& ids) const;

    std::weak_ptr<ManagedFilesSession> session_;
    std::vector<ManagedFileItem> entries_;
    std::vector<ManagedFilesGridSelection::Order> groups_;
    struct Section {
        QString title;
        bool recent = false;
        std::vector<std::size_t> indices;  // into entries_
    };
    std::vector<Section> sections_;
    std::vector<Placed> placed_;
    // The cells among placed_, in order: what screen readers see, one element each.
    std::vector<std::size_t> cells_;
    std::map<std::string, int> cellIndex_;  // an entry's place among cells_
    QSize laidOutFor_;
    bool groupByDate_ = false;
    double now_ = 0;
    bool connected_ = true;
    int columns_ = 1;
    double columnWidth_ = minimumColumn;
    double contentHeight_ = 0;
    ManagedFilesGridSelection model_;
    std::map<std::string, QRectF> frames_;  // the last frame of every cell laid out; only grows
    std::map<std::string, Thumb> thumbs_;
    std::optional<QRectF> band_;
    lumo::LumoEdgeEffect* topEdge_ = nullptr;
    struct BandStart {
        std::set<std::string> selection;
        bool command = false;
        bool shift = false;
    };
    std::optional<BandStart> bandStart_;
    std::optional<QPointF> backgroundPress_;  // content coordinates
    // A press on a cell that may become a drag; a plain press on a selected cell selects it alone
    // only at the release, so that the whole selection can be dragged.
    struct CellPress {
        QPointF at;  // viewport coordinates
        std::string id;
        bool clickOnRelease = false;
    };
    std::optional<CellPress> cellPress_;
    bool suppressNextRelease_ = false;
};

}  // namespace tandril
