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
#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::receiver {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

std::string status_line(const std::string& id, const std::string& status) {
    return "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"" + status + "\"}\n";
}

std::string event_id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "0b6e9f3c-1d2a-4c5b-9e8f-%012d", n);
    return text;
}

TEST(X11EndToEnd, PhoneScansAreTypedOnceWithTheirSuffix) {
    if (!test::x11_test_display()) GTEST_SKIP() << "VANTOREL_X11_DISPLAY is not set";
    // Handler threads may still run at exit; OpenSSL's state must outlive them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

    const struct {
        std::u32string text;
        const char* suffix;
        const char* key;
    } scans[] = {
        {U"AB-12.x", "enter", "\n"},
        {U"Çà ñ ÿ«»", "tab", "\t"},
        {U"€", "none", ""},
        {U"😀🚀", "enter", "\n"},
        {U"e\u0301a\u0308", "none", ""},
        {test::mixed_text(2048), "tab", "\t"},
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

    std::string field;
    std::string keys;
    for (std::size_t i = 0; i < std::size(scans); ++i) {
        const auto& scan = scans[i];
        const auto text = text::encode_utf8(scan.text);
        SCOPED_TRACE(text.substr(0, 20));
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
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "ping"}}));
    EXPECT_EQ(phone.reply(), "{\"v\":1,\"type\":\"pong\"}\n") << "the repeat got more than one reply";

    const auto typed = target.finish();
    EXPECT_EQ(test::first_difference(field, typed.field), "") << "in the field";
    EXPECT_EQ(test::first_difference(keys, typed.keys), "") << "in the key presses";
    receiver.close();
}

}  // namespace
}  // namespace vantorel::receiver
