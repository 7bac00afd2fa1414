#include "receiver/window/fonts.hpp"

#include <QFontDatabase>

namespace vantorel::receiver::window {

QFont helvetica_neue(int point_size, bool bold) {
    QFont font = interface_font();
    if (QFontDatabase::hasFamily(QStringLiteral("Helvetica Neue"))) font.setFamily(QStringLiteral("Helvetica Neue"));
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

}  // namespace vantorel::receiver::window
