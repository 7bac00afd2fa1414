#include "receiver/window/fonts.hpp"

#include <QApplication>
#include <QFontDatabase>

namespace vantorel::receiver::window {

QFont interface_font() {
    // The system's message font keeps its size (the user's text scaling); its family is
    // Segoe UI on every Windows since Vista; the others stand in where it is missing (under
    // Wine: Liberation Sans, with the metrics of Arial, before the wider DejaVu Sans).
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    for (const char* family : {"Segoe UI", "Tahoma", "Arial", "Liberation Sans", "DejaVu Sans"}) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            font.setFamily(QString::fromLatin1(family));
            break;
        }
    }
    return font;
}

void use_interface_font() { QApplication::setFont(interface_font()); }

}  // namespace vantorel::receiver::window
