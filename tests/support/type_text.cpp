// Types its argument (UTF-8) into the focused window through the native key poster,
// as a receiver would; the typing tests kill it midway to leave keycodes borrowed.
//   vantorel_type_text [--key-delay MS] TEXT
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "receiver/keys/key_poster.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

int main(int argc, char** argv) {
    std::chrono::milliseconds key_delay{0};
    if (argc == 4 && std::string_view(argv[1]) == "--key-delay") {
        key_delay = std::chrono::milliseconds(std::atoi(argv[2]));
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fputs("usage: vantorel_type_text [--key-delay MS] TEXT\n", stderr);
        return 2;
    }
    try {
        vantorel::receiver::KeyPoster poster(vantorel::receiver::native_key_poster_platform(key_delay));
        poster.post(vantorel::text::decode_utf8(argv[1]), vantorel::receiver::Suffix::none);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", vantorel::localization::describe(failure).c_str());
        return 1;
    }
    return 0;
}
