#include "localization/localization.hpp"

namespace vantorel::localization {

// Linux desktops state their language through LANGUAGE, LC_CTYPE and LANG alone.
std::vector<std::string> system_languages() { return {}; }

}  // namespace vantorel::localization
