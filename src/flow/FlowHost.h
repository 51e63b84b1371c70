#pragma once
#include <cstdint>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flow/FlowCapture.h"
#include "flow/FlowClipboard.h"
#include "flow/FlowConfiguration.h"
#include "flow/FlowConnection.h"
#include "flow/FlowEditor.h"
#include "flow/FlowInputDiagnostic.h"
#include "flow/FlowKeyRouting.h"
#include "flow/FlowPackets.h"
#include "flow/FlowPlacement.h"
#include "flow/FlowTransfer.h"
#include "flow/FlowWire.h"
#include "platform/common/Fd.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/HandOnBudget.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "secure-frame/LaneAdmission.h"
#include "secure-frame/PairingSecret.h"
#include "secure-frame/SecureFrameCodec.h"

class QApplication;

#include <deque>
#include <set>

namespace tandril {
class QtMainQueue;
class SerialQueue;
namespace process {
class ProcessWatch;
}
namespace display {
class DisplaySystem;
}
class PasteboardStore;
namespace dbus {
class Connection;
class Handle;
}
}  // namespace tandril

namespace tandril::flow {

class FlowTextInput;

// Whether keystrokes are kept from every other process while a device password field takes the
// typing. An X server offers no such protection (a grab still leaves raw key events visible to
// every client), so this only tracks the state the session asked for.
class FlowSecureEventInput {
public:
    void enable() { ++enables_; on_ = true; }
    void disable() { on_ = false; }
    bool on() const { return on_; }
    int enables() const { return enables_; }

private:
    bool on_ = false;
    int enables_ = 0;
};

// The one session of a glide-agent process: the listener, the device connection with its secure
// handshake and sealed frames, the heartbeat, the device's packets, the status lines and the
// orderly stop. Every field is touched on the main thread only; the connection's reader and the
// wire's queue hand their results to the main queue.
class FlowHost {
public:
    FlowHost(Configuration config, PairingSecret secret, bool displayPairingCode,
             std::optional<crypto::SecretBytes> transferSecret, process::ProcessWatch& watch);
    ~FlowHost();
    FlowHost(const FlowHost&) = delete;
    FlowHost& operator=(const FlowHost&) = delete;

    // Sets the session up, serves until stop() and returns; throws FlowError (or the listener's
    // error) for the start-up failures.
    void run(int& argc, char** argv);
    void stop(const std::string& reason);

    // One device packet to the device, with back-pressure on the sends in flight.
    void send(ByteView packet);

    bool handedOff() const { return cursor_.active; }

private:
    using Connection = std::shared_ptr<FlowConnection>;

    void listenerReady();
    // The admission thread: peers that proved the secret, handed to the main queue one by one.
    void admitPeers();
    void accept(Fd socket, const Handshake& handshake);
    void readConnection(const Connection& connection, const Handshake& handshake, HandOnBudget& received);
    void fail(const Connection& connection, std::string reason);
    void authenticated(const Connection& connection, std::shared_ptr<SecureFrameCodec> outbound);
    void disconnect(const Connection& connection, const std::string& reason);
    // A packet this helper will not take: the app hears the reason before the disconnect, so the
    // end is not taken for the phone's. `what`, when given, says what was wrong in the packet.
    void refuse(const Connection& connection, const std::string& reason, const std::string& what = {});
    void receive(ByteView packet, const Connection& connection);
    void receiveHello(const Connection& connection);
    void receiveProfile(ByteView packet, const Connection& connection);
    void receiveFocus(ByteView packet, const Connection& connection);
    void joinEnded();

    // Capture and the way onto the device and back.
    void handle(const input::TapEvent& event);
    std::vector<FlowGate> gates();
    void handoff(Point previous, Point current, const FlowGate& gate);
    // The device and point a transfer came from, to hand the pointer back to.
    struct EntryFrom {
        std::string deviceID;
        Point point;
    };
    void enter(Edge edge, double position, Point parking, std::optional<EntryFrom> from = std::nullopt);
    void resetKeyboard();
    void reclaim(const std::string& reason, bool forceReset = false, bool restoreFocus = true,
                 bool preserveText = false);
    void flushMotion();
    void updateTickRate();
    void tick();
    void receiveClipboard(ByteView packet, const Connection& connection);
    void syncClipboardToAndroid();
    void drainClipboard();
    void announceClaim();
    void resolvePlacement();
    void announcePresence();
    void leave(ByteView packet);
    void withdrawPresence();
    void claimed(int pid);
    void postTransfer(const std::string& target, Point at);
    void receiveTransfer(const std::string& target, double x, double y, const std::string& from, long pid,
                         std::uint64_t counter, ByteView code);
    Point parkingPoint(Point near) const;

    // The device's editor and the typing panel.
    FlowTextInput& textInput();
    void receiveEditorCapability(ByteView packet, const Connection& connection);
    void receiveEditorAck(ByteView packet);
    bool submitEditor(const FlowEditorOperation& operation);
    void flushEditor();
    void clearEditor(bool restoreFocus, bool preserveText);
    void setSensitive(bool on);
    void keepTyping(const std::string& reason);
    void diagnose(const FlowInputDiagnostic& diagnostic);
    void tickEditor(Seconds now);
    // Where a key goes while the keyboard may be leased; none when it is not routed.
    std::optional<FlowKeyRoute> routeKey(input::TapEventType type, std::uint16_t code, std::uint32_t flags);
    // The typing panel's key filter: true when the press or release is kept from the panel.
    bool filterPanelKey(bool down, std::uint16_t code, std::uint32_t flags, bool modifierKey);
    void shareKeyboard(bool shared);

    Configuration config_;
    PairingSecret secret_;
    bool displayPairingCode_;
    std::optional<crypto::SecretBytes> transferSecret_;
    process::ProcessWatch& watch_;
    FlowRoutePolicy routePolicy_ = FlowRoutePolicy::automatic;

    std::unique_ptr<QApplication> application_;
    std::unique_ptr<QtMainQueue> main_;
    std::unique_ptr<SerialQueue> wireQueue_;
    std::shared_ptr<FlowWire<FlowConnection>> wire_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    Fd listener_;
    std::unique_ptr<LaneAdmission> admission_;
    std::thread admissionThread_;
    // The current connection's packets on their way to the main queue; released when it ends.
    std::shared_ptr<HandOnBudget> received_;
    Connection connection_;
    std::vector<Connection> ended_;
    std::shared_ptr<SecureFrameCodec> outbound_;
    bool helloReceived_ = false;
    int inFlight_ = 0;
    Deadline handshakeTimeout_;

    FlowSessionActivity sessionActivity_;
    std::optional<FlowProfile> profile_;
    std::optional<FlowPlacement> placement_;
    std::vector<FlowNeighbourEdge> neighbours_;
    bool reportedUnresolved_ = false;
    Seconds lastPlacementPoll_ = -INFINITY;
    std::shared_ptr<UserDefaults> arrangementStore_;
    std::optional<std::string> announcedPresence_;
    FlowKeyboardLease keyboard_ = FlowKeyboardLease::fresh();
    Deadline aliveTimer_;
    bool stopping_ = false;

    std::unique_ptr<display::DisplaySystem> displays_;
    std::unique_ptr<input::InputTap> tap_;
    FlowCursorLease cursor_;
    std::optional<Point> lastPoint_;
    std::int64_t pendingDX_ = 0;
    std::int64_t pendingDY_ = 0;
    FlowScroll::Carry scrollCarry_;
    std::optional<Edge> handoffEdge_;
    Deadline tickTimer_;
    Seconds tickInterval_ = 0;

    std::unique_ptr<PasteboardStore> pasteboard_;
    FlowClipboard::Assembler clipboardIn_;
    long sentPasteboardChange_ = -1;
    std::deque<Bytes> pendingClipboard_;

    FlowEditorQueue editorQueue_;
    std::optional<Seconds> editorWaitStarted_;
    FlowTypingSuspend typingSuspend_;
    bool reportedEditorUnavailable_ = false;
    bool sensitiveEditor_ = false;
    FlowSecureEventInput secureInput_;
    Logger inputLogger_;
    FlowInputDiagnosticBudget inputDiagnosticBudget_;
    std::unique_ptr<FlowTextInput> textInput_;
    std::set<std::uint16_t> systemKeyUps_;
    std::set<std::uint16_t> remoteKeyUps_;
    bool keyboardShared_ = false;
    std::optional<int> restoringPid_;

    std::shared_ptr<dbus::Connection> bus_;
    std::unique_ptr<dbus::Handle> claimObserver_;
    std::unique_ptr<dbus::Handle> transferObserver_;
    std::optional<FlowTransferAuth> transferAuth_;
    std::optional<EntryFrom> entryFrom_;
};

}  // namespace tandril::flow
