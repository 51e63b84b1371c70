#include "lumo-kit/wallpaper/WallpaperModel.h"

#include "lumo-kit/wallpaper/DesktopWallpaper.h"
#include "platform/defaults/SettingSaves.h"

#include <QGuiApplication>
#include <QEvent>
#include <QObject>
#include <QPalette>
#include <QScreen>
#include <QThreadPool>
#include <QUrl>

#include <cmath>
#include <cstdio>

namespace tandril::lumo {
namespace {

std::string lastPathComponent(const std::string& url) {
    const QUrl u(QString::fromStdString(url));
    QString path = u.isLocalFile() ? u.toLocalFile() : u.path();
    while (path.endsWith('/') && path.size() > 1) path.chop(1);
    const int slash = int(path.lastIndexOf('/'));
    return (slash >= 0 ? path.mid(slash + 1) : path).toStdString();
}

// Decode, reduce and analyse one picture file.
std::pair<WallpaperAnalysis, std::optional<QImage>> analysePicture(LumoWallpaperEngine& engine, const std::string& url,
                                                                    const std::string& unreadable) {
    std::optional<QImage> picture = DesktopWallpaper::image(url, DesktopWallpaper::maxDecodePixel);
    std::optional<std::vector<std::uint8_t>> px;
    if (picture) px = DesktopWallpaper::pixels(*picture, DesktopWallpaper::analysisSize);
    if (!px) throw WallpaperEngineError::script(unreadable);
    return {engine.analyze(*px), std::move(picture)};
}

// Hears the application's palette changes (the desktop's colours, its accent among them), told
// just before the palette change event goes to the application and only for the application's own
// palette: a filter on the application would be handed every event of every object.
class PaletteWatcher : public QObject {
public:
    PaletteWatcher(QGuiApplication& app, std::function<void()> onChange) : onChange_(std::move(onChange)) {
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
        connect(&app, &QGuiApplication::paletteChanged, this, [this] { onChange_(); });
QT_WARNING_POP
    }

private:
    std::function<void()> onChange_;
};

}  // namespace

WallpaperModel::WallpaperModel(Options options)
    : engine_(options.engine ? options.engine : &LumoWallpaperEngine::shared()),
      defaults_(std::move(options.defaults)),
      globalDefaults_(std::move(options.globalDefaults)),
      storageKey_(std::move(options.storageKey)),
      guard_(std::make_unique<QObject>()) {
    appearance_ = LumoAppearance::stored(defaults_.get());
    std::optional<WallpaperModelStored> saved;
    if (defaults_) {
        if (auto data = defaults_->data(storageKey_)) {
            try {
                saved = wallpaperFromJsonText<WallpaperModelStored>(
                    std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
            } catch (const WallpaperDecodeError&) {
                saved.reset();  // an unreadable saved theme counts as none
            }
        }
    }
    if (saved) {
        stored_ = *saved;
    } else {
        stored_ = LumoWallpaperEngine::defaults().stored;
        stored_.source = WallpaperSource::sample("bloom-1", options.defaultSampleImage);
    }
    if (const auto& url = stored_.source.imageURL()) image_ = DesktopWallpaper::image(*url, DesktopWallpaper::maxDecodePixel);
    if (options.readsSystemAccent) {
        auto global = globalDefaults_ ? globalDefaults_ : UserDefaults::standard();
        globalDefaults_ = global;
        systemAccent_ = systemAccentColor(*global);
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QPointer<QObject> guard = guard_.get();
            accentObserver_ = std::make_unique<PaletteWatcher>(*app, [this, guard] {
                QMetaObject::invokeMethod(
                    guard.data(),
                    [this, guard] {
                        if (!guard) return;
                        const auto accent = systemAccentColor(*globalDefaults_);
                        if (accent != systemAccent_) change([&] { systemAccent_ = accent; });
                    },
                    Qt::QueuedConnection);
            });
        }
    }
}

WallpaperModel::~WallpaperModel() { stopObserving(); }

std::string WallpaperModel::plainKey(const std::optional<std::string>& systemAccent,
                                     const std::optional<std::string>& brandKey) {
    if (systemAccent) return *systemAccent;
    if (brandKey) return *brandKey;
    return fallbackKey;
}

std::string WallpaperModel::accentText(double red, double green, double blue) {
    auto byte = [](double v) {
        if (!(v > 0)) return 0;
        return int(std::round(std::min(v, 1.0) * 255));  // std::round: halves away from zero
    };
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(red), byte(green), byte(blue));
    return text;
}

std::optional<std::string> WallpaperModel::systemAccentColor(const UserDefaults& globalDefaults) {
    if (!globalDefaults.contains("AppleAccentColor")) return std::nullopt;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    // Qt 6.4 offers no accent role; the desktop's highlight colour is the nearest.
    const QColor accent = QGuiApplication::palette().color(QPalette::Highlight).toRgb();
    if (!accent.isValid()) return std::nullopt;
    return accentText(accent.redF(), accent.greenF(), accent.blueF());
}

bool WallpaperModel::setAppearance(LumoAppearance::Choice choice) {
    // Stored before it is shown: a choice the disk refused is not applied, the picker keeps what
    // is stored, and the person is told.
    if (choice != appearance_ && defaults_ &&
        !SettingSaves::stored(defaults_->set(LumoAppearance::storageKey, std::string(LumoAppearance::rawValue(choice))),
                              "appearance")) {
        const auto stored = LumoAppearance::stored(defaults_.get());
        change([&] { appearance_ = stored; });
        return false;
    }
    change([&] { appearance_ = choice; });
    return true;
}

void WallpaperModel::fail(const std::string& message) {
    wallpaperLog().error("wallpaper update failed, keeping the current scheme: " + message);
    change([&] { lastError_ = message; });
}

WallpaperTask WallpaperModel::run(WallpaperSource source, std::optional<std::optional<std::string>> brandChoice,
                                  Analyse analyse) {
    change([&] { isUpdating_ = true; });
    const std::optional<std::string> brandKey = brandChoice ? *brandChoice : stored_.brandKey;
    auto done = std::make_shared<bool>(false);
    LumoWallpaperEngine* engine = engine_;
    QPointer<QObject> guard = guard_.get();
    QThreadPool::globalInstance()->start([=, this, analyse = std::move(analyse)] {
        std::optional<std::pair<WallpaperModelStored, std::optional<QImage>>> result;
        std::string error;
        try {
            auto [analysis, picture] = analyse(*engine);
            WallpaperModelStored next;
            next.source = source;
            next.analysis = analysis;
            next.brandKey = brandKey;
            next.light = engine->scheme(analysis, WallpaperMode::light, brandKey);
            next.dark = engine->scheme(analysis, WallpaperMode::dark, brandKey);
            next.lightPalette = engine->palette(analysis, WallpaperMode::light, brandKey);
            next.darkPalette = engine->palette(analysis, WallpaperMode::dark, brandKey);
            result.emplace(std::move(next), std::move(picture));
        } catch (const std::exception& e) {
            error = e.what();
        }
        QMetaObject::invokeMethod(
            guard.data(),
            [this, guard, done, result = std::move(result), error] {
                if (!guard) return;
                change([&] { isUpdating_ = false; });
                if (!result) {
                    fail(error);
                } else {
                    change([&] {
                        stored_ = result->first;
                        image_ = result->second;
                        lastError_.reset();
                    });
                    if (defaults_) {
                        const std::string text = toJsonText(toJson(stored_));
                        defaults_->setData(storageKey_, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
                    }
                }
                *done = true;
            },
            Qt::QueuedConnection);
    });
    return WallpaperTask(done);
}

WallpaperTask WallpaperModel::update(const QScreen* screen) {
    const auto url = DesktopWallpaper::url(screen);
    if (!url) {
        fail("the desktop reports no desktop picture for this screen");
        return {};
    }
    const std::string unreadable =
        "can't read " + lastPathComponent(*url) + " (folders, videos and aerials aren't supported)";
    const std::string u = *url;
    return run(WallpaperSource::desktop(u), std::nullopt,
               [u, unreadable](LumoWallpaperEngine& e) { return analysePicture(e, u, unreadable); });
}

WallpaperTask WallpaperModel::use(const std::string& imageURL) {
    const std::string unreadable = "can't read " + lastPathComponent(imageURL);
    return run(WallpaperSource::image(imageURL), std::nullopt,
               [imageURL, unreadable](LumoWallpaperEngine& e) { return analysePicture(e, imageURL, unreadable); });
}

WallpaperTask WallpaperModel::use(const std::string& sample, const std::optional<std::string>& imageURL) {
    const auto& table = LumoWallpaperEngine::defaults().sampleAnalyses;
    auto it = table.find(sample);
    if (it == table.end()) {
        fail("no sample " + sample);
        return {};
    }
    const WallpaperAnalysis analysis = it->second;
    return run(WallpaperSource::sample(sample, imageURL), std::nullopt,
               [analysis, imageURL](LumoWallpaperEngine&) -> std::pair<WallpaperAnalysis, std::optional<QImage>> {
                   std::optional<QImage> picture;
                   if (imageURL) picture = DesktopWallpaper::image(*imageURL, DesktopWallpaper::maxDecodePixel);
                   return {analysis, picture};
               });
}

WallpaperTask WallpaperModel::setBrandKey(const std::optional<std::string>& key) {
    const WallpaperAnalysis analysis = stored_.analysis;
    const std::optional<QImage> picture = image_;
    return run(stored_.source, std::optional<std::optional<std::string>>(key),
               [analysis, picture](LumoWallpaperEngine&) { return std::make_pair(analysis, picture); });
}

void WallpaperModel::setFollowsDesktopChanges(bool on) {
    following_ = on;
    if (on) {
        startObserving();
    } else {
        stopObserving();
    }
}

void WallpaperModel::startObserving() {
    stopObserving();
    QPointer<QObject> guard = guard_.get();
    auto later = [this, guard] {
        QMetaObject::invokeMethod(
            guard.data(),
            [this, guard] {
                if (guard) desktopChanged();
            },
            Qt::QueuedConnection);
    };
    // The workspace notice comes through desktopChanged(); it counts as the first registration.
    observers_.push_back(QMetaObject::Connection());
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        observers_.push_back(QObject::connect(app, &QGuiApplication::primaryScreenChanged, guard_.get(), later));
        screenObservers_.push_back(QObject::connect(app, &QGuiApplication::screenAdded, guard_.get(), later));
        screenObservers_.push_back(QObject::connect(app, &QGuiApplication::screenRemoved, guard_.get(), later));
        for (QScreen* screen : QGuiApplication::screens()) {
            screenObservers_.push_back(QObject::connect(screen, &QScreen::geometryChanged, guard_.get(), later));
        }
    } else {
        observers_.push_back(QMetaObject::Connection());
    }
}

void WallpaperModel::stopObserving() {
    for (auto& c : observers_) QObject::disconnect(c);
    for (auto& c : screenObservers_) QObject::disconnect(c);
    observers_.clear();
    screenObservers_.clear();
}

void WallpaperModel::desktopChanged() {
    if (!following_) return;
    if (stored_.source.kind != WallpaperSource::Kind::desktop) return;
    const auto current = DesktopWallpaper::url(nullptr);
    if (current == stored_.source.url) return;
    (void)update(nullptr);
}

}  // namespace tandril::lumo
