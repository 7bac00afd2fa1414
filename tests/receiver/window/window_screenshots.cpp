// Takes pictures of the main window on a real X display, in the language that
// LANGUAGE names: not receiving, hovered, focused, receiving, without a code, at the
// smallest size, with the keyboard focus on the chooser and on the Help button, after
// a text failed to type, and after a scan while receiving is off and a refused phone.
// Run it through scripts/screenshots-window.sh.
//   window_screenshots <folder> <name prefix>
// Scrolled: three wheel notches at the smallest size.
// The key poster is a stand-in that is always trusted and types nothing.
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/service/receiver.hpp"
#include "receiver/window/main_window.hpp"
#include "receiver/window/receive_button.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;

class Stand_in : public vantorel::receiver::Injector {
public:
    bool trusted(bool) override { return true; }
    void post(const std::u32string&, vantorel::receiver::Suffix) override {}
};

// Sends real input through XTest, so the window system and the toolkit handle it as a user's. The
// coordinates are those of the screen; -1 means the screen the pointer is on.
void move_pointer(QPoint to, bool click = false) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("no display");
    XTestFakeMotionEvent(display, -1, to.x(), to.y(), CurrentTime);
    if (click) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    // Returns once the server has handled the queued requests, so the caller can go on to wait for
    // the window's reaction.
    XSync(display, False);
    XCloseDisplay(display);
}

// X reports the wheel as buttons, 5 being down, and a press with its release is one notch. It goes
// to whatever lies under the pointer, so move the pointer first.
void wheel_down() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("no display");
    XTestFakeButtonEvent(display, 5, True, CurrentTime);
    XTestFakeButtonEvent(display, 5, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// qWait runs the event loop while it waits; a plain sleep would keep the window from handling
// input and repainting.
void settle() { QTest::qWait(400); }

void shoot(QWidget& window, const fs::path& file) {
    settle();
    // The picture is cut from the screen itself (window id 0), with the window manager's frame
    // included.
    const QRect frame = window.frameGeometry();
    const QPixmap picture =
        window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (!picture.save(QString::fromStdString(file.string()), "PNG")) throw std::runtime_error("cannot save");
    std::cout << file.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: window_screenshots <folder> <name prefix>\n";
        return 2;
    }
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    XInitThreads();
    const fs::path folder = argv[1];
    const std::string prefix = argv[2];
    fs::create_directories(folder);
    vantorel::localization::initialize(VANTOREL_DATA_DIR);

    const vantorel::test::TempDir home;
    vantorel::test::copy_test_identity(home.path());
    int status = 0;
    {
        vantorel::receiver::Receiver receiver(home.path(), std::make_shared<Stand_in>(), 0);
        receiver.start();
        QApplication app(argc, argv);
        auto* window = new vantorel::receiver::window::MainWindow(receiver, "192.168.1.20");
        window->show();
        window->start_polling();
        if (!QTest::qWaitForWindowExposed(window)) return 1;
        auto* button = window->findChild<vantorel::receiver::window::ReceiveButton*>("receive_button");
        const QPoint away = window->frameGeometry().bottomRight() + QPoint(40, 40);
        const QPoint on_button = button->mapToGlobal(button->rect().center());
        try {
            move_pointer(away);
            shoot(*window, folder / (prefix + "-1-not-receiving.png"));
            move_pointer(on_button);
            shoot(*window, folder / (prefix + "-2-hovered.png"));
            move_pointer(away);
            button->setFocus(Qt::TabFocusReason);
            shoot(*window, folder / (prefix + "-3-focused.png"));
            move_pointer(on_button, true);
            settle();
            move_pointer(away);
            shoot(*window, folder / (prefix + "-4-receiving-focused.png"));
            move_pointer(on_button);
            shoot(*window, folder / (prefix + "-5-receiving-hovered.png"));
            move_pointer(away);
            window->findChild<QLineEdit*>("address_entry")->setText("127.0.0.1");
            shoot(*window, folder / (prefix + "-6-no-code.png"));
            window->findChild<QLineEdit*>("address_entry")->setText("192.168.1.20");
            window->resize(540, 600);
            shoot(*window, folder / (prefix + "-7-smallest.png"));
            // Three notches down with the pointer over the code.
            const QPoint on_code = window->mapToGlobal(window->rect().center());
            move_pointer(on_code);
            for (int notch = 0; notch < 3; ++notch) wheel_down();
            shoot(*window, folder / (prefix + "-8-smallest-scrolled.png"));
            // Keyboard focus on the chooser, then on the Help button, as Tab gives it.
            window->setAttribute(Qt::WA_KeyboardFocusChange);
            window->findChild<QWidget*>("choice")->setFocus(Qt::TabFocusReason);
            shoot(*window, folder / (prefix + "-9-chooser-focused.png"));
            window->findChild<QWidget*>("help_button")->setFocus(Qt::TabFocusReason);
            shoot(*window, folder / (prefix + "-10-help-button-focused.png"));
            // A text that failed while typing: its outcome, and why under it.
            using vantorel::receiver::Notice;
            using vantorel::receiver::NoticeKind;
            using vantorel::receiver::NoticeValue;
            namespace messages = vantorel::localization::messages;
            receiver.ui_events().push({std::string(messages::TYPING_FAILED),
                                       {{"error", NoticeValue::of("The system refused a key press.")}},
                                       NoticeKind::reason});
            receiver.ui_events().push({std::string(messages::EVENT_OUTCOME),
                                       {{"kind", NoticeValue::kind_of_event("scan")},
                                        {"status", NoticeValue::status_of_event("input_failed")},
                                        {"value", NoticeValue::counted(13)}}});
            shoot(*window, folder / (prefix + "-11-typing-failed.png"));
            // A scan while receiving is off, and a phone refused for an old pairing under it.
            receiver.ui_events().push({std::string(messages::OLD_PAIRING_REFUSED_NAMED),
                                       {{"name", NoticeValue::of("Pixel 8 Pro")}},
                                       NoticeKind::reason});
            receiver.ui_events().push({std::string(messages::SCAN_WHILE_OFF), {}});
            shoot(*window, folder / (prefix + "-12-scan-while-off-phone-refused.png"));
        } catch (const std::exception& failure) {
            std::cerr << failure.what() << "\n";
            status = 1;
        }
        delete window;
        receiver.close();
    }
    return status;
}
