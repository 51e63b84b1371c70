#include "app/settings/LocalPairingContent.h"

#include <memory>

#include <qrencode.h>

namespace tandril {

namespace {
QString text(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

LocalPairingFacts LocalPairingFacts::of(const LocalPairingController& controller) {
    LocalPairingFacts facts;
    facts.sameDeviceQuestion = *controller.sameDeviceQuestion;
    facts.candidateFingerprint = *controller.candidateFingerprint;
    facts.usbDeviceName = *controller.usbDeviceName;
    facts.usbReplacing = *controller.usbReplacing;
    facts.qrPayload = *controller.qrPayload;
    facts.macFingerprint = controller.macFingerprint();
    facts.error = *controller.error;
    facts.status = *controller.status;
    return facts;
}

LocalPairingContent LocalPairingContent::of(const LocalPairingFacts& facts) {
    using T = LocalPairingTexts;
    LocalPairingContent content;
    content.title = facts.usbDeviceName ? QStringLiteral("Pair Android over USB") : QStringLiteral("Pair Android");
    content.showsCancel = facts.qrPayload.has_value() || facts.candidateFingerprint.has_value();

    // The first fact that holds decides the case: the question wins over everything in flight.
    if (facts.sameDeviceQuestion) {
        content.contentCase = Case::question;
    } else if (facts.candidateFingerprint) {
        content.contentCase = Case::approval;
        content.heading = facts.usbDeviceName ? QStringLiteral("Approve %1?").arg(text(*facts.usbDeviceName))
                                              : QStringLiteral("Approve the Android that just scanned?");
        content.notes.push_back(QString::fromUtf8(T::waitingYou));
        if (facts.usbReplacing)
            content.notes.push_back(QString::fromUtf8(T::replaces) + text(*facts.usbReplacing) +
                                    QString::fromUtf8(T::onCable));
        content.fingerprint = text(LocalPairingController::shortFingerprint(*facts.candidateFingerprint));
    } else if (facts.usbDeviceName) {
        content.contentCase = Case::cableWait;
        content.notes.push_back(QString::fromUtf8(T::connecting) + text(*facts.usbDeviceName) +
                                QString::fromUtf8(T::overCable));
    } else if (facts.qrPayload) {
        content.contentCase = Case::invitation;
        content.payload = *facts.qrPayload;
        content.macFingerprint = text(LocalPairingController::shortFingerprint(facts.macFingerprint));
    } else {
        content.contentCase = Case::start;
    }

    if (facts.error)
        content.bottom = BottomLine{text(*facts.error), true};
    else if (facts.status)
        content.bottom = BottomLine{text(*facts.status), false};
    return content;
}

QImage localPairingQRImage(const std::string& message) {
    if (message.empty()) return {};
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(message.size()), reinterpret_cast<const unsigned char*>(message.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return {};
    const int width = code->width;
    QImage image(width, width, QImage::Format_Grayscale8);
    for (int y = 0; y < width; ++y) {
        auto* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) line[x] = (code->data[y * width + x] & 1) ? 0 : 255;
    }
    return image;
}

}  // namespace tandril
