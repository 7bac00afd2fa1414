#pragma once
// The window's fonts: the interface font, and "Helvetica Neue" where it is installed,
// otherwise the interface font at the same size. Window thread only.
#include <QFont>

namespace vantorel::receiver::window {

// The platform's interface font: on Windows the first installed of Segoe UI and the
// sans-serif faces after it (the toolkit's own choice there falls back to a serif face
// where the system names a font that is missing, as under Wine); elsewhere the
// toolkit's general font.
QFont interface_font();

// Makes the interface font the application's default where the toolkit's is not it
// (Windows). Call once the application exists.
void use_interface_font();

QFont helvetica_neue(int point_size, bool bold);

}  // namespace vantorel::receiver::window
