#pragma once
// A secondary window with the help text, kept with the main window and above it by
// the window manager (transient for it) but not modal. Escape closes this one.
// Window thread only.
#include <QWidget>

class QKeyEvent;

namespace vantorel::receiver::window {

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    // Its title and text are looked up now; its commands name `port`, the one the
    // receiver listens on.
    HelpWindow(QWidget* main, int port);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vantorel::receiver::window
