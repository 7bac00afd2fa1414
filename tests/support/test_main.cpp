#include "localization/localization.hpp"
#include "support/environment.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Pin English so expected texts do not depend on the machine's locale.
    vantorel::test::set_environment("LANGUAGE", "en");
    vantorel::localization::initialize(VANTOREL_TEST_DATA_DIR);
    return RUN_ALL_TESTS();
}
