#include "app/style/PellionStyle.h"

#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/wallpaper/LumoAppearancePicker.h"
#include "lumo-kit/wallpaper/LumoWallpaperEngine.h"
#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"
#include "lumo-kit/wallpaper/WallpaperModel.h"
#include "platform/defaults/UserDefaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>
#include <QPointer>
#include <QTimer>

#include <cctype>
#include <memory>

namespace tandril {

using lumo::WallpaperModel;

namespace {

// Sets the brand key from the desktop accent whenever the application's palette changes. It hears
// of the change alone: a filter on the application would be handed every event of every object.
class AccentWatcher : public QObject {
public:
    explicit AccentWatcher(WallpaperModel* model) : model_(model) {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app) return;
        // Told just before the palette change event goes to the application, and only for the
        // application's own palette, the one the accent comes with.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
        connect(app, &QGuiApplication::paletteChanged, this, [this] {
            // The palette settles before the queued call runs.
            QTimer::singleShot(0, this, [this] { model_->setBrandKey(SystemAccent::hex()); });
        });
QT_WARNING_POP
    }

private:
    WallpaperModel* model_;
};

AccentWatcher*& watcher() {
    static AccentWatcher* instance = nullptr;
    return instance;
}

}  // namespace

QColor PellionStyle::accent(lumo::LumoColorScheme scheme) { return lumo::LumoColor::keyInk().resolve(scheme); }

WallpaperModel& PellionStyle::wallpaper() {
    // Never destroyed: windows and the accent watcher refer to it until the process ends.
    static WallpaperModel* model = [] {
        WallpaperModel::Options options;
        options.engine = &lumo::LumoWallpaperEngine::shared();
        options.defaults = UserDefaults::standard();
        options.storageKey = "lumo.wallpaper";
        options.readsSystemAccent = true;
        auto* made = new WallpaperModel(std::move(options));
        made->setFollowsDesktopChanges(true);
        // The brand key first, so the first palettes already carry the accent; then the picture.
        auto brand = std::make_shared<lumo::WallpaperTask>(made->setBrandKey(SystemAccent::hex()));
        auto* poll = new QTimer(QCoreApplication::instance());
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, brand, made] {
            if (!brand->isDone()) return;
            poll->stop();
            poll->deleteLater();
            made->update();
        });
        poll->start();
        SystemAccent::follow(*made);
        return made;
    }();
    return *model;
}

std::optional<std::string> SystemAccent::hex(const UserDefaults& defaults) {
    auto text = WallpaperModel::systemAccentColor(defaults);
    if (!text) return std::nullopt;
    for (auto& c : *text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::optional<std::string> SystemAccent::hex() { return hex(*UserDefaults::standard()); }

void SystemAccent::follow(WallpaperModel& model) {
    if (watcher() || !QCoreApplication::instance()) return;
    watcher() = new AccentWatcher(&model);
    watcher()->setParent(QCoreApplication::instance());
}

bool SystemAccent::following() { return watcher() != nullptr; }

namespace {

// Without a compositor a frameless window cannot be clear at its corners, so it is cut to the glass's
// rounded shape instead, again at every resize.
class GlassCorners : public QObject {
public:
    GlassCorners(QWidget* window, double radius) : QObject(window), window_(window), radius_(radius) { apply(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Resize) apply();
        return false;
    }

private:
    void apply() { window_->setMask(pellionGlassMask(window_->size(), radius_)); }
    QWidget* window_;
    double radius_;
};

}  // namespace

QRegion pellionGlassMask(QSize size, double radius) {
    if (size.isEmpty()) return {};
    // A polygon of the rounded outline, so the cut follows the curve rather than a bitmap's pixels.
    const QPainterPath outline = lumo::LumoPaint::roundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius);
    return QRegion(outline.toFillPolygon().toPolygon());
}

void pellionWindowGlass(QWidget* window) {
    auto& model = PellionStyle::wallpaper();
    lumo::lumoDesktopGlass(window, &model, lumo::LumoDesktopGlass::defaultCornerRadius);
    lumo::lumoAppearance(window, model);
    const bool frameless = window->windowFlags().testFlag(Qt::FramelessWindowHint);
    if (window->isWindow() && frameless && !window->testAttribute(Qt::WA_TranslucentBackground)) {
        auto* corners = new GlassCorners(window, lumo::LumoDesktopGlass::defaultCornerRadius);
        window->installEventFilter(corners);
    }
}

}  // namespace tandril
