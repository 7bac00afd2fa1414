// KeyPoster through GNOME's remote-desktop interface, typing into a GTK 3 window of a
// headless mutter. Runs from scripts/run-wayland-tests.sh, which sets WAYLAND_DISPLAY,
// the session bus and VANTOREL_MUTTER_TESTS; mutter's layout there is "us".
#include "support/child_process.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/remote_desktop.hpp"
#include "receiver/service/receiver.hpp"
#include "receiver/startup/default_injector.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vantorel::receiver {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A GTK 3 entry that writes "<field>\x1f<every key's text>" (Return as ⏎, Tab as ⇥).
class GtkTarget {
public:
    explicit GtkTarget(const std::filesystem::path& report)
        : report_(report),
          child_("/usr/bin/python3", {VANTOREL_SUPPORT_DIR "/gtk_wayland_target.py", report.string()},
                 {"GDK_BACKEND=wayland"}) {
        for (auto line = child_.read_stdout_line(20s); line != "focus"; line = child_.read_stdout_line(20s)) {
            if (!line) throw std::runtime_error("the GTK window never took the focus: " + child_.stderr_text());
        }
    }
    std::string received() const { return read_file(report_); }
    // What it holds once `expected_size` bytes arrived, and a little after for extras.
    std::string settled(std::size_t expected_size) const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (received().size() < expected_size && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(300ms);
        return received();
    }

private:
    std::filesystem::path report_;
    test::ChildProcess child_;
};

std::string shown(const std::u32string& text, Suffix suffix) {
    const std::string typed = text::encode_utf8(text);
    return typed + "\x1f" + typed + (suffix == Suffix::enter ? "\u23ce" : suffix == Suffix::tab ? "\u21e5" : "");
}

class MutterTyping : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VANTOREL_MUTTER_TESTS") == nullptr) GTEST_SKIP() << "VANTOREL_MUTTER_TESTS is not set";
        poster();
    }
    static KeyPoster& poster() {
        // One session for the run, as the receiver keeps one. Its keyboard is the seat's
        // only one, and a window takes the focus only from a seat with one: an empty text
        // puts it there before the first window opens.
        static KeyPoster poster(remote_desktop_key_poster_platform(native_remote_desktop_platform(), own_window_focus()));
        static const bool seated = (poster.post(U"", Suffix::none), std::this_thread::sleep_for(300ms), true);
        static_cast<void>(seated);
        return poster;
    }
};

TEST_F(MutterTyping, TextsOnTheLayoutArriveExactlyAndOthersAreRefusedWithNothingTyped) {
    const struct {
        const char* name;
        std::u32string text;
        Suffix suffix;
        bool on_layout;
    } cases[] = {
        {"letters, capitals, digits, shifted symbols; Enter", U"Ab1 xyZ ~!@#$%^&*()_+{}|:\"<>? `-=[]\\;',./", Suffix::enter,
         true},
        {"13-digit barcode; Tab", U"4006381333931", Suffix::tab, true},
        {"umlauts after on-layout characters", U"Ab1 ÄÖü", Suffix::enter, false},
        {"emoji", U"😀", Suffix::none, false},
        {"Cyrillic", U"Привет", Suffix::tab, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        GtkTarget target(dir.path() / "gtk.txt");
        if (c.on_layout) {
            poster().post(c.text, c.suffix);
            const std::string want = shown(c.text, c.suffix);
            EXPECT_EQ(target.settled(want.size()), want);
        } else {
            EXPECT_THROW(poster().post(c.text, c.suffix), RuntimeRefusal);
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(target.received(), "") << "something was typed";
        }
    }
}

std::string status_line(const std::string& id, const std::string& status) {
    return "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"" + status + "\"}\n";
}

// The program's own choice of key poster on mutter: the remote-desktop route. A scan
// on the layout is typed; one off it is received, refused whole, recorded as failed.
TEST_F(MutterTyping, PhoneScansTakeTheRemoteDesktopAndAnOffLayoutOneFails) {
    test::TempDir dir;
    GtkTarget target(dir.path() / "gtk.txt");
    const test::TempDir home;
    test::copy_test_identity(home.path());
    Receiver receiver(home.path(), default_injector(std::chrono::milliseconds(0)), 0);
    receiver.start();
    ASSERT_TRUE(receiver.set_armed(true));
    EXPECT_EQ(receiver.typing_route(), localization::t(localization::messages::ROUTE_REMOTE_DESKTOP));
    receiver.set_suffix(Suffix::enter);
    test::TestPhone phone(receiver.port(), receiver.fingerprint());
    ASSERT_EQ(phone.hello(receiver.token(), "GNOME phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    const struct {
        const char* id;
        const char* text;
        const char* outcome;
    } scans[] = {
        {"6d2a0e2a-7b3d-4e6f-8a9b-000000000001", "4006381333931", "input_sent"},
        {"6d2a0e2a-7b3d-4e6f-8a9b-000000000002", "Stra\u00dfe 12", "input_failed"},
    };
    for (const auto& scan : scans) {
        SCOPED_TRACE(scan.text);
        ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", scan.id}, {"text", scan.text}}));
        EXPECT_EQ(phone.reply(), status_line(scan.id, "received"));
        EXPECT_EQ(phone.reply(30s), status_line(scan.id, scan.outcome));
    }
    const std::string want = shown(U"4006381333931", Suffix::enter);
    EXPECT_EQ(target.settled(want.size()), want);
    receiver.close();
}

}  // namespace
}  // namespace vantorel::receiver
