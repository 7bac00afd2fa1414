// A phone's scans typed by a real Receiver, with its default key poster, into a Qt
// window under Xvfb. Runs from scripts/run-x11-tests.sh, which sets VANTOREL_X11_DISPLAY.
#include "common/text.hpp"
#include "receiver/keys/key_poster.hpp"
#include "receiver/service/receiver.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"
#include "x11_target.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Each test brings a target window to the front, arms a receiver, and lets a phone send scans
// whose replies are compared as exact lines. The target then reports two things through finish(),
// the text in its field and the key presses it saw, and both are compared with strings the test
// put together itself. The second test first kills a separate typing process, so it also compares
// the display's keyboard state with snapshots taken at its start. That state outlives the process
// that changed it, which is why the order of snapshot, kill and comparison matters.
extern char** environ;

namespace vantorel::receiver {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Compared byte for byte with the phone's reply, so the order of the fields and the closing
// newline count too.
std::string status_line(const std::string& id, const std::string& status) {
    return "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"" + status + "\"}\n";
}

// Zero padding keeps the UUID's length: 1 ends in 000000000001, giving 24 + 12 = 36 characters,
// which fit the buffer with their terminator.
std::string event_id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "0b6e9f3c-1d2a-4c5b-9e8f-%012d", n);
    return text;
}

TEST(X11EndToEnd, PhoneScansAreTypedOnceWithTheirSuffix) {
    if (!test::x11_test_display()) GTEST_SKIP() << "VANTOREL_X11_DISPLAY is not set";

    const struct {
        std::u32string text;
        Suffix suffix;
        const char* key;
    } scans[] = {
        {U"AB-12.x", Suffix::enter, "\n"},
        {U"Çà ñ ÿ«»", Suffix::tab, "\t"},
        {U"€", Suffix::none, ""},
        {U"😀🚀", Suffix::enter, "\n"},
        {U"e\u0301a\u0308", Suffix::none, ""},
        {test::mixed_text(2048), Suffix::tab, "\t"},
    };

    test::TypeTarget target(VANTOREL_TYPE_TARGET);
    target.activate();
    const test::TempDir home;
    test::copy_test_identity(home.path());
    Receiver receiver(home.path(), std::make_shared<KeyPoster>(native_key_poster_platform()), 0);
    receiver.start();
    ASSERT_TRUE(receiver.set_armed(true));
    test::TestPhone phone(receiver.port(), receiver.fingerprint());
    ASSERT_EQ(phone.hello(receiver.token(), "X11 phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");

    // The suffix shows only among the key presses: after the first two scans the field should hold
    // "AB-12.xÇà ñ ÿ«»", while the presses also have a newline after the x and a tab at the end.
    std::string field;
    std::string keys;
    for (std::size_t i = 0; i < std::size(scans); ++i) {
        const auto& scan = scans[i];
        const auto text = text::encode_utf8(scan.text);
        SCOPED_TRACE(text.substr(0, 20));
        // The suffix is a setting of the receiver and not part of the message, so it has to be in
        // place before the scan is sent.
        receiver.set_suffix(scan.suffix);
        const auto id = event_id(static_cast<int>(i));
        ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", text}}));
        EXPECT_EQ(phone.reply(), status_line(id, "received"));
        EXPECT_EQ(phone.reply(60s), status_line(id, "input_sent"));
        field += text;
        keys += text + scan.key;
    }
    // A repeat gets the recorded outcome and types nothing.
    const auto first = text::encode_utf8(scans[0].text);
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", event_id(0)}, {"text", first}}));
    EXPECT_EQ(phone.reply(), status_line(event_id(0), "input_sent"));
    // Replies come in order, so a surplus status for the repeat would be read here in place of the
    // pong.
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "ping"}}));
    EXPECT_EQ(phone.reply(), "{\"v\":1,\"type\":\"pong\"}\n") << "the repeat got more than one reply";

    const auto typed = target.finish();
    EXPECT_EQ(test::first_difference(field, typed.field), "") << "in the field";
    EXPECT_EQ(test::first_difference(keys, typed.keys), "") << "in the key presses";
    receiver.close();
}

// A receiver killed mid-text leaves keycodes borrowed, none that is down repeating;
// the next one gives them back before it types, so its text arrives whole and the
// map, the repeat and the keys held end as they were.
TEST(X11EndToEnd, AReceiverKilledMidTextCostsOnlyThatText) {
    if (!test::x11_test_display()) GTEST_SKIP() << "VANTOREL_X11_DISPLAY is not set";
    // Taken before anything is typed, as the state that everything later is measured against.
    const auto map_before = test::keyboard_map();
    const auto spare_before = test::spare_keycodes();
    const auto repeating_before = test::repeating_keycodes();
    {
        // The half-typed text goes into a window of its own, gone at the end of this block, so
        // none of it can reach the field checked below.
        test::TypeTarget victim(VANTOREL_TYPE_TARGET);
        victim.activate();
        std::string program = VANTOREL_TYPE_TEXT;
        std::string text = text::encode_utf8(test::mixed_text(2048));
        char* argv[] = {program.data(), text.data(), nullptr};
        pid_t typist = -1;
        ASSERT_EQ(posix_spawn(&typist, program.c_str(), nullptr, nullptr, argv, environ), 0);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // A changed map is the sign that keycodes are borrowed; polling every 5 ms lets the kill
        // land while the long text is still being typed.
        while (test::keyboard_map() == map_before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        // SIGKILL cannot be caught, so the typist gets no chance to clean up; waiting for it means
        // the state read next is what it left behind.
        kill(typist, SIGKILL);
        waitpid(typist, nullptr, 0);
        ASSERT_NE(test::keyboard_map(), map_before) << "the typist was killed before it borrowed anything";
        // A lent key left down must not repeat (its repeat goes off once it is mapped,
        // before it is pressed).
        const auto spare = test::spare_keycodes();
        const auto repeating = test::repeating_keycodes();
        for (const int keycode : test::keys_down()) {
            // Lent means spare at the start but not now. A keycode that was never spare, or is
            // spare still, is skipped.
            const bool lent = std::count(spare_before.begin(), spare_before.end(), keycode) != 0 &&
                              std::count(spare.begin(), spare.end(), keycode) == 0;
            if (!lent) continue;
            EXPECT_EQ(std::count(repeating.begin(), repeating.end(), keycode), 0) << "lent keycode " << keycode << " repeats";
        }
    }

    test::TypeTarget target(VANTOREL_TYPE_TARGET);
    target.activate();
    const test::TempDir home;
    test::copy_test_identity(home.path());
    Receiver receiver(home.path(), std::make_shared<KeyPoster>(native_key_poster_platform()), 0);
    receiver.start();
    ASSERT_TRUE(receiver.set_armed(true));
    receiver.set_suffix(Suffix::enter);
    test::TestPhone phone(receiver.port(), receiver.fingerprint());
    ASSERT_EQ(phone.hello(receiver.token(), "X11 phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    const auto text = text::encode_utf8(U"Ab€é😀ÆØÅ 12-X ĀĂĄ");
    const auto id = event_id(100);
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", text}}));
    EXPECT_EQ(phone.reply(), status_line(id, "received"));
    EXPECT_EQ(phone.reply(60s), status_line(id, "input_sent"));
    const auto typed = target.finish();
    EXPECT_EQ(test::first_difference(text, typed.field), "");
    EXPECT_EQ(test::first_difference(text + "\n", typed.keys), "");
    // Compared before close(), and with the map from before the typist ran: the receiver must have
    // undone the typist's borrowing as well as its own by now.
    EXPECT_EQ(test::keyboard_map(), map_before) << "the keyboard map was not restored";
    EXPECT_EQ(test::repeating_keycodes(), repeating_before);
    EXPECT_EQ(test::keys_down(), std::vector<int>{});
    receiver.close();
}

}  // namespace
}  // namespace vantorel::receiver
