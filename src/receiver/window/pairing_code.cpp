/*
 * Encodes a text as a QR code and paints its dark modules as black blocks of whole pixels on a
 * white greyscale image.
 */
#include "receiver/window/pairing_code.hpp"

#include "receiver/window/window_rules.hpp"

#include <qrcodegen.hpp>

namespace vantorel::receiver::window {

QImage pairing_code_image(const std::string& uri, int side) {
    using qrcodegen::QrCode;
    const auto segments = qrcodegen::QrSegment::makeSegments(uri.c_str());
    // A text too long for the largest version makes the encoder throw, and the exception reaches
    // the caller.
    const QrCode code = QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
                                               qrcodegen::QrCode::MAX_VERSION, -1, false);
    const CodeLayout layout = pairing_code_layout(code.getSize() + 2 * PAIRING_CODE_BORDER, side);
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    // Skips the quiet zone, which stays white from the fill: with offset 14 and 6-pixel modules,
    // drawing starts at 14 + 4 * 6 = 38.
    const int origin = layout.offset + PAIRING_CODE_BORDER * layout.module;
    for (int y = 0; y < code.getSize(); ++y) {
        for (int line = 0; line < layout.module; ++line) {
            const int row_index = origin + y * layout.module + line;
            // Rows and columns outside the image are skipped, so an oversized code is cropped
            // instead of written past the buffer.
            if (row_index < 0 || row_index >= side) continue;
            uchar* row = image.scanLine(row_index);
            for (int x = 0; x < code.getSize(); ++x) {
                if (!code.getModule(x, y)) continue;
                for (int column = origin + x * layout.module; column < origin + (x + 1) * layout.module; ++column) {
                    if (column >= 0 && column < side) row[column] = 0;
                }
            }
        }
    }
    return image;
}

}  // namespace vantorel::receiver::window
