#include "common/owned.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<int> closed;

// Fails for 13, like a close that reports a late write error.
int record_close(int value) noexcept {
    closed.push_back(value);
    return value == 13 ? -1 : 0;
}

using Fake = vantorel::OwnedValue<int, -1, record_close>;

TEST(OwnedValue, ClosesEachHeldValueExactlyOnce) {
    closed.clear();
    {
        Fake a(3);
        Fake b(std::move(a));  // only b closes 3
        Fake c(5);
        c = std::move(b);  // 5 goes now, c holds 3
        Fake d(7);
        EXPECT_EQ(d.release(), 7);  // given up: never closed
        Fake e;
        EXPECT_FALSE(e.valid());
        EXPECT_TRUE(e.close());  // nothing to close
        Fake f(13);
        EXPECT_FALSE(f.close());  // the failure is reported
        EXPECT_TRUE(f.close());   // and a second close does nothing
        EXPECT_EQ(closed, (std::vector<int>{5, 13}));
    }
    EXPECT_EQ(closed, (std::vector<int>{5, 13, 3}));
}

}  // namespace
