#pragma once
// The camera area's answers to the camera setup: what the installer and the attach watch read of
// the area and tell it. Each keeps the area only weakly: once it is gone the camera is not listed,
// the watch is paused and busy, and nothing is told. Main queue only, but the installer's question
// for the running camera program, which its repair asks from its own queue.

#include <memory>
#include <optional>
#include <string>

#include "app/camera/setup/CameraAttachOwner.h"
#include "app/camera/setup/CameraInstallerOwner.h"

namespace tandril {

class CameraArea;

class CameraInstallerAnswers final : public CameraInstallerOwner {
public:
    explicit CameraInstallerAnswers(std::weak_ptr<CameraArea> area) : area_(std::move(area)) {}

    bool isPresent() override;
    bool inThisApp() override;
    std::optional<int> viewers() override;
    bool hostStreaming() override;
    std::optional<int> runningProcess() override;
    void status(const std::string& text) override;
    void log(const std::string& line) override;
    void recovery(CameraRecovery::Phase phase) override;
    void settled() override;
    void quiesce() override;

private:
    std::weak_ptr<CameraArea> area_;
};

class CameraAttachAnswers final : public CameraAttachOwner {
public:
    explicit CameraAttachAnswers(std::weak_ptr<CameraArea> area) : area_(std::move(area)) {}

    bool inProcess() override;
    bool freshProcess() override;
    bool extensionEnabled() override;
    bool busy() override;
    bool paused() override;
    void attached() override;
    void relaunch() override;
    void renewView() override;
    void log(const std::string& line) override;

private:
    std::weak_ptr<CameraArea> area_;
};

}  // namespace tandril
