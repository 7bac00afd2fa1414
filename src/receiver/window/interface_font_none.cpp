#include "receiver/window/fonts.hpp"

#include <QFontDatabase>

namespace vantorel::receiver::window {

QFont interface_font() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The toolkit's own default is that font already, with each widget kind's own size.
void use_interface_font() {}

}  // namespace vantorel::receiver::window
