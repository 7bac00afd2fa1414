#include "localization/localization.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Pin English so expected texts do not depend on the machine's locale.
    setenv("LANGUAGE", "en", 1);
    vantorel::localization::initialize(VANTOREL_TEST_DATA_DIR);
    return RUN_ALL_TESTS();
}
