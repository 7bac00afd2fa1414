#include "common/read_file.hpp"

#include "common/errors.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace vantorel {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int code) {
    const std::u8string name = path.u8string();
    std::string text = std::string(what) + " " + std::string(name.begin(), name.end());
    if (code != 0) text += ": " + std::generic_category().message(code);
    throw IoFailure(text);
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    // File streams take the path as the system spells it (wide on Windows), so names
    // the C library cannot open by their bytes still work.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("Cannot open", path, errno);
    // istream::read turns a failed read (a directory, EIO) into badbit; reading through
    // istreambuf_iterator would let the buffer's own exception escape instead.
    std::string bytes;
    std::array<char, 8192> buffer;
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) fail("Cannot read", path, errno);
    return bytes;
}

}  // namespace vantorel
