#include "lumo-kit/wallpaper/LumoWallpaperEngine.h"

#include "lumo-kit/resources/LumoResources.h"
#include "platform/dispatch/SerialQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <QStringDecoder>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <sstream>
#include <variant>

namespace tandril::lumo {
namespace {

// Host-side helper: calls a glue member and turns anything it throws into __lumoError (the string
// form of the thrown value, or undefined when it has none), so a script never aborts the host.
const QString invokeHelper = QStringLiteral(
    "(function (name, args) { try { return __lumo[name].apply(__lumo, args); } catch (e) {"
    " var text; try { text = (e === undefined || e === null) ? undefined : String(e); } catch (f) { text = undefined; }"
    " __lumoError = text; return undefined; } })");

void requireFinite(const nlohmann::json& v) {
    if (v.is_number_float() && !std::isfinite(v.get<double>())) throw std::domain_error("a number is not finite");
    if (v.is_structured()) {
        for (const auto& item : v) requireFinite(item);
    }
}

std::string jsonArgument(const nlohmann::json& v) {
    requireFinite(v);
    return toJsonText(v);
}

}  // namespace

const Logger& wallpaperLog() {
    static const Logger log("lumo", "wallpaper");
    return log;
}

struct LumoWallpaperEngine::Argument {
    std::variant<std::monostate, QString, double, const std::vector<std::uint8_t>*> value;
};

struct LumoWallpaperEngine::Impl {
    Source source;
    double deadline;
    std::mutex lock;
    int loads = 0;  // guarded by lock

    // Worker-thread state (touched only on the queue, while a caller holds lock).
    std::unique_ptr<QJSEngine> js;
    QJSValue invoke;
    std::optional<WallpaperEngineError> failed;

    // The engine a late caller interrupts (set by the worker while it evaluates).
    std::mutex currentLock;
    QJSEngine* current = nullptr;
    std::atomic<bool> timedOut{false};
    bool stuck = false;  // a script that ignored the interrupt: the worker is lost for good

    void setCurrent(QJSEngine* engine) {
        std::lock_guard g(currentLock);
        current = engine;
    }
    void interrupt() {
        timedOut = true;
        std::lock_guard g(currentLock);
        if (current) current->setInterrupted(true);
    }
    std::string lateText(const std::string& what) const {
        std::ostringstream text;
        text << what << " ran past its deadline of " << deadline << " s";
        return text.str();
    }

    SerialQueue queue{"lumo.wallpaper-engine"};

    ~Impl() { release(); }

    // The JavaScript engine goes on the thread that made it.
    void release() {
        queue.sync([this] {
            invoke = QJSValue();
            setCurrent(nullptr);
            js.reset();
        });
    }

    // The application is ending: the engine goes now and is not made again.
    void close() {
        std::lock_guard guard(lock);
        if (stuck) return;  // its worker never comes back
        release();
        queue.sync([this] { failed = WallpaperEngineError::script("the application has ended"); });
    }

    // On the worker: the loaded engine, or the load's error.
    std::optional<WallpaperEngineError> load() {
        if (js) return std::nullopt;
        if (failed) return failed;
        auto error = [&]() -> std::optional<WallpaperEngineError> {
            ++loads;
            std::optional<Script> script = source ? source() : std::nullopt;
            if (!script) return WallpaperEngineError::missingBundle();
            // The JavaScript engine needs the application object; without one there is no context.
            if (!QCoreApplication::instance()) return WallpaperEngineError::script("no JavaScript engine");
            auto engine = std::make_unique<QJSEngine>();
            setCurrent(engine.get());
            struct Clear {
                Impl* impl;
                ~Clear() { impl->setCurrent(impl->js.get()); }
            } clear{this};
            std::optional<QString> recorded;
            auto evaluate = [&](const QString& text, const QString& file) {
                QStringList trace;
                const QJSValue result = engine->evaluate(text, file, 1, &trace);
                if (result.isError() || !trace.isEmpty()) recorded = result.toString();
            };
            evaluate(script->text, script->url.value_or(QString()));
            evaluate(glue(), QString());
            if (timedOut) return WallpaperEngineError::script(lateText("lumo-wallpaper.js"));
            if (recorded) return WallpaperEngineError::script(recorded->toStdString());
            invoke = engine->evaluate(invokeHelper);
            if (!invoke.isCallable()) return WallpaperEngineError::script("no JavaScript engine");
            js = std::move(engine);
            return std::nullopt;
        }();
        if (error) {
            wallpaperLog().error("wallpaper engine did not load: " + error->description());
            failed = error;
            invoke = QJSValue();
        }
        return error;
    }

    // On the worker: one call through the glue. Returns the JSON text.
    std::variant<std::string, WallpaperEngineError> call(const std::string& name, const std::vector<Argument>& arguments) {
        if (auto error = load()) return *error;
        js->setInterrupted(false);
        QJSValue global = js->globalObject();
        global.setProperty("__lumoError", QJSValue(QJSValue::UndefinedValue));
        const QJSValue glueObject = global.property("__lumo");
        const QString member = QString::fromStdString(name);
        if (!glueObject.isObject() || !glueObject.hasProperty(member) || glueObject.property(member).isUndefined()) {
            return WallpaperEngineError::script(name + " is missing");
        }
        QJSValue args = js->newArray(quint32(arguments.size()));
        for (quint32 i = 0; i < arguments.size(); ++i) {
            const auto& v = arguments[i].value;
            if (std::holds_alternative<std::monostate>(v)) {
                args.setProperty(i, QJSValue(QJSValue::NullValue));
            } else if (auto* s = std::get_if<QString>(&v)) {
                args.setProperty(i, QJSValue(*s));
            } else if (auto* d = std::get_if<double>(&v)) {
                args.setProperty(i, QJSValue(*d));
            } else {
                const auto& bytes = *std::get<const std::vector<std::uint8_t>*>(v);
                QJSValue array = js->newArray(quint32(bytes.size()));
                for (quint32 k = 0; k < bytes.size(); ++k) array.setProperty(k, QJSValue(int(bytes[k])));
                args.setProperty(i, array);
            }
        }
        const QJSValue result = invoke.call({QJSValue(member), args});
        if (result.isError()) {
            // Only the engine's own interruption gets past the helper's catch.
            global.setProperty("__lumoError", QJSValue(result.toString()));
        }
        if (timedOut) return WallpaperEngineError::script(lateText(name));
        const QJSValue error = global.property("__lumoError");
        if (!error.isNull() && !error.isUndefined()) return WallpaperEngineError::script(error.toString().toStdString());
        if (!result.isString()) return WallpaperEngineError::script(name + " returned nothing");
        return result.toString().toStdString();
    }
};

LumoWallpaperEngine::LumoWallpaperEngine(Source source, double deadlineSeconds)
    : impl_(std::make_unique<Impl>()) {
    impl_->source = std::move(source);
    impl_->deadline = std::isfinite(deadlineSeconds) && deadlineSeconds > 0 ? deadlineSeconds : defaultDeadline;
}

LumoWallpaperEngine::~LumoWallpaperEngine() {
    // A worker held by a script that ignored its interrupt cannot be joined; it is left behind.
    if (impl_->stuck) (void)impl_.release();
}

LumoWallpaperEngine& LumoWallpaperEngine::shared() {
    // Never released: callers on other threads may still hold it while the process ends. Its script
    // engine, though, goes with the application object, on its own thread, so nothing it holds
    // outlives Qt.
    static LumoWallpaperEngine* engine = [] {
        auto* made = new LumoWallpaperEngine(&LumoWallpaperEngine::bundledSource);
        if (QCoreApplication::instance()) qAddPostRoutine([] { shared().impl_->close(); });
        return made;
    }();
    return *engine;
}

std::optional<LumoWallpaperEngine::Script> LumoWallpaperEngine::bundledSource() {
    const auto& bundle = LumoResources::foundBundle();
    if (!bundle) return std::nullopt;
    const QString path = QString::fromStdString((*bundle / "lumo-wallpaper.js").string());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError()) return std::nullopt;
    return Script{text, path};
}

const QString& LumoWallpaperEngine::glue() {
    static const QString text = QStringLiteral(
        "var __lumo = {\n"
        "  analyze: function (px) { return JSON.stringify(LumoWallpaper.analyzePixels(px)); },\n"
        "  seeds: function (s, l) { return JSON.stringify(LumoWallpaper.analyzeSeeds(JSON.parse(s), l)); },\n"
        "  scheme: function (a, m, b) { return JSON.stringify(LumoWallpaper.buildScheme(JSON.parse(a), m, b ? { brandKey: b } : {})); },\n"
        "  palette: function (a, m, b) { return JSON.stringify(LumoWallpaper.buildPalette(JSON.parse(a), m, b ? { brandKey: b } : {})); }\n"
        "};");
    return text;
}

int LumoWallpaperEngine::loads() const {
    std::lock_guard guard(impl_->lock);
    return impl_->loads;
}

std::string LumoWallpaperEngine::run(const std::string& name, std::vector<Argument> arguments) {
    std::lock_guard guard(impl_->lock);
    Impl* impl = impl_.get();
    if (impl->queue.isCurrent()) throw WallpaperEngineError::script(name + " was called from the engine's own thread");
    if (impl->stuck) throw WallpaperEngineError::script(impl->lateText(name));
    impl->timedOut = false;
    auto outcome = std::make_shared<std::promise<std::variant<std::string, WallpaperEngineError>>>();
    auto answer = outcome->get_future();
    auto shared = std::make_shared<std::vector<Argument>>(std::move(arguments));
    impl->queue.async([impl, name, shared, outcome] {
        try {
            outcome->set_value(impl->call(name, *shared));
        } catch (const std::exception& e) {
            outcome->set_value(WallpaperEngineError::script(e.what()));
        }
    });
    const auto deadline = std::chrono::duration<double>(impl->deadline);
    if (answer.wait_for(deadline) != std::future_status::ready) {
        // Ends whatever the script is doing; the call then comes back with its error at once.
        impl->interrupt();
        if (answer.wait_for(deadline) != std::future_status::ready) {
            impl->stuck = true;
            throw WallpaperEngineError::script(impl->lateText(name));
        }
    }
    auto result = answer.get();
    if (auto* error = std::get_if<WallpaperEngineError>(&result)) throw *error;
    return std::get<std::string>(result);
}

namespace {

template <typename T>
T decoded(const std::string& text) {
    try {
        return wallpaperFromJsonText<T>(text);
    } catch (const WallpaperDecodeError& e) {
        throw WallpaperEngineError::decode(e.what());
    }
}

std::optional<QString> brand(const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    return QString::fromStdString(*key);
}

}  // namespace

WallpaperAnalysis LumoWallpaperEngine::analyze(const std::vector<std::uint8_t>& pixels) {
    return decoded<WallpaperAnalysis>(run("analyze", {Argument{&pixels}}));
}

WallpaperAnalysis LumoWallpaperEngine::analyze(const std::map<std::string, std::string>& seeds, double lstarMean) {
    if (!std::isfinite(lstarMean)) throw std::domain_error("the lightness is not finite");
    return decoded<WallpaperAnalysis>(run("seeds", {Argument{QString::fromStdString(toJsonText(nlohmann::json(seeds)))},
                                                    Argument{lstarMean}}));
}

WallpaperScheme LumoWallpaperEngine::scheme(const WallpaperAnalysis& analysis, WallpaperMode mode,
                                            const std::optional<std::string>& brandKey) {
    const std::string a = jsonArgument(toJson(analysis));
    Argument b;
    if (auto k = brand(brandKey)) b.value = *k;
    return decoded<WallpaperScheme>(
        run("scheme", {Argument{QString::fromStdString(a)}, Argument{QString::fromStdString(std::string(rawValue(mode)))}, b}));
}

WallpaperPalette LumoWallpaperEngine::palette(const WallpaperAnalysis& analysis, WallpaperMode mode,
                                              const std::optional<std::string>& brandKey) {
    const std::string a = jsonArgument(toJson(analysis));
    Argument b;
    if (auto k = brand(brandKey)) b.value = *k;
    return decoded<WallpaperPalette>(
        run("palette", {Argument{QString::fromStdString(a)}, Argument{QString::fromStdString(std::string(rawValue(mode)))}, b}));
}

}  // namespace tandril::lumo
