#pragma once
// The receiver's main window: pairing code, address entry, receive button, suffix
// chooser, status line, note and help windows.
//
// Window thread only: every handler runs from the event loop of the thread that
// built the window. Connection threads reach it only through the receiver's notice
// queue, which poll() drains; the queue wakes it by posting poll() to this thread.
#include "receiver/window/run_gui.hpp"
#include "receiver/window/window_platform.hpp"

#include <QProperty>
#include <QPropertyNotifier>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <string>

class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QScrollArea;
class QVBoxLayout;

namespace vantorel::receiver {
class Receiver;
}

namespace vantorel::receiver::window {

class FocusRing;
class ReceiveButton;
class StatusLine;
class WheelRouter;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Construction steps 1 to 8; the status feed starts with start_polling(). The
    // keyboard focus starts on the receive button.
    // `receiver` must have been started and outlive the window. `computer` is the
    // platform word of T1054 and T1055; another platform's word shows what its
    // users read.
    MainWindow(Receiver& receiver, const std::string& initial_host, const std::string& computer = computer_word());
    ~MainWindow() override;

    // Reports what the last run left half typed, then polls now and whenever the
    // notice queue wakes the window.
    void start_polling();

    // The observable texts the labels show.
    QString status() const { return status_.value(); }
    // Why the last text was not typed or the last connection ended; empty when nothing
    // has failed since the last news.
    QString status_reason() const { return reason_.value(); }
    QString host() const { return host_.value(); }
    QString receive_state() const { return receive_state_.value(); }
    QString receive_help() const { return receive_help_.value(); }
    // How texts are typed now (on a desktop with more than one way); empty otherwise.
    QString typing_route() const { return route_.value(); }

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
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The code of uri_ in its place, or the reason there is none.
    void draw_code();
    // The minimum size within the screen's available area.
    void fit_to_screen();
    void build_rows_1_to_4(QVBoxLayout* body, const std::string& computer);
    void build_rows_6_to_13(QVBoxLayout* body);
    // Runs a handler; a failure that escapes it ends the window instead of unwinding
    // through the toolkit's event loop.
    void guarded(const std::function<void()>& handler);
    // No wake-up of the notice queue reaches the window from now on.
    void stop_feed();

    Receiver& receiver_;
    QProperty<QString> host_;
    QProperty<QString> status_;
    QProperty<QString> reason_;
    QProperty<QString> receive_state_;
    QProperty<QString> receive_help_;
    QProperty<QString> choice_value_;
    QProperty<QString> route_;
    QPropertyNotifier host_observer_;
    QPropertyNotifier status_observer_;
    QPropertyNotifier reason_observer_;
    QPropertyNotifier state_observer_;
    QPropertyNotifier help_observer_;
    QPropertyNotifier route_observer_;

    QScrollArea* viewport_ = nullptr;
    QLabel* qr_label_ = nullptr;
    QLineEdit* address_entry_ = nullptr;
    StatusLine* status_label_ = nullptr;
    StatusLine* reason_label_ = nullptr;
    QPushButton* help_button_ = nullptr;
    FocusRing* focus_ring_ = nullptr;
    std::optional<std::string> uri_;
    int code_side_ = 250;
    QString address_caption_;
    QString port_text_;
    bool screen_watched_ = false;
    QMetaObject::Connection screen_area_;
    QLabel* receive_state_label_ = nullptr;
    QLabel* receive_help_label_ = nullptr;
    QLabel* route_label_ = nullptr;
    QComboBox* choice_ = nullptr;
    QString shown_choice_;  // what a screen reader last heard the chooser hold
    ReceiveButton* receive_button_ = nullptr;
    bool feeding_ = false;  // the notice queue wakes this window
    WheelRouter* wheel_router_ = nullptr;
    std::function<void(std::exception_ptr)> failure_handler_;
    bool closed_ = false;
};

}  // namespace vantorel::receiver::window
