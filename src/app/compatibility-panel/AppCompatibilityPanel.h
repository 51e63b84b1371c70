#pragma once
// The compatibility panel (one feature on one device: whether it works, why not, what to update
// and how, and "Check Again"), the one panel window per device and feature, and the device page's
// compatibility section (the "How to Update" card and both sides' builds). They read and call a
// CompatibilitySource and redraw after each change it publishes. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/compatibility-panel/CompatibilityPanelRules.h"
#include "app/compatibility-panel/CompatibilitySource.h"

class QLabel;
class QVBoxLayout;

namespace tandril {

namespace lumo {
class LumoDesktopButton;
}

class AppCompatibilityPanel : public QWidget {
public:
    AppCompatibilityPanel(std::shared_ptr<CompatibilitySource> source, std::string peerID,
                          AppCompatibility::Feature feature, std::function<void()> dismiss = {}, QWidget* parent = nullptr);

    void setDismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }
    // The facts the panel draws from now.
    compatibility_panel::PanelFacts facts() const;
    bool requestedCheck() const { return requestedCheck_; }
    QString heading() const;
    QString explanation() const;
    bool showsInstallSteps() const;
    bool showsProgress() const;
    lumo::LumoDesktopButton* notNowButton() const { return notNow_; }
    lumo::LumoDesktopButton* checkAgainButton() const { return checkAgain_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();

    std::shared_ptr<CompatibilitySource> source_;
    std::string peerID_;
    AppCompatibility::Feature feature_;
    std::function<void()> dismiss_;
    bool requestedCheck_ = false;
    bool pending_ = false;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    lumo::LumoDesktopButton* notNow_ = nullptr;
    lumo::LumoDesktopButton* checkAgain_ = nullptr;
    std::vector<Connection> connections_;
};

// One panel window per device and feature: showing a pair again fronts its window.
class AppCompatibilityWindow {
public:
    static constexpr double width = 500;
    static void show(std::shared_ptr<CompatibilitySource> source, const std::string& peerID,
                     AppCompatibility::Feature feature);
    // The open window of a pair, if any.
    static QWidget* window(const std::string& peerID, AppCompatibility::Feature feature);
    static std::size_t count();

private:
    static std::map<std::string, QPointer<QWidget>>& windows();
};

// The compatibility section of a device's settings page.
class AppCompatibilitySettings : public QWidget {
public:
    AppCompatibilitySettings(std::shared_ptr<CompatibilitySource> source, std::string peerID, bool allowActions = true,
                             QWidget* parent = nullptr);

private:
    void scheduleRebuild();
    void rebuild();

    std::shared_ptr<CompatibilitySource> source_;
    std::string peerID_;
    bool allowActions_;
    bool pending_ = false;
    QVBoxLayout* layout_;
    std::vector<Connection> connections_;
};

}  // namespace tandril
