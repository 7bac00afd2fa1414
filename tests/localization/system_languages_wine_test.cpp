// The Windows language query as Wine answers it. Wine reports exactly one preferred
// UI language, derived from the Unix locale it was started in (LC_ALL), so each run
// knows the whole answer: the test's environment names it in
// VANTOREL_EXPECTED_LANGUAGE.
#include "localization/localization.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vantorel::localization {
namespace {

TEST(SystemLanguagesUnderWine, AnswerTheLocaleWineRunsIn) {
    const char* expected = std::getenv("VANTOREL_EXPECTED_LANGUAGE");
    ASSERT_NE(expected, nullptr) << "run through ctest, which sets LC_ALL and the expected language";
    EXPECT_EQ(system_languages(), std::vector<std::string>{expected});
}

}  // namespace
}  // namespace vantorel::localization
