#include "app/camera/area/SessionCameraRuns.h"

#include "app/camera/area/UsbCameraLaneHandle.h"
#include "app/camera/session/CameraSession.h"
#include "app/camera/session/UsbCameraSession.h"

namespace tandril {

namespace {

class WifiSessionRun final : public WifiCameraRun {
public:
    explicit WifiSessionRun(std::shared_ptr<CameraSession> session) : session_(std::move(session)) {}
    const CameraControlBinding& binding() const override { return session_->binding(); }
    const CameraControlChannel& channel() const override { return session_->channel(); }
    void setPeerName(const std::string& name) override { session_->peerName = name; }
    void setCameraName(const std::string& name) override { session_->cameraName = name; }
    void setHandlers(std::function<void(const std::string&)> onState, std::function<void()> onFinish) override {
        session_->onState = std::move(onState);
        session_->onFinish = std::move(onFinish);
    }
    void start() override { session_->start(true); }
    void stop(std::uint8_t reason, bool notifyPeer) override { session_->stop(reason, notifyPeer); }
    void fail(std::uint8_t code, bool notifyPeer) override { session_->fail(code, notifyPeer); }
    void receive(const CameraControlMessage& message, const CameraControlChannel& from) override {
        session_->receive(message, from);
    }
    bool switchCamera() override { return session_->switchCamera(); }
    bool canStop() const override { return session_->canStop(); }
    bool capturing() const override { return session_->capturing(); }
    bool failed() const override { return session_->failed(); }
    std::optional<CameraControlLeasePolicy> closedPolicy() const override { return session_->closedPolicy(); }

private:
    std::shared_ptr<CameraSession> session_;
};

class CableSessionRun final : public CableCameraRun {
public:
    explicit CableSessionRun(std::shared_ptr<UsbCameraSession> session) : session_(std::move(session)) {}
    void setHandlers(std::function<void(const std::string&)> onState, std::function<void()> onFinish) override {
        session_->onState = std::move(onState);
        session_->onFinish = std::move(onFinish);
    }
    void setCameraName(const std::string& name) override { session_->cameraName = name; }
    void start() override { session_->start(); }
    void stop(const std::string& text) override { session_->stop(text); }
    bool canStop() const override { return session_->canStop(); }
    bool canSwitch() const override { return session_->canSwitch(); }
    bool switchCamera() override { return session_->switchCamera(); }
    bool isFinished() const override { return session_->isFinished(); }
    std::int64_t cameraRevision() const override { return session_->cameraRevision(); }

private:
    std::shared_ptr<UsbCameraSession> session_;
};

}  // namespace

namespace SessionCameraRuns {

decltype(CameraArea::Services::makeWifiRun) wifiMaker(Queue& main) {
    return [&main](const CameraControlChannel& channel,
                   std::function<void(const CameraControlMessage&)> send) -> std::shared_ptr<WifiCameraRun> {
        try {
            return std::make_shared<WifiSessionRun>(CameraSession::create(channel, std::move(send), &main));
        } catch (const std::exception&) {
            return nullptr;
        }
    };
}

decltype(CameraArea::Services::makeCableRun) cableMaker(Queue& main, CableTransportMaker transport) {
    return [&main, transport = std::move(transport)](
               const std::string& usbID, const std::optional<std::string>& phone) -> std::shared_ptr<CableCameraRun> {
        UsbCameraSession::Environment environment;
        environment.main = &main;
        try {
            auto cable = transport(usbID);
            if (!cable) return nullptr;
            auto binding = freshCameraBinding();
            auto output = cameraSinkFactory(phone, binding);
            return std::make_shared<CableSessionRun>(UsbCameraSession::create(
                std::move(binding), UsbCameraSession::Cable{std::move(cable)}, std::move(output), environment));
        } catch (const std::exception&) {
            return nullptr;
        }
    };
}

decltype(CameraArea::Services::makeLaneRun) laneMaker(Queue& main) {
    return [&main](const std::shared_ptr<CameraLaneHandle>& handle,
                   const std::optional<std::string>& phone) -> std::shared_ptr<CableCameraRun> {
        const auto lane = std::dynamic_pointer_cast<UsbCameraLaneHandle>(handle);
        if (!lane) return nullptr;
        UsbCameraSession::Environment environment;
        environment.main = &main;
        try {
            return std::make_shared<CableSessionRun>(UsbCameraSession::create(lane->lane(), phone, environment));
        } catch (const std::exception&) {
            return nullptr;
        }
    };
}

}  // namespace SessionCameraRuns

}  // namespace tandril
