#include "app/views/DisplayModePicker.h"

#include "app/views/MenuWidgets.h"
#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tandril {

using namespace lumo;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

LumoConfirmState confirmState(const ConfirmState& state) {
    switch (state.kind) {
        case ConfirmState::Kind::working: return LumoConfirmState::working(q(state.text));
        case ConfirmState::Kind::done: return LumoConfirmState::done(q(state.text));
        case ConfirmState::Kind::failed: return LumoConfirmState::failed(q(state.text));
        case ConfirmState::Kind::idle: break;
    }
    return LumoConfirmState::idle();
}

LumoListRow* controlRow(const QString& title, QWidget* control) {
    LumoListRow::Options options;
    options.accessory = control;
    return new LumoListRow(title, std::move(options));
}

}  // namespace

DisplayModePicker::DisplayModePicker(DisplayModePickerModel model, DisplayModePickerFeedback& feedback,
                                     std::function<void(const DisplayModeChoice&)> choose, std::function<void()> apply,
                                     QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(LumoSpace::space8));
    if (model.content() != DisplayModePickerModel::Content::modeGroup) {
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(int(LumoSpace::space12), 0, int(LumoSpace::space12), 0);
        row->setSpacing(int(LumoSpace::space8));
        if (model.content() == DisplayModePickerModel::Content::reading) {
            row->addWidget(new MenuSpinner);
            line->setMinimumHeight(int(LumoDensity::pointerRow));
        }
        auto* text = new MenuLabel(q(model.message()), LumoType::caption(), LumoColor::ink2(), true);
        text->setObjectName("pickerMessage");
        row->addWidget(text, 1);
        layout->addWidget(line);
        return;
    }
    auto* group = new LumoGroup(std::nullopt, q(model.footer()));
    group->setEnabled(model.groupEnabled());

    std::vector<LumoDesktopPopUp::Option> resolutions;
    for (const auto& option : model.resolutionOptions()) resolutions.push_back({q(option.tag), q(option.label)});
    const auto* chosen = model.selected ? &*model.selected : nullptr;
    auto* resolution = new LumoDesktopPopUp("Resolution", q(model.resolutionLabel()), resolutions,
                                            chosen ? q(chosen->resolution()) : QString(), [model, choose](const QString& value) {
                                                if (auto mode = model.pickResolution(value.toStdString())) choose(*mode);
                                            });
    resolution->setObjectName("resolution");
    group->addRow(controlRow("Resolution", resolution));

    std::vector<LumoDesktopPopUp::Option> rates;
    for (const auto& option : model.rateOptions()) rates.push_back({q(option.tag), q(option.label)});
    auto* rate = new LumoDesktopPopUp("Refresh Rate", q(model.rateLabel()), rates,
                                      chosen ? QString::number(chosen->fps) : QString(), [model, choose](const QString& value) {
                                          if (auto mode = model.pickRate(value.toLongLong())) choose(*mode);
                                      });
    rate->setObjectName("refreshRate");
    group->addRow(controlRow("Refresh Rate", rate));

    if (model.showsUseCurrentRow()) {
        auto* use = new LumoDesktopButton("Use");
        use->setObjectName("useCurrent");
        use->setEnabled(!model.pending);
        QObject::connect(use, &QAbstractButton::clicked, this, [model, choose] {
            if (auto mode = model.useCurrent()) choose(*mode);
        });
        group->addRow(controlRow("Use Android’s Current Mode", use));
    }
    if (model.showsApplyRow(feedback.confirmation())) {
        auto* button = new LumoDesktopButton("Apply and Reconnect", LumoDesktopButton::Kind::primary);
        button->setObjectName("apply");
        lumo::setPlainToolTip(*button, "External Display reconnects briefly");
        button->setEnabled(model.applyButtonEnabled());
        QObject::connect(button, &QAbstractButton::clicked, this, [apply] { apply(); });
        auto* control = new LumoConfirmInPlace(
            button, confirmState(model.applyState(feedback.confirmation())),
            [&feedback, apply] {
                feedback.retry();
                apply();
            },
            [&feedback] { feedback.holdEnded(); });
        group->addRow(controlRow(q(model.applyRowTitle()), control));
    }
    layout->addWidget(group);
}

}  // namespace tandril
