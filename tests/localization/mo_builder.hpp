/*
 * Builds GNU MO images in memory and stores them on disk for tests. build_mo lays out a 28-byte
 * header, the table of originals, the table of translations and then the NUL-terminated texts,
 * with offsets counted from the start of the image. Entries keep the order the caller gives;
 * nothing sorts them. write_file stores such bytes, and TempDir supplies a directory to put them
 * in.
 */
#pragma once
// Writes GNU MO catalogs byte by byte, so tests control endianness, header and damage.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::localization::fixtures {

using MoEntries = std::vector<std::pair<std::string, std::string>>;

inline const std::string UTF8_HEADER = "Content-Type: text/plain; charset=UTF-8\n";

// An MO image of `entries` (the header entry, empty ID, included when given).
inline std::string build_mo(const MoEntries& entries, bool big_endian = false, std::uint32_t revision = 0) {
    std::string out;
    // Shifting instead of copying memory keeps the result independent of the host's byte order:
    // 0x950412de becomes de 12 04 95 in little-endian and 95 04 12 de in big-endian.
    auto put = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) {
            const int shift = big_endian ? 24 - 8 * k : 8 * k;
            out.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    };
    const auto n = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t originals = 28;
    const std::uint32_t translations = originals + 8 * n;
    std::uint32_t data = translations + 8 * n;
    put(0x950412de);
    put(revision);
    put(n);
    put(originals);
    put(translations);
    // The last two header words are the size and offset of the optional hash table; zero size
    // means there is none.
    put(0);
    put(0);
    std::string strings;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys, values;
    for (const auto& [key, value] : entries) {
        // The offset is taken before the text is appended, and the length leaves out the closing
        // NUL. With three entries the texts start at 28 + 24 + 24 = 76.
        keys.emplace_back(static_cast<std::uint32_t>(key.size()), data + static_cast<std::uint32_t>(strings.size()));
        strings += key;
        strings.push_back('\0');
    }
    for (const auto& [key, value] : entries) {
        values.emplace_back(static_cast<std::uint32_t>(value.size()), data + static_cast<std::uint32_t>(strings.size()));
        strings += value;
        strings.push_back('\0');
    }
    for (const auto& [length, offset] : keys) put(length), put(offset);
    for (const auto& [length, offset] : values) put(length), put(offset);
    return out + strings;
}

inline void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A fresh directory under the system's temporary directory, removed on destruction.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        // create_directory returns false for a directory that already exists, so the loop draws
        // another name instead of sharing it. Other errors throw and end the loop.
        for (;;) {
            path_ = std::filesystem::temp_directory_path() / ("vantorel-l10n-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) return;
        }
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing a filesystem error out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vantorel::localization::fixtures
