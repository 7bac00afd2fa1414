#include "desktop_entry/report.hpp"

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"

#include <array>
#include <iostream>
#include <system_error>

namespace vantorel::desktop_entry {
namespace {

// A JSON string: only the quotation mark, the backslash and control characters are
// escaped; everything else, non-ASCII included, is written as it is.
std::string quoted(std::string_view name, std::string_view value) {
    // Decoded only as a check; the result is dropped and the original bytes are copied below. The
    // member's name is added so that the message tells which value is bad.
    try {
        text::decode_utf8(value);
    } catch (const InvalidInput& bad) {
        throw InvalidInput("The report value \"" + std::string(name) + "\" is not UTF-8: " + bad.what());
    }
    std::string out = "\"";
    for (const char c : value) {
        // char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative, count
        // as less than 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00" + text::hex(std::string_view(&c, 1));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string report_text(const Report& report, std::string_view line_end) {
    const std::string in(line_end);
    std::string languages = "{" + in;
    for (std::size_t i = 0; i < report.languages.size(); ++i) {
        const auto& [code, count] = report.languages[i];
        languages += "    " + quoted("languages", code) + ": " + std::to_string(count);
        languages += (i + 1 < report.languages.size() ? "," : "") + in;
    }
    languages += "  }";
    const std::array<std::pair<std::string_view, std::string>, 12> members = {{
        {"version", quoted("version", report.version)},
        {"runtime", quoted("runtime", report.runtime)},
        {"architecture", quoted("architecture", report.architecture)},
        {"os", quoted("os", report.os)},
        {"openssl", quoted("openssl", report.openssl)},
        {"sqlite", quoted("sqlite", report.sqlite)},
        {"tk", quoted("tk", report.tk)},
        {"languages", languages},
        {"effective_language", quoted("effective_language", report.effective_language)},
        {"input_permission", boolean(report.input_permission)},
        {"frozen", boolean(report.frozen)},
        {"system_input_performed", boolean(false)},
    }};
    std::string out = "{" + in;
    for (std::size_t i = 0; i < members.size(); ++i) {
        out += "  \"" + std::string(members[i].first) + "\": " + members[i].second;
        out += (i + 1 < members.size() ? "," : "") + in;
    }
    // A text file's last line ends like every other, so that a shell prompt after it
    // starts on a line of its own and tools that count lines count the last one.
    return out + "}" + in;
}

void write_report(const Report& report, const std::filesystem::path& output) {
    const std::string text = report_text(report, platform_line_end());
    if (output == "-") {
        std::cout << text;
        std::cout.flush();
        if (!std::cout) throw IoFailure("Cannot write the report to standard output");
        return;
    }
    // The system's own reason would name the temporary file, or a permission.
    std::error_code error;
    if (std::filesystem::is_directory(output, error)) {
        throw IoFailure("Cannot write the report to '" + output.string() + "': it is a directory; name a file in it, such as '" +
                        (output / "report.json").string() + "'");
    }
    write_file_atomically(output, text, FileAccess::usual, IfExists::replace, "the report");
}

}  // namespace vantorel::desktop_entry
