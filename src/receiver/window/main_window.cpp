#include "receiver/window/main_window.hpp"

#include "localization/localization.hpp"
#include "receiver/service/receiver.hpp"
#include "receiver/window/fonts.hpp"
#include "receiver/window/pairing_code.hpp"
#include "receiver/window/receive_button.hpp"
#include "receiver/window/window_platform.hpp"
#include "receiver/window/window_rules.hpp"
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
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace vantorel::receiver::window {
namespace {

using localization::desktop;
using localization::t;

QString qt(const std::string& text) { return QString::fromStdString(text); }

constexpr int BODY_MARGIN = 18;
constexpr int POLL_INTERVAL_MS = 100;

// A label whose lines break at `wrap` pixels and which is as wide as its longest
// line, the way a wrap length works; narrower only when the window leaves less room.
class WrappedLabel : public QLabel {
public:
    WrappedLabel(int wrap, QWidget* parent) : QLabel(parent), wrap_(wrap) {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
    }
    QSize sizeHint() const override {
        const QRect lines =
            fontMetrics().boundingRect(QRect(0, 0, wrap_, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, text());
        const QMargins margins = contentsMargins();
        const int width = lines.width() + margins.left() + margins.right() + 2 * margin();
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {0, heightForWidth(sizeHint().width())}; }
    // Never laid out wider than the wrap length, so the height asked for at any
    // width is the height of the lines as they are drawn.
    int heightForWidth(int width) const override { return QLabel::heightForWidth(std::min(width, natural_width())); }

private:
    int natural_width() const {
        const QRect lines =
            fontMetrics().boundingRect(QRect(0, 0, wrap_, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, text());
        const QMargins margins = contentsMargins();
        return lines.width() + margins.left() + margins.right() + 2 * margin();
    }
    int wrap_;
};

// A secondary window with the help text; Escape closes this one.
class HelpWindow : public QWidget {
public:
    explicit HelpWindow(QWidget* main) : QWidget(main, Qt::Window) {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName("help_window");
        setWindowTitle(qt(desktop("help_label")));
        resize(640, 620);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new QTextEdit(this);
        view->setObjectName("help_text");
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setLineWrapMode(QTextEdit::WidgetWidth);
        view->setWordWrapMode(QTextOption::WordWrap);
        view->document()->setDocumentMargin(18);
        view->setPlainText(qt(desktop("help")));
        view->setReadOnly(true);
        layout->addWidget(view);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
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

MainWindow::MainWindow(Receiver& receiver, const std::string& initial_host) : receiver_(receiver) {
    // 1. The window.
    setObjectName("main_window");
    setWindowTitle(qt(t("T1049")) + QStringLiteral(" \u00B7 ") + QString::fromUtf8(VERSION.data(), VERSION.size()));
    resize(560, 780);
    setMinimumSize(540, 600);

    // 2. The observable texts.
    host_ = qt(initial_host);
    status_ = qt(t("T1050"));
    receive_state_ = qt(t("T1051"));
    receive_help_ = qt(t("T1052"));
    choice_value_ = qt(t("T1053"));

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
    build_rows_1_to_4(body);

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

    // 8. close() is closeEvent(). The status feed's timer is made here and first run
    // by start_polling().
    poll_timer_ = new QTimer(this);
    poll_timer_->setSingleShot(true);
    connect(poll_timer_, &QTimer::timeout, this, [this] { guarded([this] { poll(); }); });
}

MainWindow::~MainWindow() = default;

void MainWindow::build_rows_1_to_4(QVBoxLayout* body) {
    QWidget* parent = body->parentWidget();
    const std::string computer = computer_word();

    auto* heading = new QLabel(qt(t("T0002")), parent);
    heading->setObjectName("heading");
    heading->setFont(helvetica_neue(22, true));
    body->addWidget(heading, 0, Qt::AlignLeft);

    body->addSpacing(8);
    auto* introduction = new WrappedLabel(500, parent);
    introduction->setObjectName("introduction");
    introduction->setText(qt(t("T1054", {{"computer", computer}})));
    body->addWidget(introduction, 0, Qt::AlignLeft);
    body->addSpacing(8);

    body->addSpacing(4);
    qr_label_ = new QLabel(parent);
    qr_label_->setObjectName("qr_label");
    body->addWidget(qr_label_, 0, Qt::AlignHCenter);
    body->addSpacing(4);

    body->addSpacing(4);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* caption = new QLabel(qt(t("T1055", {{"computer", computer}})), parent);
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
    connect(address_entry_, &QLineEdit::textChanged, this, [this](const QString& text) { host_ = text; });
    row->addWidget(address_entry_);
    row->addSpacing(8);
    auto* port = new QLabel(qt(t("T1056", {{"value", receiver_.port()}})), parent);
    port->setObjectName("port_label");
    row->addWidget(port);
    row->addStretch(1);
    body->addLayout(row);
}

void MainWindow::build_rows_6_to_13(QVBoxLayout* body) {
    QWidget* parent = body->parentWidget();

    receive_state_label_ = new QLabel(receive_state_.value(), parent);
    receive_state_label_->setObjectName("receive_state");
    receive_state_label_->setFont(helvetica_neue(12, true));
    state_observer_ = receive_state_.addNotifier([this] { receive_state_label_->setText(receive_state_.value()); });
    body->addWidget(receive_state_label_, 0, Qt::AlignLeft);

    body->addSpacing(4);
    receive_help_label_ = new WrappedLabel(430, parent);
    receive_help_label_->setObjectName("receive_help");
    receive_help_label_->setText(receive_help_.value());
    help_observer_ = receive_help_.addNotifier([this] { receive_help_label_->setText(receive_help_.value()); });
    body->addWidget(receive_help_label_, 0, Qt::AlignLeft);
    body->addSpacing(10);

    auto* suffix_caption = new QLabel(qt(t("T1066")), parent);
    suffix_caption->setObjectName("suffix_caption");
    body->addWidget(suffix_caption, 0, Qt::AlignLeft);

    body->addSpacing(4);
    choice_ = new QComboBox(parent);
    choice_->setObjectName("choice");
    choice_->setEditable(false);
    // "Enter" and "Tab" name keys and stay as they are in every language.
    choice_->addItems({choice_value_.value(), QStringLiteral("Enter"), QStringLiteral("Tab")});
    connect(choice_, &QComboBox::activated, this, [this](int index) { guarded([this, index] { change_suffix(index); }); });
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
    status_label_ = new WrappedLabel(430, parent);
    status_label_->setObjectName("status");
    status_label_->setText(status_.value());
    status_observer_ = status_.addNotifier([this] { status_label_->setText(status_.value()); });
    body->addWidget(status_label_, 0, Qt::AlignLeft);
    body->addSpacing(6);

    body->addSpacing(6);
    auto* note = new WrappedLabel(430, parent);
    note->setObjectName("note");
    note->setText(qt(t("T1069")));
    body->addWidget(note, 0, Qt::AlignLeft);
    body->addSpacing(6);

    body->addSpacing(4);
    auto* help = new QPushButton(qt(desktop("help_label")), parent);
    help->setObjectName("help_button");
    connect(help, &QPushButton::clicked, this, [this] { guarded([this] { show_help(); }); });
    body->addWidget(help, 0, Qt::AlignLeft);
    body->addSpacing(4);
}

void MainWindow::start_polling() { guarded([this] { poll(); }); }

void MainWindow::refresh_qr() {
    const auto outcome = refresh_pairing(host_.value().toStdString(), receiver_.port(), receiver_.fingerprint(),
                                         receiver_.token(), status_.value().toStdString());
    if (outcome.uri) {
        // Drawn at the screen's pixel density, so the modules stay sharp on high-DPI.
        const qreal ratio = qr_label_->devicePixelRatioF();
        QImage image = pairing_code_image(*outcome.uri, qRound(PAIRING_CODE_SIDE * ratio));
        image.setDevicePixelRatio(ratio);
        qr_label_->setPixmap(QPixmap::fromImage(image));
    } else {
        qr_label_->clear();
    }
    status_ = qt(outcome.status);
}

void MainWindow::change_suffix(int index) {
    receiver_.set_suffix(suffix_for_choice(index));
    choice_value_ = choice_->itemText(index);
}

void MainWindow::show_help() { (new HelpWindow(this))->show(); }

void MainWindow::poll() {
    while (auto text = receiver_.ui_events().try_pop()) status_ = qt(*text);
    poll_timer_->start(POLL_INTERVAL_MS);
}

void MainWindow::toggle_receive() {
    const bool was_armed = receiver_.armed();
    const bool accepted = was_armed ? (receiver_.set_armed(false), true) : receiver_.set_armed(true, true);
    const auto texts = toggle_texts(was_armed, accepted, accepted ? std::string() : arming_refused_text());
    if (texts.receive_state) receive_state_ = qt(*texts.receive_state);
    if (texts.receive_help) receive_help_ = qt(*texts.receive_help);
    status_ = qt(texts.status);
    if (texts.redraw) receive_button_->redraw();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (closed_) return;
    closed_ = true;
    poll_timer_->stop();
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
        poll_timer_->stop();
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
