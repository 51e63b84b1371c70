#include "lumo-kit/wallpaper/LumoAppearancePicker.h"

#include <QPointer>

namespace tandril::lumo {
namespace {

QString raw(LumoAppearance::Choice c) {
    const std::string_view r = LumoAppearance::rawValue(c);
    return QString::fromUtf8(r.data(), int(r.size()));
}

}  // namespace

std::vector<LumoSegmentOption> LumoAppearancePicker::options() {
    std::vector<LumoSegmentOption> out;
    for (LumoAppearance::Choice c : LumoAppearance::allCases()) {
        LumoSegmentOption o;
        o.value = raw(c);
        o.title = LumoAppearance::title(c);
        out.push_back(o);
    }
    return out;
}

LumoAppearancePicker::LumoAppearancePicker(WallpaperModel& model, QWidget* parent)
    : LumoSegmented(QObject::tr("Appearance"), options(), raw(model.appearance()), LumoSegmentedDensity::desktop,
                    LumoSegmentedTrack::fill, LumoSegmentedLabels::titles,
                    [&model](const QString& value) {
                        const auto choice = LumoAppearance::fromRaw(value.toStdString());
                        if (choice && *choice != model.appearance()) model.setAppearance(*choice);
                    },
                    parent) {
    QPointer<LumoAppearancePicker> self = this;
    model.onChanged([self, &model] {
        if (self && self->selection() != raw(model.appearance())) self->setSelection(raw(model.appearance()));
    });
}

void lumoAppearance(QWidget* content, WallpaperModel& model) {
    QPointer<QWidget> target = content;
    auto last = std::make_shared<LumoAppearance::Choice>(model.appearance());
    LumoEnvironment::setColorScheme(content, LumoAppearance::colorScheme(*last));
    LumoAppearance::apply(*last);
    model.onChanged([target, last, &model] {
        if (!target || model.appearance() == *last) return;
        *last = model.appearance();
        LumoAppearance::apply(*last);
        LumoEnvironment::setColorScheme(target, LumoAppearance::colorScheme(*last));
    });
}

}  // namespace tandril::lumo
