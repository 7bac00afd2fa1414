#include "receiver/startup/error_box.hpp"

#include "receiver/startup/toolkit.hpp"
#include "version/version.hpp"

#include <QMessageBox>
#include <QWidget>

namespace vantorel::receiver {

void show_startup_error(Toolkit& toolkit, const std::string& heading, const std::string& cause) {
    toolkit.open();
    QWidget root;
    root.setObjectName("error_root");
    root.hide();
    const QString title = QString::fromUtf8(DISPLAY_NAME.data(), static_cast<qsizetype>(DISPLAY_NAME.size()));
    QMessageBox box(QMessageBox::Critical, title, QString::fromStdString(heading.empty() ? cause : heading),
                    QMessageBox::Ok, &root);
    if (!heading.empty()) box.setInformativeText(QString::fromStdString(cause));
    box.setObjectName("startup_error_box");
    // Owned by a window that is never shown, it would otherwise open off to one side.
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace vantorel::receiver
