#pragma once
// The pairing code picture. Window thread only (QImage is not shared across threads here).
#include <QImage>

#include <string>

namespace vantorel::receiver::window {

inline constexpr int PAIRING_CODE_SIDE = 250;
inline constexpr int PAIRING_CODE_BORDER = 4;

// `uri` as a QR code at level M (never raised), with a quiet zone of four modules,
// one pixel per module, scaled to `side` × `side` pixels nearest-neighbour: smooth
// scaling blurs the module edges until scanners fail.
QImage pairing_code_image(const std::string& uri, int side = PAIRING_CODE_SIDE);

}  // namespace vantorel::receiver::window
