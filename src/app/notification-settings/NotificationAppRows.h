#pragma once
// A device's app list as a model and a view over it: `NotificationAppModel` holds the rows a search
// shows, whether each app may notify, and each app's icon once decoded; `NotificationAppRows`
// paints only the rows in sight, each with its icon well, its names and its switch, and answers the
// pointer, the keyboard (Tab and the arrows step through the rows, Space flips a switch) and
// assistive technologies (one check box per row). Main thread only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QPixmap>
#include <QWidget>

#include "app/notification-settings/NotificationSettingsSource.h"
#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "platform/common/Bytes.h"

namespace tandril {

class NotificationAppModel final : public QAbstractListModel {
public:
    using Device = NotificationSettingsSource::Device;
    // What a row's icon well shows: nothing yet, the app's picture, or its letter tile.
    enum class Icon { waiting, picture, tile };
    enum Role { packageRole = Qt::UserRole + 1, iconRole };

    NotificationAppModel(std::shared_ptr<NotificationSettingsSource> source, std::string id, QObject* parent = nullptr);

    // The rows for a device snapshot and a search; icons already decoded for the same bytes stay.
    void setDevice(Device device, const QString& search);
    const Device& device() const { return device_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The check state of a row is whether its app may notify; setting it asks the source.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const InstalledApp& app(int row) const { return rows_[std::size_t(row)]; }
    bool allowed(int row) const { return allowed_[std::size_t(row)]; }
    // Flips a row's app through the source (allowed in "only apps I choose", else blocked).
    void toggle(int row);
    Icon icon(int row) const;
    // The decoded picture of a row whose icon is `Icon::picture`.
    QPixmap picture(int row) const;
    // Where a row's package now sits; none when the search hides it.
    std::optional<int> rowOf(const std::string& package) const;

    // Decodes the icons still waiting, rows [first, last) first, until `budgetMs` has passed, at
    // `scale` device pixels a pixel; emits dataChanged for each row it fills. Whether none wait.
    bool decodeIcons(int first, int last, double budgetMs, double scale);
    bool iconsComplete() const { return waiting_ == 0; }

private:
    struct Decoded {
        Bytes bytes;
        QPixmap pixmap;  // null: the letter tile
    };
    void decodeRow(std::size_t row, double scale);

    std::shared_ptr<NotificationSettingsSource> source_;
    std::string id_;
    Device device_;
    std::vector<InstalledApp> rows_;
    std::vector<bool> allowed_;
    std::vector<bool> decoded_;
    std::size_t waiting_ = 0;
    std::size_t nextWaiting_ = 0;
    // Each app's icon decoded once for the list's life, kept while its bytes stay the same.
    std::map<std::string, Decoded> icons_;
};

class NotificationAppRows final : public QWidget {
public:
    explicit NotificationAppRows(NotificationAppModel* model, QWidget* parent = nullptr);
    NotificationAppModel* model() const { return model_; }

    static constexpr double rowHeight = 36;  // the pointer row
    static constexpr double tileWash = 0.35;  // how much of ink 3 a letter tile lays down
    // A row's place in the view, and its switch's.
    QRect rowRect(int row) const;
    QRect switchRect(int row) const;
    // The row under a point of the view; none between or below the rows.
    std::optional<int> rowAt(QPoint point) const;
    // The row the keyboard is on, and whether its focus ring shows.
    int currentRow() const { return current_; }
    bool showsFocusRing() const { return keyboardFocus_ && hasFocus(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void paintRow(QPainter& p, int row, const lumo::LumoEnvironment& env);
    void setCurrent(int row, bool reveal = true);
    void flip(int row);
    void scheduleDecode();
    void measure();

    NotificationAppModel* model_;
    int current_ = 0;
    std::string currentPackage_;
    bool keyboardFocus_ = false;
    std::optional<int> pressed_;
    bool decodePending_ = false;
    int widest_ = 0;
    // The knob of the switch flipped last, sliding to its new side.
    std::string flipped_;
    lumo::LumoAnimatedValue knob_;
};

}  // namespace tandril
