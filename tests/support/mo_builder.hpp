/*
 * Builds a catalog in memory as a header, two tables of length and offset pairs, and then the
 * string bytes the tables point to. Offsets count from the start of the image, so the table sizes
 * are worked out before any string is placed.
 */
#pragma once
// Writes GNU MO catalogs byte by byte, so tests control endianness, header and damage.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::test {

using MoEntries = std::vector<std::pair<std::string, std::string>>;

inline const std::string UTF8_HEADER = "Content-Type: text/plain; charset=UTF-8\n";

// An MO image of `entries` (the header entry, empty ID, included when given).
inline std::string build_mo(const MoEntries& entries, bool big_endian = false, std::uint32_t revision = 0) {
    std::string out;
    auto put = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) {
            // For 0x950412de the bytes are de 12 04 95 in little-endian order and 95 04 12 de in
            // big-endian.
            const int shift = big_endian ? 24 - 8 * k : 8 * k;
            out.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    };
    const auto n = static_cast<std::uint32_t>(entries.size());
    // The header is seven 4-byte words, and each table entry takes 8 bytes. With two entries the
    // tables start at 28 and 44 and the strings at 60.
    const std::uint32_t originals = 28;
    const std::uint32_t translations = originals + 8 * n;
    std::uint32_t data = translations + 8 * n;
    put(0x950412de);
    put(revision);
    put(n);
    put(originals);
    put(translations);
    // A hash table size and offset of zero: the catalog has no hash table.
    put(0);
    put(0);
    std::string strings;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys, values;
    for (const auto& [key, value] : entries) {
        // The length leaves out the closing NUL, but the offsets count it: with keys "" and "a"
        // and data at 60, the keys lie at 60 and 61 and the first value at 63. Entries keep the
        // order given; nothing sorts them.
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
    // Binary mode keeps Windows from turning LF into CR LF, which would shift the offsets.
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace vantorel::test
