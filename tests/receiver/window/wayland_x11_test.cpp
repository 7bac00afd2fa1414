// The window in a Wayland session, as the receiver sees one: XWayland's X display (the
// private display of scripts/run-x11-tests.sh stands in for it), WAYLAND_DISPLAY and
// XDG_SESSION_TYPE set, the program's own key poster. When a native Wayland window
// has the focus, XWayland names no window active; a text then is refused, and the
// status line says why.
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/service/receiver.hpp"
#include "receiver/startup/default_injector.hpp"
#include "receiver/window/main_window.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"
#include "x11_target.hpp"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <chrono>
#include <memory>
#include <string>

namespace vantorel::receiver::window {
namespace {

using namespace std::chrono_literals;

std::string status_line(const std::string& id, const std::string& status) {
    return "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"" + status + "\"}\n";
}

TEST(WaylandSession, ATextRefusedForWantOfAnX11WindowSaysWhyInTheStatusLine) {
    if (!test::x11_test_display()) GTEST_SKIP() << "VANTOREL_X11_DISPLAY is not set";
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    test::set_environment("XDG_SESSION_TYPE", "wayland");
    test::set_environment("WAYLAND_DISPLAY", "wayland-0");
    test::set_environment("QT_QPA_PLATFORM", "xcb");  // through XWayland, as the start-up picks it
    int argc = 1;
    char name[] = "wayland_x11_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    test::TempDir home;
    test::copy_test_identity(home.path());
    Receiver receiver(home.path(), default_injector(std::chrono::milliseconds(0)), 0);
    receiver.start();
    QPointer<MainWindow> window = new MainWindow(receiver, "192.0.2.10");
    window->show();
    window->start_polling();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->toggle_receive();
    ASSERT_TRUE(receiver.armed()) << "XWayland's display has XTEST";

    // A native Wayland window takes the focus: XWayland's window manager names none.
    QTest::qWait(300);
    test::set_active_window(0);

    test::TestPhone phone(receiver.port(), receiver.fingerprint());
    ASSERT_EQ(phone.hello(receiver.token(), "Pixel 8"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    const std::string id = "6a1e0c2d-3b4f-4a5e-9c6d-7e8f9a0b1c2d";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", "4006381333931"}}));
    EXPECT_EQ(phone.reply(), status_line(id, "not_ready"));

    const QString expected = QString::fromStdString(localization::t(localization::messages::NO_X11_WINDOW_IN_FRONT));
    ASSERT_NE(expected.toStdString(), std::string(localization::messages::NO_X11_WINDOW_IN_FRONT)) << "catalogs not loaded";
    auto* status = window->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_NE(status, nullptr);
    for (int i = 0; i < 50 && status->text() != expected; ++i) QTest::qWait(100);
    EXPECT_EQ(status->text().toStdString(), expected.toStdString());

    delete window.data();
    receiver.close();
    test::unset_environment("XDG_SESSION_TYPE");
    test::unset_environment("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace vantorel::receiver::window
