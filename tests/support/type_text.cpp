// Types its argument (UTF-8) into the focused window through the native key poster,
// as a receiver would; the typing tests kill it midway to leave keycodes borrowed.
#include "common/text.hpp"
#include "receiver/keys/key_poster.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: vantorel_type_text TEXT\n", stderr);
        return 2;
    }
    try {
        vantorel::receiver::KeyPoster poster(vantorel::receiver::native_key_poster_platform());
        poster.post(vantorel::text::decode_utf8(argv[1]), vantorel::receiver::Suffix::none);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
