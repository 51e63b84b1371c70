#pragma once
#include <QImage>

#include <string>
#include <vector>

// Reads the QR codes an image shows (a screenshot, a widget's grab) through libzbar: the decoded
// payloads, top to bottom as zbar finds them; empty when none can be read.
namespace tandril::test {

std::vector<std::string> readQrCodes(const QImage& image);

}  // namespace tandril::test
