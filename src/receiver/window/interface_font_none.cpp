#include "receiver/window/fonts.hpp"

#include <QFontDatabase>

namespace vantorel::receiver::window {

QFont interface_font() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace vantorel::receiver::window
