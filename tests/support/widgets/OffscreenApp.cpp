#include "support/widgets/OffscreenApp.h"

#include "support/widgets/PooledWork.h"

#include <QApplication>

namespace tandril::test {

void ensureOffscreenApp() {
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tandril-widget-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
    finishPooledWorkAfterTheTests();
}

}  // namespace tandril::test

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
