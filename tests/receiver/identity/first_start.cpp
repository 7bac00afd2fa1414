// The identity part of a first start, alone, for the tests that kill it part-way.
#include "receiver/identity/identity.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: first_start STATE_DIRECTORY\n";
        return 2;
    }
    try {
        vantorel::receiver::ensure_identity(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
