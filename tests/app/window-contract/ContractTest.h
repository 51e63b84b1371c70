#pragma once
// The fixture the window contract's tests share: skipped where no X server with a window manager can
// run, every window closed after the test, a temporary HOME of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>

#include <iostream>
#include <memory>
#include <string_view>

#include "WindowContract.h"
#include "app/reports/DiagnosticReportCenter.h"
#include "app/model/BridgeModel.h"
#include "app/reports/MachineFacts.h"
#include "control-link/ControlRuntime.h"
#include "platform/crypto/Uuid.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/MemoryNotificationCenter.h"
#include "trusted-store/ProtectedConnectionStore.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/http/HttpTransport.h"
#include "support/TempHome.h"
#include "support/Facility.h"

namespace tandril::test {

class ContractTest : public ::testing::Test {
protected:
    // `homePrefix` names the temporary HOME's folder.
    explicit ContractTest(std::string_view homePrefix) : home(homePrefix) {}

    void SetUp() override {
        std::string whyNot;
        if (!ensureXApp(whyNot)) TANDRIL_NEEDS_FACILITY(whyNot);
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        qtUntil([] { return false; }, 0.05);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The app is kept for the run and never destroyed, so nothing else waits for the work still
        // on Qt's pool (the wallpaper's analysis of the desktop picture): it must not outlive the
        // program's own teardown.
        QThreadPool::globalInstance()->waitForDone(20'000);
    }
    // Runs the contract and reports it, the figure kept in the test's output.
    static void expectKept(const WindowUnderTest& w) {
        const ContractResult r = WindowContract::run(w);
        std::cout << "CONTRACT " << w.name << ": " << r.summary() << std::endl;
        EXPECT_TRUE(r.kept()) << w.name << " breaks the contract:\n" << r.details();
    }

    // A model on memory stores and a trust store of its own, started, listening on no fixed port.
    static std::shared_ptr<BridgeModel> offlineModel(MainQueue& main, ControlRuntime& runtime) {
        const std::string store = Uuid::random().upper();
        auto model = BridgeModel::create({main, runtime,
                                          std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<MemoryDefaultsStore>()),
                                          std::make_shared<notify::MemoryNotificationCenter>(),
                                          std::make_shared<notify::UnavailableFocusStatus>(),
                                          [store] { return std::make_shared<ProtectedConnectionStore>(store); }, 0, false, {}});
        main.drain();
        return model;
    }

    // A report centre, started, on this machine's `facts`; its service's address is never reached,
    // so nothing is sent.
    static std::shared_ptr<DiagnosticReportCenter> offlineReportCenter(MainQueue& main, MachineFacts facts = {}) {
        DiagnosticReportCenter::Services services{main, http::makeCurlTransport({}), {}, {}, {}, {}, {}, {}, {}};
        services.record = [](const std::string&, const std::string&) {};
        services.setObserver = [](DiagnosticReportCenter::Record) {};
        services.collectCrashes = [](Date) { return std::vector<MacCrashRecord>{}; };
        services.machine = [facts] { return facts; };
        const nlohmann::json info = {{"TandrilReportsURL", "https://127.0.0.1:9/"}, {"TandrilReportsKey", "client-id-1"},
                                     {"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "105"}};
        auto center = DiagnosticReportCenter::make(info, services);
        center->start({});
        return center;
    }

    TempHome home;
};

}  // namespace tandril::test
