// Any bytes as a cable camera bootstrap and as a lane record from either side: each reader takes
// them or refuses them with its error, never crashes; an accepted bootstrap or record writes back
// to what reads as the same, and a record order that refuses a record is closed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/camera/protocol/CameraUSBProtocol.h"

using namespace tandril;

namespace {

template <typename F>
bool refused(F&& action) {
    try {
        action();
        return false;
    } catch (const CameraUSBError&) {
    } catch (const CameraControlError&) {
    } catch (const CameraWireError&) {
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    (void)refused([&] {
        const auto bootstrap = CameraUSBProtocol::decodeBootstrap(bytes);
        const auto again = CameraUSBProtocol::decodeBootstrap(bootstrap.encoded().view());
        if (!(again.binding == bootstrap.binding) || !(again.secret == bootstrap.secret)) std::abort();
    });
    static const CameraControlBinding binding(*Uuid::parse("6f1c2b3a-4d5e-4f60-8a9b-0c1d2e3f4a5b"),
                                              *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff"), 7);
    for (const auto sender : {CameraControlRole::android, CameraControlRole::mac}) {
        (void)refused([&] {
            const auto record = CameraUSBProtocol::decodeEnvelope(bytes, sender);
            const auto again = CameraUSBProtocol::decodeEnvelope(record.encoded(sender), sender);
            if (again.isMedia() != record.isMedia()) std::abort();
        });
        CameraUSBRecordOrder order(binding);
        if (refused([&] { (void)order.observe(bytes, sender); }) && !order.closed()) std::abort();
    }
    return 0;
}
