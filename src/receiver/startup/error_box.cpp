#include "receiver/startup/error_box.hpp"

#include "localization/localization.hpp"
#include "receiver/startup/toolkit.hpp"

#include <QMessageBox>
#include <QWidget>

namespace vantorel::receiver {

void show_startup_error(Toolkit& toolkit) {
    toolkit.open();
    QWidget root;
    root.setObjectName("error_root");
    root.hide();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vantorel"),
                    QString::fromStdString(localization::desktop("startup_error")), QMessageBox::Ok, &root);
    box.setObjectName("startup_error_box");
    // Owned by a window that is never shown, it would otherwise open off to one side.
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace vantorel::receiver
