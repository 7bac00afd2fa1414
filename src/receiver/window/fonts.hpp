#pragma once
// The window's fonts: "Helvetica Neue" where it is installed, otherwise the
// platform's default sans-serif at the same size. Window thread only.
#include <QFont>

namespace vantorel::receiver::window {

QFont helvetica_neue(int point_size, bool bold);

}  // namespace vantorel::receiver::window
