// Build step: makes the identity the tests copy, in the directory given.
#include "receiver/identity/identity.hpp"

#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_test_identity DIRECTORY\n";
        return 2;
    }
    try {
        std::filesystem::remove_all(argv[1]);
        vantorel::receiver::ensure_identity(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "make_test_identity: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
