#pragma once
// The receiver's main window: pairing code, address entry, receive button, suffix
// chooser, status line, note and help windows.
//
// Window thread only: every handler runs from the event loop of the thread that
// built the window. Connection threads reach it only through the receiver's notice
// queue, which poll() drains.
#include "receiver/window/run_gui.hpp"

#include <QProperty>
#include <QPropertyNotifier>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <string>

class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace vantorel::receiver {
class Receiver;
}

namespace vantorel::receiver::window {

class ReceiveButton;
class WheelRouter;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Construction steps 1 to 8; the status feed starts with start_polling().
    // `receiver` must have been started and outlive the window.
    MainWindow(Receiver& receiver, const std::string& initial_host);
    ~MainWindow() override;

    // First poll now, then every 100 ms.
    void start_polling();

    // The observable texts the labels show.
    QString status() const { return status_.value(); }
    QString host() const { return host_.value(); }
    QString receive_state() const { return receive_state_.value(); }
    QString receive_help() const { return receive_help_.value(); }

    void refresh_qr();
    void change_suffix(int index);
    void show_help();
    void poll();
    void toggle_receive();

    // Receives a failure that escaped a handler; the window then destroys itself.
    // Without one (while the window is built) the failure travels to the caller.
    void set_failure_handler(std::function<void(std::exception_ptr)> handler);

    QScrollArea* viewport() const { return viewport_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_rows_1_to_4(QVBoxLayout* body);
    void build_rows_6_to_13(QVBoxLayout* body);
    // Runs a handler; a failure that escapes it ends the window instead of unwinding
    // through the toolkit's event loop.
    void guarded(const std::function<void()>& handler);

    Receiver& receiver_;
    QProperty<QString> host_;
    QProperty<QString> status_;
    QProperty<QString> receive_state_;
    QProperty<QString> receive_help_;
    QProperty<QString> choice_value_;
    QPropertyNotifier host_observer_;
    QPropertyNotifier status_observer_;
    QPropertyNotifier state_observer_;
    QPropertyNotifier help_observer_;

    QScrollArea* viewport_ = nullptr;
    QLabel* qr_label_ = nullptr;
    QLineEdit* address_entry_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* receive_state_label_ = nullptr;
    QLabel* receive_help_label_ = nullptr;
    QComboBox* choice_ = nullptr;
    ReceiveButton* receive_button_ = nullptr;
    QTimer* poll_timer_ = nullptr;
    WheelRouter* wheel_router_ = nullptr;
    std::function<void(std::exception_ptr)> failure_handler_;
    bool closed_ = false;
};

}  // namespace vantorel::receiver::window
