// Whether an ending of the event stream is reported depends on the catalogs: a failure
// whose text equals T1045 is not quiet. The shipped catalogs make no failure match, so
// this binary builds its own catalog in which the read time-out does.
#include "localization/localization.hpp"
#include "receiver/service/receiver.hpp"
#include "support/environment.hpp"
#include "support/mo_builder.hpp"
#include "support/recording_injector.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vantorel::test::TempDir;
using vantorel::receiver::Receiver;
using vantorel::receiver::ReceiverTimeouts;
using vantorel::test::TestPhone;

// Runs a real receiver with a 400 ms read wait and checks which endings put a notice on its queue
// when the catalog gives T1045 the same text as the read time-out. main installs that catalog
// before any test runs. Each test pairs a phone, brings its connection to an end and waits for the
// close, and only then drains the queue, because draining does not wait for late notices. The
// constant below feeds both the catalog and the expected notice, so it must equal the receiver's
// own failure text.
constexpr const char* READ_TIMEOUT_TEXT = "Timed out waiting for data";

// Every notice but the one that no phone is connected any more, which each case's end brings.
std::vector<std::string> drain(Receiver& receiver) {
    std::vector<std::string> notices;
    while (auto notice = receiver.ui_events().try_pop()) {
        if (*notice != vantorel::localization::t("T1050")) notices.push_back(*notice);
    }
    return notices;
}

class QuietEnding : public ::testing::Test {
protected:
    void SetUp() override {
        vantorel::test::copy_test_identity(home_.path());
        // Port 0 lets the system pick a free port, so paired can ask for the number only after
        // start has run.
        receiver_ = std::make_unique<Receiver>(home_.path(), std::make_shared<vantorel::test::RecordingInjector>(), 0,
                                               ReceiverTimeouts{400ms, 2000ms});
        receiver_->start();
    }
    void TearDown() override { receiver_->close(); }

    TestPhone paired() {
        TestPhone phone(receiver_->port(), receiver_->fingerprint());
        EXPECT_EQ(phone.hello(receiver_->token(), "phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
        return phone;
    }

    TempDir home_;
    std::unique_ptr<Receiver> receiver_;
};

TEST_F(QuietEnding, ATimeOutMatchingTheCatalogIsReported) {
    TestPhone phone = paired();
    EXPECT_TRUE(phone.closed_by_receiver(5s));
    EXPECT_EQ(drain(*receiver_), (std::vector<std::string>{"phone connected", std::string("ended: ") + READ_TIMEOUT_TEXT}));
}

TEST_F(QuietEnding, OtherEndingsStayQuiet) {
    // The first line is broken JSON and the second is JSON but not an object. Neither text equals
    // T1045, so only the connection notice remains.
    for (const char* line : {"{\n", "[1]\n"}) {
        TestPhone phone = paired();
        ASSERT_TRUE(phone.send_raw(line));
        EXPECT_TRUE(phone.closed_by_receiver(5s)) << line;
        EXPECT_EQ(drain(*receiver_), std::vector<std::string>{"phone connected"}) << line;
    }
    TestPhone phone = paired();
    phone.end_stream();
    EXPECT_TRUE(phone.closed_by_receiver(5s));
    EXPECT_EQ(drain(*receiver_), std::vector<std::string>{"phone connected"});
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Stays in scope until RUN_ALL_TESTS has returned, so the catalog file exists for the whole
    // run.
    TempDir data;
    using vantorel::test::build_mo;
    vantorel::test::write_file(
        data.path() / "locales" / "en" / "LC_MESSAGES" / "receiver.mo",
        build_mo({{"", vantorel::test::UTF8_HEADER},
                  {"T1044", "{name} connected"},
                  {"T1045", READ_TIMEOUT_TEXT},
                  {"T1048", "ended: {error}"}}));
    // The catalog was written under locales/en, so the language is fixed to match before
    // initialize looks for it.
    vantorel::test::set_environment("LANGUAGE", "en");
    vantorel::localization::initialize(data.path());
    return RUN_ALL_TESTS();
}
