#pragma once
// The pairing code picture. Window thread only (QImage is not shared across threads here).
#include <QImage>

#include <string>

namespace vantorel::receiver::window {

inline constexpr int PAIRING_CODE_SIDE = 250;
inline constexpr int PAIRING_CODE_BORDER = 4;

// `uri` as a QR code at level M (never raised), with a quiet zone of four modules,
// on a white square of `side` × `side` pixels. Every module is the same whole number
// of pixels and the code is centred: uneven modules from scaling to an exact size
// make a camera misread the code from a distance.
QImage pairing_code_image(const std::string& uri, int side = PAIRING_CODE_SIDE);

}  // namespace vantorel::receiver::window
