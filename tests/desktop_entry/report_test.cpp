/*
 * Checks that a report turns into exact JSON text and that writing it either succeeds whole or
 * changes nothing. One sample report and its literal text anchor the tests: report_text is
 * compared with that text first, and the file and standard output tests then compare with
 * report_text, so they rely on the first check. Failed writes are tried in temporary directories
 * whose contents are compared afterwards. The last tests cover the machine facts and the packaging
 * marker, with expectations that depend on the platform the build names.
 */
#include "desktop_entry/report.hpp"

#include "common/errors.hpp"
#include "desktop_entry/platform_info.hpp"
#include "support/mo_builder.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vantorel::desktop_entry {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

Report sample() {
    Report report;
    report.version = "0.1.0";
    report.runtime = "GCC 12.2.0, libstdc++ 20220819";
    report.architecture = "x86_64";
    report.os = "Système \"β\" 1.0\\2\n\t\r\b\f\x01\x1f\x7f—";
    report.openssl = "OpenSSL 3.0.11 19 Sep 2023";
    report.sqlite = "3.40.1";
    report.tk = "6.4.2";
    // The last count differs from the others, so a writer that repeated one number for every
    // language would be caught.
    report.languages = {{"en", 36}, {"pt-BR", 36}, {"ru", 35}};
    report.effective_language = "pt-BR";
    report.input_permission = true;
    report.frozen = false;
    return report;
}

// Non-ASCII raw, only the quotation mark, the backslash and control characters escaped.
const std::string SAMPLE_LF =
    "{\n"
    "  \"version\": \"0.1.0\",\n"
    "  \"runtime\": \"GCC 12.2.0, libstdc++ 20220819\",\n"
    "  \"architecture\": \"x86_64\",\n"
    "  \"os\": \"Système \\\"β\\\" 1.0\\\\2\\n\\t\\r\\b\\f\\u0001\\u001f\x7f—\",\n"
    "  \"openssl\": \"OpenSSL 3.0.11 19 Sep 2023\",\n"
    "  \"sqlite\": \"3.40.1\",\n"
    "  \"tk\": \"6.4.2\",\n"
    "  \"languages\": {\n"
    "    \"en\": 36,\n"
    "    \"pt-BR\": 36,\n"
    "    \"ru\": 35\n"
    "  },\n"
    "  \"effective_language\": \"pt-BR\",\n"
    "  \"input_permission\": true,\n"
    "  \"frozen\": false,\n"
    "  \"system_input_performed\": false\n"
    "}\n";

std::string with_crlf(const std::string& lf) {
    std::string out;
    // Each newline in the sample ends a line, since those inside values are already escaped as a
    // backslash and a letter; replacing them all is therefore exact. Both branches must be
    // std::string for the conditional to compile.
    for (const char c : lf) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> listing(const fs::path& directory) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    return names;
}

TEST(ReportText, IsByteExactWithEitherLineEnd) {
    const struct {
        const char* line_end;
        std::string expected;
    } cases[] = {{"\n", SAMPLE_LF}, {"\r\n", with_crlf(SAMPLE_LF)}};
    for (const auto& c : cases) {
        EXPECT_EQ(report_text(sample(), c.line_end), c.expected) << testing::PrintToString(c.line_end);
    }
}

TEST(ReportText, RefusesATextThatIsNotUtf8) {
    Report report = sample();
    // In UTF-8 the byte 0xE8 opens a three-byte sequence, and the "m" after it is no continuation
    // byte.
    report.os = "Syst\xE8me";  // Latin-1
    EXPECT_THROW(report_text(report, "\n"), InvalidInput);
}

const std::string PLATFORM = VANTOREL_TEST_PLATFORM;  // windows, macos or linux

TEST(ReportFile, UsesThePlatformLineEnd) {
    EXPECT_EQ(platform_line_end(), PLATFORM == "windows" ? "\r\n" : "\n");
}

TEST(ReportFile, IsCreatedOrReplacedWholeWithNothingLeftBeside) {
    TempDir directory;
    const fs::path output = directory.path() / "report.json";
    Report first = sample();
    // If the old file were overwritten in place without being cut, the tail of the 4000 characters
    // would remain after the shorter report.
    first.os = std::string(4000, 'x');  // longer than what replaces it
    write_report(first, output);
    EXPECT_EQ(read_bytes(output), report_text(first, platform_line_end()));

    write_report(sample(), output);
    EXPECT_EQ(read_bytes(output), report_text(sample(), platform_line_end()));
    EXPECT_EQ(listing(directory.path()), std::vector<fs::path>{"report.json"});
}

// The two paths fail for different reasons, but both must end in IoFailure with the directory as
// before: "missing" is not created, no partial file stays, and the file inside "standing"
// survives.
TEST(ReportFile, AFailedWriteLeavesEverythingAsItWas) {
    TempDir directory;
    const fs::path standing = directory.path() / "standing";
    write_file(standing / "inside", "kept");
    const struct {
        const char* name;
        fs::path output;
    } cases[] = {
        {"directory does not exist", directory.path() / "missing" / "report.json"},
        {"a directory stands at the path", standing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(write_report(sample(), c.output), IoFailure);
        EXPECT_EQ(listing(directory.path()), std::vector<fs::path>{"standing"});
        EXPECT_EQ(read_bytes(standing / "inside"), "kept");
    }
    // A directory is named as one, with a file to give instead.
    try {
        write_report(sample(), standing);
        ADD_FAILURE() << "wrote over a directory";
    } catch (const IoFailure& failure) {
        EXPECT_THAT(failure.what(), testing::HasSubstr("it is a directory"));
        EXPECT_THAT(failure.what(), testing::HasSubstr((standing / "report.json").string()));
    }
}

// "-", as in many a command: standard output, and no file of that name.
TEST(ReportFile, DashWritesToStandardOutput) {
    TempDir directory;
    const fs::path before = fs::current_path();
    // Working in an empty directory means that a file named "-" would appear in the listing below.
    fs::current_path(directory.path());
    std::ostringstream captured;
    std::streambuf* const standard = std::cout.rdbuf(captured.rdbuf());
    write_report(sample(), "-");
    // Both the stream buffer and the working directory go back before the checks. std::cout must
    // not keep pointing at `captured` once it is gone, and some systems refuse to remove a
    // directory that is still current.
    std::cout.rdbuf(standard);
    fs::current_path(before);
    EXPECT_EQ(captured.str(), report_text(sample(), platform_line_end()));
    EXPECT_TRUE(listing(directory.path()).empty());
}

TEST(PlatformInfo, NamesTheMachineTheSystemAndTheRunTime) {
    // gtest's MatchesRegex has a poorer dialect on Windows; std::regex is the same everywhere.
    const auto matches = [](const std::string& text, const char* pattern) {
        // regex_match needs the whole text to fit, so stray characters at either end fail.
        return std::regex_match(text, std::regex(pattern));
    };
    const std::map<std::string, std::string> system_names = {
        {"windows", "Windows [0-9]+\\.[0-9]+\\.[0-9]+.*"}, {"macos", "macOS .+"}, {"linux", "Linux .+"}};
    const PlatformInfo info = platform_information();
    EXPECT_TRUE(matches(info.architecture, "[A-Za-z0-9_]+")) << info.architecture;
    EXPECT_TRUE(matches(info.os, system_names.at(PLATFORM).c_str())) << info.os;
    EXPECT_THAT(info.os, testing::Not(testing::HasSubstr("\n")));
    // The sample's "GCC 12.2.0, libstdc++ 20220819" fits this pattern: compiler name, dotted
    // version, library name, then one plain number.
    EXPECT_TRUE(matches(runtime_version(), R"((GCC|Clang|Apple Clang) [0-9]+\.[0-9.]+, (libstdc\+\+|libc\+\+) [0-9]+)"))
        << runtime_version();
}

TEST(PlatformInfo, FrozenMeansThePackagingMarkerIsInTheDataDirectory) {
    TempDir data;
    EXPECT_FALSE(runs_packaged(data.path()));
    // The directory has to be removed again before a file can take its name. That file is empty,
    // so what counts is a regular file being there, not its content.
    fs::create_directory(data.path() / PACKAGED_MARKER);  // a directory of that name is no marker
    EXPECT_FALSE(runs_packaged(data.path()));
    fs::remove(data.path() / PACKAGED_MARKER);
    write_file(data.path() / PACKAGED_MARKER, "");
    EXPECT_TRUE(runs_packaged(data.path()));
}

}  // namespace
}  // namespace vantorel::desktop_entry
