#include "receiver/startup/window_instance.hpp"

#include <QApplication>
#include <QWidget>

namespace vantorel::receiver {

void raise_main_window() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("main_window")) continue;
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window->show();
        window->raise();
        window->activateWindow();
    }
}

}  // namespace vantorel::receiver
