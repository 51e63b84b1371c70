#pragma once
// The one owner of the wallpaper theme: the current stored theme, its picture, whether an analysis
// runs, the last failure, the desktop accent colour and the appearance the user chose. Analyses run
// on Qt's thread pool through the palette engine; results are applied on the main thread and kept in
// the defaults store, so the next launch starts with the last theme.
//
// Main thread only. Observers hear willChange before and changed after every change of a published
// member (stored, image, isUpdating, lastError, systemAccent, appearance).
//
// Desktop changes: the screens Qt reports (added, removed, primary or geometry changed) count as
// screen-parameter changes; the active workspace's change comes through desktopChanged(), which the
// app's desktop watcher calls (Linux desktops have no common notice for it).

#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/wallpaper/LumoWallpaperEngine.h"

#include "platform/defaults/UserDefaults.h"

#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QScreen;

namespace tandril::lumo {

// A handle on the main-thread job that applies a run's result.
class WallpaperTask {
public:
    WallpaperTask() : done_(std::make_shared<bool>(true)) {}
    bool isDone() const { return *done_; }

private:
    friend class WallpaperModel;
    explicit WallpaperTask(std::shared_ptr<bool> done) : done_(std::move(done)) {}
    std::shared_ptr<bool> done_;
};

class WallpaperModel {
public:
    static constexpr const char* fallbackKey = "#16213e";
    static constexpr const char* defaultStorageKey = "lumo.wallpaper";

    struct Options {
        LumoWallpaperEngine* engine = nullptr;  // none: LumoWallpaperEngine::shared()
        std::shared_ptr<UserDefaults> defaults = UserDefaults::standard();  // none: nothing read or written
        std::string storageKey = defaultStorageKey;
        std::optional<std::string> defaultSampleImage = {};
        bool readsSystemAccent = true;
        // Where "AppleAccentColor" is looked for (none: the app's standard defaults).
        std::shared_ptr<UserDefaults> globalDefaults = {};
    };
    explicit WallpaperModel(Options options);
    ~WallpaperModel();
    WallpaperModel(const WallpaperModel&) = delete;
    WallpaperModel& operator=(const WallpaperModel&) = delete;

    const WallpaperModelStored& stored() const { return stored_; }
    const std::optional<QImage>& image() const { return image_; }
    bool isUpdating() const { return isUpdating_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::optional<std::string>& systemAccent() const { return systemAccent_; }
    LumoAppearance::Choice appearance() const { return appearance_; }
    // Persists the choice's raw text under "lumo.appearance" when it changed, then shows it; a
    // choice the store refused is not shown (the appearance stays as stored) and the person is
    // told through the setting-saves teller. Whether the choice is the one now stored.
    bool setAppearance(LumoAppearance::Choice choice);

    const WallpaperSource& source() const { return stored_.source; }
    const WallpaperAnalysis& analysis() const { return stored_.analysis; }
    const WallpaperScheme& scheme(WallpaperMode mode) const {
        return mode == WallpaperMode::dark ? stored_.dark : stored_.light;
    }
    const WallpaperPalette& palette(WallpaperMode mode) const {
        return mode == WallpaperMode::dark ? stored_.darkPalette : stored_.lightPalette;
    }
    std::string plainKey() const { return plainKey(systemAccent_, stored_.brandKey); }
    static std::string plainKey(const std::optional<std::string>& systemAccent, const std::optional<std::string>& brandKey);
    // The desktop accent as "#rrggbb" (lower case) when the global defaults hold "AppleAccentColor".
    static std::optional<std::string> systemAccentColor(const UserDefaults& globalDefaults);
    // A colour as "#rrggbb": components at or below 0 give 00, others are limited to 1, times 255,
    // rounded half away from zero.
    static std::string accentText(double red, double green, double blue);

    // Triggers; each returns at once.
    WallpaperTask update(const QScreen* screen = nullptr);
    WallpaperTask use(const std::string& imageURL);
    WallpaperTask use(const std::string& sample, const std::optional<std::string>& imageURL);
    WallpaperTask setBrandKey(const std::optional<std::string>& key);

    bool followsDesktopChanges() const { return following_; }
    void setFollowsDesktopChanges(bool on);
    int desktopObservationCount() const { return int(observers_.size()); }
    // The active workspace changed (or the screens did): re-analyses when the main screen's desktop
    // picture is no longer the one analysed. Does nothing unless following and the source is the desktop.
    void desktopChanged();

    // Observers, called on the main thread; they live as long as the model.
    void onWillChange(std::function<void()> observer) { willChange_.push_back(std::move(observer)); }
    void onChanged(std::function<void()> observer) { changed_.push_back(std::move(observer)); }

private:
    using Analyse = std::function<std::pair<WallpaperAnalysis, std::optional<QImage>>(LumoWallpaperEngine&)>;
    WallpaperTask run(WallpaperSource source, std::optional<std::optional<std::string>> brandKey, Analyse analyse);
    void fail(const std::string& message);
    template <typename F>
    void change(F&& f) {
        for (const auto& o : willChange_) o();
        f();
        for (const auto& o : changed_) o();
    }
    void startObserving();
    void stopObserving();

    WallpaperModelStored stored_;
    std::optional<QImage> image_;
    bool isUpdating_ = false;
    std::optional<std::string> lastError_;
    bool following_ = false;
    std::optional<std::string> systemAccent_;
    LumoAppearance::Choice appearance_ = LumoAppearance::Choice::automatic;
    LumoWallpaperEngine* engine_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<UserDefaults> globalDefaults_;
    std::string storageKey_;
    std::unique_ptr<QObject> guard_;  // context of queued results and observations; dies with the model
    std::vector<QMetaObject::Connection> observers_;
    std::vector<QMetaObject::Connection> screenObservers_;
    std::unique_ptr<QObject> accentObserver_;
    std::vector<std::function<void()>> willChange_;
    std::vector<std::function<void()>> changed_;
};

}  // namespace tandril::lumo
