/*
 * Encodes the text as a QR symbol, draws it at one pixel per module on a white grayscale canvas,
 * then enlarges the finished picture.
 */
#include "receiver/window/pairing_code.hpp"

#include <qrcodegen.hpp>

namespace vantorel::receiver::window {

QImage pairing_code_image(const std::string& uri, int side) {
    using qrcodegen::QrCode;
    const auto segments = qrcodegen::QrSegment::makeSegments(uri.c_str());
    // A text that exceeds the largest version makes the encoder throw, and the exception reaches
    // the caller.
    const QrCode code = QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
                                               qrcodegen::QrCode::MAX_VERSION, -1, false);
    const int modules = code.getSize() + 2 * PAIRING_CODE_BORDER;
    QImage image(modules, modules, QImage::Format_Grayscale8);
    // A new QImage holds uninitialised pixels; this whitens the border and every light module,
    // since the loop writes dark ones only.
    image.fill(255);
    for (int y = 0; y < code.getSize(); ++y) {
        uchar* row = image.scanLine(y + PAIRING_CODE_BORDER);
        for (int x = 0; x < code.getSize(); ++x) {
            if (code.getModule(x, y)) row[x + PAIRING_CODE_BORDER] = 0;
        }
    }
    return image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

}  // namespace vantorel::receiver::window
