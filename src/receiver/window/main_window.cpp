#include "receiver/window/main_window.hpp"

#include "receiver/service/notice_words.hpp"

#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/service/receiver.hpp"
#include "receiver/window/accessibility.hpp"
#include "receiver/window/focus_ring.hpp"
#include "receiver/window/fonts.hpp"
#include "receiver/window/help_window.hpp"
#include "receiver/window/pairing_code.hpp"
#include "receiver/window/receive_button.hpp"
#include "receiver/window/window_platform.hpp"
#include "receiver/window/window_rules.hpp"
#include "receiver/window/wrapped_label.hpp"
#include "version/version.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>

namespace vantorel::receiver::window {
namespace {

using localization::desktop;
using localization::t;
namespace messages = localization::messages;

QString qt(const std::string& text) { return QString::fromStdString(text); }

constexpr int BODY_MARGIN = 18;

// A push button that Return presses as Space does, as in a dialog.
class HelpButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
            event->accept();
            animateClick();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

}  // namespace

// Every wheel event of the application, wherever it lands, scrolls the main viewport.
class WheelRouter : public QObject {
public:
    WheelRouter(QScrollArea* viewport, QObject* parent) : QObject(parent), viewport_(viewport) {
        qApp->installEventFilter(this);
    }
    ~WheelRouter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const int units = wheel_units(wheel_delta(wheel->angleDelta().y()), wheel_rule());
        QScrollBar* bar = viewport_->verticalScrollBar();
        bar->setValue(bar->value() + units * bar->singleStep());
        return true;
    }

private:
    QScrollArea* viewport_;
};

MainWindow::MainWindow(Receiver& receiver, const std::string& initial_host, const std::string& computer)
    : receiver_(receiver) {
    // 1. The window.
    install_accessibility();
    setObjectName("main_window");
    setWindowTitle(qt(t(messages::WINDOW_TITLE)) + QStringLiteral(" \u00B7 ") +
                   QString::fromUtf8(VERSION.data(), VERSION.size()));
    resize(560, 780);
    fit_to_screen();

    // 2. The observable texts.
    host_ = qt(initial_host);
    status_ = qt(t(messages::WAITING_FOR_PHONE));
    receive_state_ = qt(t(messages::RECEIVING_OFF_STATE));
    receive_help_ = qt(t(messages::RECEIVING_OFF_HELP));
    choice_value_ = qt(t(messages::NO_SUFFIX_CHOICE));
    route_ = qt(receiver_.typing_route());

    // 3. The scrolling viewport: the content column takes the viewport's width and
    // its own height; only vertical scrolling.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    viewport_ = new QScrollArea(this);
    viewport_->setObjectName("viewport");
    viewport_->setFrameShape(QFrame::NoFrame);
    viewport_->setFocusPolicy(Qt::NoFocus);
    viewport_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport_->setWidgetResizable(true);
    outer->addWidget(viewport_);
    auto* body_widget = new QWidget;
    body_widget->setObjectName("body");
    auto* body = new QVBoxLayout(body_widget);
    body->setContentsMargins(BODY_MARGIN, BODY_MARGIN, BODY_MARGIN, BODY_MARGIN);
    body->setSpacing(0);
    viewport_->setWidget(body_widget);
    wheel_router_ = new WheelRouter(viewport_, this);

    // 4. Rows 1 to 4.
    build_rows_1_to_4(body, computer);

    // 5. The pairing code follows the address from now on.
    host_observer_ = host_.addNotifier([this] { guarded([this] { refresh_qr(); }); });
    refresh_qr();

    // 6. Row 5, the receive button.
    body->addSpacing(12);
    receive_button_ = new ReceiveButton([this] { return receiver_.armed(); }, body_widget);
    receive_button_->setObjectName("receive_button");
    body->addWidget(receive_button_);
    body->addSpacing(6);
    connect(receive_button_, &ReceiveButton::toggle_requested, this, [this] { guarded([this] { toggle_receive(); }); });

    // 7. Rows 6 to 13.
    build_rows_6_to_13(body);
    body->addStretch(1);

    focus_ring_ = new FocusRing(body_widget);
    for (QWidget* control : std::initializer_list<QWidget*>{address_entry_, choice_, help_button_}) {
        focus_ring_->watch(control);
    }

    // The keyboard starts on the receive button: a key typed by chance then changes
    // nothing (it would spoil the address in the entry), and Return or space does
    // what the window is for.
    receive_button_->setFocus(Qt::OtherFocusReason);

    // 8. close() is closeEvent(). The status feed starts with start_polling().
}

MainWindow::~MainWindow() { stop_feed(); }

void MainWindow::stop_feed() {
    if (feeding_) receiver_.ui_events().set_waker({});
    feeding_ = false;
}

void MainWindow::build_rows_1_to_4(QVBoxLayout* body, const std::string& computer) {
    QWidget* parent = body->parentWidget();

    // Marked before it has a text: the text's first screen-reader event already
    // settles what the label is.
    auto* heading = new QLabel(parent);
    heading->setProperty(HEADING, true);
    heading->setText(qt(t(messages::SCAN_HEADING)));
    heading->setObjectName("heading");
    heading->setFont(helvetica_neue(22, true));
    body->addWidget(heading, 0, Qt::AlignLeft);

    body->addSpacing(8);
    auto* introduction = new WrappedLabel(500, parent);
    introduction->setObjectName("introduction");
    introduction->setText(qt(t(messages::PAIRING_INTRODUCTION, {{"computer", computer}})));
    body->addWidget(introduction, 0, Qt::AlignLeft);
    body->addSpacing(8);

    body->addSpacing(4);
    qr_label_ = new QLabel(parent);
    qr_label_->setObjectName("qr_label");
    // The code's place stays while there is no code, so nothing under it moves as an
    // address is typed; it then says why there is none.
    qr_label_->setFixedSize(code_side_, code_side_);
    qr_label_->setAlignment(Qt::AlignCenter);
    qr_label_->setWordWrap(true);
    qr_label_->setAccessibleName(qt(t(messages::PAIRING_CODE_NAME)));
    body->addWidget(qr_label_, 0, Qt::AlignHCenter);
    body->addSpacing(4);

    body->addSpacing(4);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    address_caption_ = qt(t(messages::ADDRESS_CAPTION, {{"computer", computer}}));
    auto* caption = new QLabel(address_caption_, parent);
    caption->setObjectName("address_caption");
    row->addWidget(caption);
    row->addSpacing(8);
    address_entry_ = new QLineEdit(host_.value(), parent);
    address_entry_->setObjectName("address_entry");
    // The entry's own hint holds 17 "x"; the row asks for 25 characters, measured as
    // digits, which is what an address is made of.
    const QFontMetrics metrics = address_entry_->fontMetrics();
    address_entry_->setFixedWidth(address_entry_->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x')) +
                                  25 * metrics.horizontalAdvance(QLatin1Char('0')));
    // The entry itself is the context of its handlers, here and below: a screen
    // reader would take another receiver for a control the entry controls.
    connect(address_entry_, &QLineEdit::textChanged, address_entry_, [this](const QString& text) { host_ = text; });
    caption->setBuddy(address_entry_);
    row->addWidget(address_entry_);
    row->addSpacing(8);
    port_text_ = qt(t(messages::PORT_CAPTION, {{"value", receiver_.port()}}));
    address_entry_->setAccessibleDescription(port_text_);
    auto* port = new QLabel(port_text_, parent);
    port->setObjectName("port_label");
    row->addWidget(port);
    row->addStretch(1);
    body->addLayout(row);
}

void MainWindow::build_rows_6_to_13(QVBoxLayout* body) {
    QWidget* parent = body->parentWidget();

    // The title of the rows under the button, as the heading is of the whole column.
    receive_state_label_ = new QLabel(parent);
    receive_state_label_->setProperty(HEADING, true);
    receive_state_label_->setText(receive_state_.value());
    receive_state_label_->setObjectName("receive_state");
    receive_state_label_->setFont(helvetica_neue(12, true));
    state_observer_ = receive_state_.addNotifier([this] { receive_state_label_->setText(receive_state_.value()); });
    body->addWidget(receive_state_label_, 0, Qt::AlignLeft);

    body->addSpacing(4);
    receive_help_label_ = new WrappedLabel(430, parent);
    receive_help_label_->setObjectName("receive_help");
    receive_help_label_->setText(receive_help_.value());
    // Room for the longer of the two help texts, so that switching receiving on or off
    // moves no row below, whatever lines the font makes of each.
    int help_height = 0;
    for (const auto id : {messages::RECEIVING_OFF_HELP, messages::RECEIVING_ON_HELP}) {
        help_height = std::max(help_height, receive_help_label_->fontMetrics()
                                                .boundingRect(QRect(0, 0, 430, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, qt(t(id)))
                                                .height());
    }
    receive_help_label_->setMinimumHeight(help_height);
    receive_button_->setAccessibleDescription(receive_help_.value());
    help_observer_ = receive_help_.addNotifier([this] {
        receive_help_label_->setText(receive_help_.value());
        receive_button_->setAccessibleDescription(receive_help_.value());
    });
    body->addWidget(receive_help_label_, 0, Qt::AlignLeft);
    body->addSpacing(10);

    auto* suffix_caption = new QLabel(qt(t(messages::SUFFIX_CAPTION)), parent);
    suffix_caption->setObjectName("suffix_caption");
    body->addWidget(suffix_caption, 0, Qt::AlignLeft);

    body->addSpacing(4);
    choice_ = new QComboBox(parent);
    choice_->setObjectName("choice");
    choice_->setEditable(false);
    // "Enter" and "Tab" name keys and stay as they are in every language.
    choice_->addItems({choice_value_.value(), QStringLiteral("Enter"), QStringLiteral("Tab")});
    connect(choice_, &QComboBox::activated, choice_, [this](int index) { guarded([this, index] { change_suffix(index); }); });
    // The caption names the chooser, by relation and by name; a screen reader hears
    // each new choice as its value.
    suffix_caption->setBuddy(choice_);
    choice_->setAccessibleName(suffix_caption->text());
    connect(choice_, &QComboBox::currentIndexChanged, choice_, [this] {
        announce_choice(choice_, shown_choice_);
        shown_choice_ = choice_->currentText();
    });
    shown_choice_ = choice_->currentText();
    body->addWidget(choice_);
    body->addSpacing(8);

    body->addSpacing(6);
    auto* separator = new QFrame(parent);
    separator->setObjectName("separator");
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    body->addWidget(separator);
    body->addSpacing(6);

    body->addSpacing(6);
    status_label_ = new StatusLine(430, parent);
    status_label_->setObjectName("status");
    status_label_->setText(status_.value());
    status_observer_ = status_.addNotifier([this] { status_label_->show_status(status_.value()); });
    body->addWidget(status_label_, 0, Qt::AlignLeft);

    // Under it, why the last text was not typed or the last connection ended, until
    // the next news; nothing, and no room, while there is none.
    reason_label_ = new StatusLine(430, parent);
    reason_label_->setObjectName("status_reason");
    reason_label_->setContentsMargins(0, 4, 0, 0);
    // In the receive button's red where that reads at least 4.5:1 on the background.
    constexpr unsigned red = 0xB42318;
    if (contrast_ratio(red, reason_label_->palette().color(QPalette::Window).rgb() & 0xFFFFFF) >= 4.5) {
        QPalette palette = reason_label_->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgb(red));
        reason_label_->setPalette(palette);
    }
    reason_label_->hide();
    reason_observer_ = reason_.addNotifier([this] {
        reason_label_->setVisible(!reason_.value().isEmpty());
        if (!reason_.value().isEmpty()) reason_label_->show_status(reason_.value());
    });
    body->addWidget(reason_label_, 0, Qt::AlignLeft);
    body->addSpacing(6);

    body->addSpacing(6);
    auto* note = new WrappedLabel(430, parent);
    note->setObjectName("note");
    note->setText(qt(t(messages::PRIVACY_NOTE)));
    body->addWidget(note, 0, Qt::AlignLeft);

    // The typing route, where the desktop offers more than one; no room while there is none.
    route_label_ = new WrappedLabel(430, parent);
    route_label_->setObjectName("typing_route");
    route_label_->setContentsMargins(0, 6, 0, 0);
    route_label_->setText(route_.value());
    route_label_->setVisible(!route_.value().isEmpty());
    route_observer_ = route_.addNotifier([this] {
        route_label_->setText(route_.value());
        route_label_->setVisible(!route_.value().isEmpty());
    });
    body->addWidget(route_label_, 0, Qt::AlignLeft);
    body->addSpacing(6);

    body->addSpacing(4);
    help_button_ = new HelpButton(qt(desktop("help_label")), parent);
    help_button_->setObjectName("help_button");
    connect(help_button_, &QPushButton::clicked, help_button_, [this] { guarded([this] { show_help(); }); });
    body->addWidget(help_button_, 0, Qt::AlignLeft);
    body->addSpacing(4);
}

void MainWindow::start_polling() {
    guarded([this] {
        // What the last run left half typed comes first, so the status line tells it.
        receiver_.report_interrupted();
        // From now on a notice wakes the window, which then takes every notice
        // waiting: nothing runs while none comes.
        feeding_ = true;
        receiver_.ui_events().set_waker([this] {
            QMetaObject::invokeMethod(this, [this] { guarded([this] { poll(); }); }, Qt::QueuedConnection);
        });
        poll();
    });
}

void MainWindow::refresh_qr() {
    const auto outcome = refresh_pairing(host_.value().toStdString(), receiver_.port(), receiver_.fingerprint(),
                                         receiver_.token(), status_.value().toStdString());
    uri_ = outcome.uri;
    draw_code();
    status_ = qt(outcome.status);
}

void MainWindow::draw_code() {
    if (uri_) {
        // Drawn at the screen's pixel density, so the modules stay sharp on high-DPI.
        const qreal ratio = qr_label_->devicePixelRatioF();
        QImage image = pairing_code_image(*uri_, qRound(code_side_ * ratio));
        image.setDevicePixelRatio(ratio);
        qr_label_->setMargin(0);
        qr_label_->setPixmap(QPixmap::fromImage(image));
        qr_label_->setAccessibleDescription(address_caption_ + QLatin1Char(' ') + host_.value().trimmed() +
                                            QLatin1Char(' ') + port_text_);
    } else {
        const QString refused = qt(t(messages::ADDRESS_UNUSABLE));
        qr_label_->setMargin(16);
        qr_label_->setText(refused);
        qr_label_->setAccessibleDescription(refused);
    }
}

void MainWindow::fit_to_screen() {
    const QSize available = screen()->availableGeometry().size();
    const Extent minimum = minimum_window_size({available.width(), available.height()});
    setMinimumSize(minimum.width, minimum.height);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int side = pairing_code_side(width(), height());
    if (qr_label_ == nullptr || side == code_side_) return;
    code_side_ = side;
    qr_label_->setFixedSize(side, side);
    draw_code();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (screen_watched_ || windowHandle() == nullptr) return;
    screen_watched_ = true;
    // Another screen, or a panel that takes more room, changes what fits.
    const auto watch = [this](QScreen* now) {
        disconnect(screen_area_);
        if (now != nullptr) {
            screen_area_ = connect(now, &QScreen::availableGeometryChanged, this, [this] { fit_to_screen(); });
        }
        fit_to_screen();
    };
    connect(windowHandle(), &QWindow::screenChanged, this, watch);
    watch(screen());
}

void MainWindow::change_suffix(int index) {
    receiver_.set_suffix(suffix_for_choice(index));
    choice_value_ = choice_->itemText(index);
}

void MainWindow::show_help() { (new HelpWindow(this, receiver_.port()))->show(); }

void MainWindow::poll() {
    if (closed_) return;
    while (auto notice = receiver_.ui_events().try_pop_notice()) {
        const QString text = qt(words(*notice));
        switch (notice->kind) {
            case NoticeKind::status: status_ = text; break;
            case NoticeKind::news:
                status_ = text;
                reason_ = QString();
                break;
            case NoticeKind::reason: reason_ = text; break;
        }
    }
}

void MainWindow::toggle_receive() {
    const bool was_armed = receiver_.armed();
    const bool accepted = was_armed ? (receiver_.set_armed(false), true) : receiver_.set_armed(true, true);
    const auto texts = toggle_texts(was_armed, accepted, accepted ? std::string() : arming_refused_text());
    if (texts.receive_state) receive_state_ = qt(*texts.receive_state);
    if (texts.receive_help) receive_help_ = qt(*texts.receive_help);
    status_ = qt(texts.status);
    if (texts.redraw) receive_button_->redraw();
    // Arming asked the desktop again; the route it offers may have changed.
    route_ = qt(receiver_.typing_route());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (closed_) return;
    closed_ = true;
    stop_feed();
    guarded([this] {
        receiver_.set_armed(false);
        receiver_.close();
    });
    // The help windows are children: they go with it.
    deleteLater();
}

void MainWindow::set_failure_handler(std::function<void(std::exception_ptr)> handler) {
    failure_handler_ = std::move(handler);
}

void MainWindow::guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        if (!failure_handler_) throw;  // still being built: the constructor's caller gets it
        failure_handler_(std::current_exception());
        closed_ = true;
        stop_feed();
        deleteLater();
    }
}

void run_gui(Receiver& receiver, const std::string& initial_host) {
    // The loop below ends when the window is destroyed, not when windows close.
    const bool quit_on_last = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    struct Restore {
        bool quit_on_last;
        ~Restore() { QGuiApplication::setQuitOnLastWindowClosed(quit_on_last); }
    } restore{quit_on_last};

    std::exception_ptr escaped;
    QPointer<MainWindow> window = new MainWindow(receiver, initial_host);
    window->set_failure_handler([&escaped](std::exception_ptr failure) {
        if (!escaped) escaped = failure;
    });
    QEventLoop loop;
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    window->start_polling();
    if (window) loop.exec();
    // The loop also ends when the application is told to quit (an interrupt).
    delete window.data();
    if (escaped) std::rethrow_exception(escaped);
}

}  // namespace vantorel::receiver::window
