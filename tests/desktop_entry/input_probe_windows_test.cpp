// The real user32 answer (under Wine in the cross build).
#include "desktop_entry/input_probe.hpp"

#include <gtest/gtest.h>

namespace vantorel::desktop_entry {
namespace {

TEST(InputProbe, User32ExportsSendInput) { EXPECT_TRUE(probe_input_permission()); }

}  // namespace
}  // namespace vantorel::desktop_entry
