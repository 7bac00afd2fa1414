/*
 * Turns the bytes of a gettext MO file into lookup tables and answers queries from them. parse
 * learns the byte order from the first word, collects key and value pairs as views into the input,
 * and takes the character set and plural rule from the entry with the empty key before it checks
 * and copies the other texts. A lookup by ID alone reads entries_; one with a count tries plurals_
 * first and falls back to entries_. Damage found on the way is thrown, so a caller gets a whole
 * catalog or none.
 */
#include "localization/mo_catalog.hpp"

#include "common/errors.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

namespace vantorel::localization {
namespace {

constexpr std::uint32_t MAGIC = 0x950412de;
// What the magic looks like when a big-endian file is read in the default little-endian order: the
// bytes 95 04 12 de come out as 0xde120495.
constexpr std::uint32_t MAGIC_SWAPPED = 0xde120495;
constexpr std::size_t HEADER_SIZE = 28;

// Every offset and length comes from the file, so each read is checked against its size
// before it happens; a damaged catalog must end in an IoFailure, never a stray read.
class Reader {
public:
    // Keeps a view and a reference, so both the bytes and the name must outlive the reader.
    Reader(std::string_view bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw IoFailure("The message catalog " + name_ + " is damaged: " + what);
    }

    std::uint32_t word(std::size_t at) const {
        // Written as a subtraction because at + 4 could wrap for a huge offset; the first test
        // keeps the subtraction itself from wrapping.
        if (at > bytes_.size() || bytes_.size() - at < 4) fail("it ends inside its tables");
        // Through unsigned char, since a plain char of 0x80 or more may be negative and would
        // spoil the shifts.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at);
        if (big_endian_) {
            return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        }
        return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }

    // The string described by the (length, offset) pair at `descriptor`.
    std::string_view string(std::size_t descriptor) const {
        const std::size_t length = word(descriptor);
        const std::size_t offset = word(descriptor + 4);
        // An empty text may sit exactly at the end of the file: offset equal to the size with
        // length 0 passes.
        if (offset > bytes_.size() || bytes_.size() - offset < length) fail("a text lies outside the file");
        return bytes_.substr(offset, length);
    }

    // Has to follow the reading of the magic and precede every other word, since it changes how
    // word() assembles bytes.
    void set_big_endian(bool big) { big_endian_ = big; }

private:
    std::string_view bytes_;
    const std::string& name_;
    bool big_endian_ = false;
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The charset named by the header's Content-Type line; "" when it names none.
std::string header_charset(std::string_view header) {
    std::size_t line_start = 0;
    while (line_start < header.size()) {
        std::size_t line_end = header.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = header.size();
        // The whole line is lowered, so the field name matches in any case and the result can be
        // compared with lower-case names: "Content-Type: text/plain; charset=UTF-8" gives "utf-8".
        const std::string line = lower(header.substr(line_start, line_end - line_start));
        if (line.starts_with("content-type:")) {
            const std::size_t at = line.find("charset=");
            if (at == std::string::npos) return "";
            const std::size_t begin = at + 8;
            std::size_t end = begin;
            while (end < line.size() && line[end] != ';' && !std::isspace(static_cast<unsigned char>(line[end]))) {
                ++end;
            }
            return line.substr(begin, end - begin);
        }
        // After a last line without a newline this is one past the size, which ends the loop.
        line_start = line_end + 1;
    }
    return "";
}

}  // namespace

MoCatalog MoCatalog::load(const std::filesystem::path& file) {
    // The catalog copies what it keeps, so the file's bytes need not live beyond this call.
    return parse(read_file(file), file.string());
}

MoCatalog MoCatalog::parse(std::string_view bytes, const std::string& name) {
    Reader reader(bytes, name);
    if (bytes.size() < HEADER_SIZE) reader.fail("it is shorter than an MO header");
    const std::uint32_t magic = reader.word(0);
    if (magic == MAGIC_SWAPPED) {
        reader.set_big_endian(true);
    } else if (magic != MAGIC) {
        throw IoFailure("The file " + name + " is not an MO message catalog");
    }
    // GNU readers take major revisions 0 and 1; the minor revision only adds tables.
    const std::uint32_t revision = reader.word(4);
    // The major revision is the upper half of the word: 0x00010001 gives 1 and is taken,
    // 0x00020000 gives 2 and is refused.
    if ((revision >> 16) > 1) reader.fail("unknown format revision " + std::to_string(revision >> 16));

    const std::size_t count = reader.word(8);
    const std::size_t originals = reader.word(12);
    const std::size_t translations = reader.word(16);
    // Each entry needs two descriptors of 8 bytes, so a file of 100 bytes can hold at most 6.
    // Checking this first keeps a damaged count from driving a huge reserve below.
    if (count > bytes.size() / 16) reader.fail("its entry count exceeds the file");

    MoCatalog catalog;
    bool header_seen = false;
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    pairs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Entry i of one table belongs to entry i of the other. The views point into the input, so
        // nothing is copied before the checks.
        pairs.emplace_back(reader.string(originals + 8 * i), reader.string(translations + 8 * i));
    }
    // A pass of its own, because the header decides how the other texts are checked, wherever it
    // stands in the table. If several keys are empty, the last one wins.
    for (const auto& [key, value] : pairs) {
        if (key.empty()) {
            catalog.header_ = std::string(value);
            header_seen = true;
        }
    }

    // Without a header or a named charset this is empty, and the texts are then held to UTF-8.
    const std::string charset = header_seen ? header_charset(catalog.header_) : "";
    const bool ascii = charset == "ascii" || charset == "us-ascii";
    if (!charset.empty() && charset != "utf-8" && !ascii) {
        throw IoFailure("The message catalog " + name + " uses the character set " + charset +
                        "; only UTF-8 and ASCII are supported");
    }

    if (header_seen) catalog.plural_forms_ = PluralForms::from_header(catalog.header_);

    for (const auto& [key, value] : pairs) {
        // Context entries are never looked up.
        if (key.empty() || key.find('\x04') != std::string_view::npos) continue;
        // A plural key holds the singular and the plural ID with a NUL between them; the entry is
        // filed under the singular, so "file\0files" is found as "file".
        const std::string_view id = key.substr(0, key.find('\0'));
        // A plural entry's texts are its forms one after another, each ended by a NUL.
        std::vector<std::string_view> texts;
        // Runs at least once, so even an empty value yields one empty text, and texts.front()
        // below and the clamp in find rely on that. "a\0b" yields "a" and "b".
        for (std::size_t at = 0;;) {
            const std::size_t end = value.find('\0', at);
            texts.push_back(value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
            if (end == std::string_view::npos) break;
            at = end + 1;
        }
        const bool plural = key.find('\0') != std::string_view::npos;
        std::vector<std::string_view> pieces{id};
        pieces.insert(pieces.end(), texts.begin(), texts.end());
        for (const std::string_view piece : pieces) {
            if (ascii && std::any_of(piece.begin(), piece.end(), [](char c) { return (c & 0x80) != 0; })) {
                reader.fail("a text is not ASCII as its header says");
            }
            try {
                // Called for its exception alone; the decoded text is dropped.
                text::decode_utf8(piece);
            } catch (const InvalidInput& bad) {
                reader.fail(std::string("a text is not UTF-8 (") + bad.what() + ")");
            }
        }
        // A repeated ID replaces the earlier entry.
        catalog.entries_.insert_or_assign(std::string(id), std::string(texts.front()));
        if (plural) {
            catalog.plurals_.insert_or_assign(std::string(id), std::vector<std::string>(texts.begin(), texts.end()));
        } else if (const auto stale = catalog.plurals_.find(id); stale != catalog.plurals_.end()) {
            // The later duplicate has no plural forms, so the earlier one's must go, or a lookup
            // with a count would still return them.
            catalog.plurals_.erase(stale);
        }
    }
    return catalog;
}

std::optional<std::string_view> MoCatalog::find(std::string_view id) const {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    // The view points into the catalog's own string and is valid no longer than the catalog.
    return it->second;
}

std::optional<std::string_view> MoCatalog::find(std::string_view id, std::uint64_t n) const {
    const auto plural = plurals_.find(id);
    if (plural == plurals_.end()) return find(id);
    const std::vector<std::string>& texts = plural->second;
    // parse stores at least one text per plural entry, so size() - 1 cannot wrap. With two texts,
    // an index of 2 is cut to 1.
    return texts[std::min(plural_forms_.index(n), texts.size() - 1)];
}

const std::vector<std::string>& MoCatalog::forms(std::string_view id) const {
    // Gives the returned reference something that outlives the call when the ID has no plural
    // forms.
    static const std::vector<std::string> none;
    const auto plural = plurals_.find(id);
    return plural == plurals_.end() ? none : plural->second;
}

std::filesystem::path catalog_path(const std::filesystem::path& data_directory, std::string_view code) {
    return data_directory / "locales" / std::filesystem::path(std::string(code)) / "LC_MESSAGES" / "receiver.mo";
}

}  // namespace vantorel::localization
