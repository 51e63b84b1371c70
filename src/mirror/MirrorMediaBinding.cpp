#include "mirror/MirrorMediaBinding.h"

#include <cstdio>
#include <variant>

#include "mirror/MirrorBusMediaControls.h"
#include "mirror/MirrorChecks.h"
#include "mirror/MirrorStatusLine.h"
#include "mirror/input/MirrorInput.h"
#include "platform/media/AnnexB.h"
#include "mirror/media/MirrorAudioPlayer.h"
#include "mirror/media/MirrorAudioWire.h"
#include "mirror/media/MirrorGOPCache.h"
#include "mirror/media/MirrorJitterBuffer.h"
#include "mirror/media/MirrorMediaConsumers.h"
#include "mirror/media/MirrorPerformanceMetrics.h"
#include "mirror/media/MirrorVideoLayer.h"

namespace tandril::mirror {

namespace {

void printLine(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool isPlay(const MirrorJitterBuffer::Decision& decision, double speedup) {
    const auto* play = std::get_if<MirrorJitterBuffer::Play>(&decision);
    return play && play->speedup == speedup;
}
bool isHold(const MirrorJitterBuffer::Decision& d) { return std::holds_alternative<MirrorJitterBuffer::Hold>(d); }
bool isDrop(const MirrorJitterBuffer::Decision& d) { return std::holds_alternative<MirrorJitterBuffer::Drop>(d); }

void audioSelfTest() {
    using namespace MirrorAudioWire;
    const Bytes offerFixture{0x7A, 0x01, 0x03, 0x02, 0x00, 0x00, 0xBB, 0x80};
    const auto offer = parseOffer(offerFixture);
    mirrorPrecondition(offer == std::optional<Offer>(Offer{3, 2, 48000}));
    for (const Bytes& bad : {Bytes{0x7A, 0x01, 0x00, 0x02, 0x00, 0x00, 0xBB, 0x80}, Bytes{0x7A, 0x02, 0x03, 0x02, 0x00, 0x00, 0xBB, 0x80},
                             Bytes{0x7A, 0x01, 0x03, 0x03, 0x00, 0x00, 0xBB, 0x80}, Bytes{0x7A, 0x01, 0x03, 0x02, 0x00, 0x00, 0x00, 0x01},
                             Bytes{0x7A, 0x01, 0x03}})
        mirrorPrecondition(!parseOffer(bad));
    mirrorPrecondition(parseFrame(Bytes{0x79, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x49, 0x96, 0x02, 0xD2, 0x09, 0x08}) ==
                       std::optional<Frame>(Frame{true, 1234567890, Bytes{0x09, 0x08}}));
    Bytes badFlag{0x79, 0x01, 0x02};
    badFlag.resize(11, 0);
    mirrorPrecondition(!parseFrame(badFlag) && !parseFrame(Bytes{0x79, 0x01, 0x00}));
    mirrorPrecondition(controlBytes(true, 2) == Bytes{0x7B, 0x01, 0x01, 0x02} && controlBytes(false, 2) == Bytes{0x7B, 0x01, 0x00, 0x00});
    mirrorPrecondition(parseSoundState(Bytes{0x7A, 0x02, 0x01, 0x00}) == std::optional<bool>(true) &&
                       parseSoundState(Bytes{0x7A, 0x02, 0x00, 0x00}) == std::optional<bool>(false));
    for (const Bytes& bad : {Bytes{0x7A, 0x02, 0x02, 0x00}, Bytes{0x7A, 0x01, 0x01, 0x00}, Bytes{0x7A, 0x02, 0x01},
                             Bytes{0x7A, 0x02, 0x01, 0x01}, offerFixture})
        mirrorPrecondition(!parseSoundState(bad));
    mirrorPrecondition(!parseOffer(Bytes{0x7A, 0x02, 0x01, 0x00}), "an older Mac ignores the state");
    mirrorPrecondition(choiceBytes(true) == Bytes{0x7B, 0x02, 0x01, 0x00} && choiceBytes(false) == Bytes{0x7B, 0x02, 0x00, 0x00});
    const auto features = MirrorInputFeatures::parse(Bytes{0x7C, 0x01, 0x11});
    mirrorPrecondition(features && features->clipboardOff() && features->keys());
    const auto plain = MirrorInputFeatures::parse(Bytes{0x7C, 0x01, 0x01});
    mirrorPrecondition(plain && !plain->clipboardOff());
    mirrorPrecondition(choose(*offer, false) == std::optional<std::uint8_t>(2) && choose(*offer, true) == std::optional<std::uint8_t>(1));
    mirrorPrecondition(!choose(Offer{1, 2, 48000}, false));
    const Bytes cookie = esds(Bytes{0x11, 0x90});
    mirrorPrecondition(!cookie.empty() && cookie.front() == 0x03 && std::find(cookie.begin(), cookie.end(), 0x40) != cookie.end() &&
                       cookie.size() >= 3 && cookie[cookie.size() - 3] == 0x06 && cookie[cookie.size() - 2] == 0x01 &&
                       cookie.back() == 0x02 && cookie[1] == cookie.size() - 2);

    MirrorJitterBuffer jitter;
    mirrorPrecondition(isHold(jitter.arrived(21.3, false, 0)));
    mirrorPrecondition(isHold(jitter.arrived(21.3, false, 0.02)));
    mirrorPrecondition(isPlay(jitter.arrived(21.3, false, 0.04), 0) && jitter.playing);
    for (double now : {0.060, 0.061, 0.062}) (void)jitter.arrived(21.3, false, now);
    mirrorPrecondition(jitter.queuedMs > 120 && isPlay(jitter.arrived(21.3, false, 0.07), 0.01),
                       "audible audio above the target catches up, it is never cut");
    mirrorPrecondition(isDrop(jitter.arrived(21.3, true, 0.08)), "silence may be skipped");
    for (int i = 0; i < 20; ++i) (void)jitter.arrived(21.3, false, 0.090 + i * 0.001);
    mirrorPrecondition(isDrop(jitter.arrived(21.3, false, 0.2)), "a backlog far past a stall is dropped");
    jitter.played(10000, 0.3);
    mirrorPrecondition(jitter.underruns == 1 && jitter.targetMs == 70 && !jitter.playing);
    MirrorJitterBuffer calm;
    (void)calm.arrived(60, false, 0);
    for (int i = 1; i <= 600; ++i) {
        (void)calm.arrived(20, false, i * 0.02);
        calm.played(20, i * 0.02 + 0.001);
    }
    mirrorPrecondition(calm.targetMs < 60 && calm.underruns == 0 && calm.drops == 0, "a calm stream shrinks the delay");
    mirrorPrecondition(MirrorAudioPlayer::roundTripSelfTest(), "AAC round trip");
    printLine("Mirror audio PASS: wire format, esds, jitter buffer, AAC decode");
}

void streamSelfTest() {
    mirrorPrecondition(splitAnnexB(Bytes{0, 0, 0, 1, 0x67, 0x09, 0, 0, 1, 0x68, 0x08}) ==
                       std::vector<Bytes>{Bytes{0x67, 0x09}, Bytes{0x68, 0x08}});
    mirrorPrecondition(splitAnnexB(Bytes{0, 0, 1}).empty());
    mirrorPrecondition(splitAnnexB(Bytes{1, 2, 3, 4}).empty());
    MirrorGOPCache<int> cache(3, 10);
    cache.append(0, 1, false);
    mirrorPrecondition(cache.frames().empty());
    cache.append(1, 3, true);
    cache.append(2, 3, false);
    cache.append(3, 4, false);
    mirrorPrecondition(cache.frames() == std::vector<int>{1, 2, 3});
    cache.append(4, 1, false);
    mirrorPrecondition(cache.frames().empty());
    cache.append(5, 1, false);
    mirrorPrecondition(cache.frames().empty());
    cache.append(6, 11, true);
    mirrorPrecondition(cache.frames().empty());
    cache.append(7, 8, true);
    cache.append(8, 3, false);
    mirrorPrecondition(cache.frames().empty());
    cache.append(9, 1, true);
    mirrorPrecondition(cache.frames() == std::vector<int>{9});
    cache.reset();
    mirrorPrecondition(cache.frames().empty());
    printLine("Mirror stream checks PASS: Annex-B framing, complete GOP replay, byte/frame bounds, IDR recovery");
}

}  // namespace

void bindMedia(MirrorServer::Setup& setup) {
    // A display shown nowhere: the windowless session decodes for the metrics and lets pictures go.
    bindMedia(setup, std::make_shared<MirrorVideoLayer>(*setup.main));
}

void bindMedia(MirrorServer::Setup& setup, std::shared_ptr<MirrorVideoLayer> layer) {
    setup.decoder = std::make_shared<MirrorDisplayConsumer>(std::move(layer), *setup.main);
    if (!setup.micOnly) {
        setMirrorAudioStatusLineWriter([](std::string_view line) { mirrorWriteLine(line); });
        setup.audio = std::make_shared<MirrorPlayerConsumer>();
        setup.media = std::make_shared<MirrorBusMediaControls>(dbus::Connection::open(dbus::Bus::session),
                                                               MirrorServer::selfPID());
    }
}

int runMediaCheck(MediaCheck check) {
    switch (check) {
    case MediaCheck::metrics: mirrorMetricsSelfTest(); return 0;
    case MediaCheck::audio: audioSelfTest(); return 0;
    case MediaCheck::stream: streamSelfTest(); return 0;
    }
    return 0;
}

}  // namespace tandril::mirror
