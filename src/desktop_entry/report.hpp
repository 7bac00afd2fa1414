#pragma once
// The diagnostics report and its file. No toolkit or library dependency, so the
// Windows cross build compiles and tests the exact bytes too.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::desktop_entry {

// The report's values in the order of its members. "system_input_performed" has no
// field: the diagnostics never post input, so the file always says false.
struct Report {
    std::string version;
    std::string runtime;
    std::string architecture;
    std::string os;
    std::string openssl;
    std::string sqlite;
    std::string tk;
    std::vector<std::pair<std::string, int>> languages;  // code, entry count; in SUPPORTED order
    std::string effective_language;
    bool input_permission = false;
    bool frozen = false;
};

// The platform's text line end: "\r\n" on Windows, "\n" elsewhere.
std::string_view platform_line_end();

// The file's bytes: UTF-8 with non-ASCII written raw, two-space indentation, `line_end`
// after every line, the last one too. InvalidInput when a text is not UTF-8.
std::string report_text(const Report& report, std::string_view line_end);

// Creates or replaces `output` with report_text(report, platform_line_end()), whole or
// not at all; "-" stands for standard output. IoFailure when it cannot be written (a
// directory at `output` among the reasons); an existing file then stays as it was.
void write_report(const Report& report, const std::filesystem::path& output);

}  // namespace vantorel::desktop_entry
