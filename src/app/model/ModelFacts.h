#pragma once
// The interfaces whose facts the model itself still keeps (the cables' runtime and statuses, the
// device rows and the pairing controller), each answered in one place for every area that takes it.
#include "app/cable/CableFacts.h"
#include "app/devices/DeviceDirectory.h"

namespace tandril {

class BridgeModel;

// The cable's facts, read from the model's cable runtime, sessions and compatibility features.
class ModelCableFacts final : public CableFacts {
public:
    explicit ModelCableFacts(BridgeModel& model) : model_(model) {}
    std::optional<std::string> selected() const override;
    bool filesAvailable() const override;
    bool present(const std::string& id) const override;
    Status status(const std::string& id) const override;
    std::optional<std::string> owner(const std::string& id) const override;
    std::optional<Control> control(const std::string& id) const override;
    std::optional<std::shared_ptr<ModeSession>> session(const std::string& id) const override;
    bool unpaired(const std::string& id) const override;
    std::optional<std::string> decline(const std::string& id) const override;
    std::string name(const std::string& id) const override;
    bool flowWithoutFiles(const std::string& id) const override;

private:
    BridgeModel& model_;
};

// The device directory, read from the model's device rows and the pairing controller.
class ModelDeviceDirectory final : public DeviceDirectory {
public:
    explicit ModelDeviceDirectory(BridgeModel& model) : model_(model) {}
    std::optional<Row> row(const std::string& id) const override;
    std::optional<std::set<std::string>> paired() const override;
    std::vector<PhysicalDevice> physical() const override;
    void markFilesSupported(const std::string& fingerprint) override;
    void markFileManagerSupported(const std::string& fingerprint) override;
    void changed() override;

private:
    BridgeModel& model_;
};

}  // namespace tandril
