#include "lumo-kit/theme/LumoEnvironment.h"

#include "platform/defaults/UserDefaults.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace tandril::lumo {
namespace {

QPalette paletteFor(LumoColorScheme scheme) {
    auto c = [scheme](const LumoColorToken& t) {
        QColor color = t.resolve(scheme);
        color.setAlpha(255);
        return color;
    };
    QPalette p;
    p.setColor(QPalette::Window, c(LumoColor::page()));
    p.setColor(QPalette::WindowText, c(LumoColor::ink()));
    p.setColor(QPalette::Base, c(LumoColor::floatSheet()));
    p.setColor(QPalette::AlternateBase, c(LumoColor::page()));
    p.setColor(QPalette::Text, c(LumoColor::ink()));
    p.setColor(QPalette::Button, c(LumoColor::floatSheet()));
    p.setColor(QPalette::ButtonText, c(LumoColor::ink()));
    p.setColor(QPalette::PlaceholderText, c(LumoColor::ink3()));
    p.setColor(QPalette::Highlight, c(LumoColor::key()));
    p.setColor(QPalette::HighlightedText, c(LumoColor::onKey()));
    p.setColor(QPalette::ToolTipBase, c(LumoColor::floatSheet()));
    p.setColor(QPalette::ToolTipText, c(LumoColor::ink()));
    return p;
}

}  // namespace

const std::vector<LumoAppearance::Choice>& LumoAppearance::allCases() {
    static const std::vector<Choice> all{Choice::automatic, Choice::light, Choice::dark};
    return all;
}

std::string_view LumoAppearance::rawValue(Choice choice) {
    switch (choice) {
    case Choice::light: return "light";
    case Choice::dark: return "dark";
    case Choice::automatic: break;
    }
    return "system";
}

std::optional<LumoAppearance::Choice> LumoAppearance::fromRaw(std::string_view raw) {
    if (raw == "system") return Choice::automatic;
    if (raw == "light") return Choice::light;
    if (raw == "dark") return Choice::dark;
    return std::nullopt;
}

QString LumoAppearance::title(Choice choice) {
    switch (choice) {
    case Choice::light: return QObject::tr("Light");
    case Choice::dark: return QObject::tr("Dark");
    case Choice::automatic: break;
    }
    return QObject::tr("Automatic");
}

std::optional<LumoColorScheme> LumoAppearance::colorScheme(Choice choice) {
    if (choice == Choice::light) return LumoColorScheme::light;
    if (choice == Choice::dark) return LumoColorScheme::dark;
    return std::nullopt;
}

LumoAppearance::Choice LumoAppearance::stored(const UserDefaults* defaults) {
    if (!defaults) return Choice::automatic;
    const auto text = defaults->string(storageKey);
    if (!text) return Choice::automatic;
    return fromRaw(*text).value_or(Choice::automatic);
}

LumoColorScheme LumoAppearance::systemColorScheme() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || !app->style()) return LumoColorScheme::light;
    return app->style()->standardPalette().color(QPalette::Window).lightness() < 128 ? LumoColorScheme::dark
                                                                                     : LumoColorScheme::light;
}

void LumoAppearance::apply(Choice choice) { apply(choice, qobject_cast<QApplication*>(QCoreApplication::instance())); }

void LumoAppearance::apply(Choice choice, QApplication* application) {
    if (!application) return;
    const std::optional<LumoColorScheme> wanted = colorScheme(choice);
    const LumoColorScheme scheme = wanted.value_or(systemColorScheme());
    setColorScheme(scheme);
    application->setProperty("_lumoAppearance", QString::fromUtf8(rawValue(choice).data(), int(rawValue(choice).size())));
    // Automatic takes the design system's palette of the desktop's scheme, as Light and Dark take
    // theirs: the stock palette would leave every backdrop that reads it in the toolkit's grey.
    application->setPalette(paletteFor(scheme));
    for (QWidget* window : QApplication::topLevelWidgets()) {
        LumoEnvironment::setColorScheme(window, wanted);
        window->update();
    }
}

}  // namespace tandril::lumo
