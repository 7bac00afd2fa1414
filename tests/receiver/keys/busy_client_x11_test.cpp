#include "receiver/keys/busy_client_x11.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vantorel::receiver::x11 {
namespace {

using namespace std::chrono_literals;

// The client works through presses one after another and idles when it has caught up.
TEST(X11BusyClient, ReckonsEachPressAfterTheOnesBeforeIt) {
    BusyClient client(25ms);
    const BusyClient::Clock::time_point start{};
    EXPECT_EQ(client.done(), start);
    const struct {
        std::chrono::milliseconds sent;
        std::chrono::milliseconds done;
    } presses[] = {
        {0ms, 25ms}, {0ms, 50ms}, {10ms, 75ms},  // a burst queues up
        {200ms, 225ms},                          // sent after the client caught up
        {210ms, 250ms},
        {250ms, 275ms},                          // arrives the moment the client is free
    };
    for (const auto& press : presses) {
        EXPECT_EQ(client.press(start + press.sent), start + press.done) << press.sent.count() << " ms";
        EXPECT_EQ(client.done(), start + press.done);
    }
}

}  // namespace
}  // namespace vantorel::receiver::x11
