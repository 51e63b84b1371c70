// One QApplication for the whole test program, on the offscreen platform: the views paint into
// images and the audio output's device watcher needs the application object.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The decoders describe every damaged unit the tests feed them; keep the output readable.
        av_log_set_level(AV_LOG_FATAL);
        static int argc = 1;
        static char name[] = "tests_mirror_media";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
