// An armed receiver as a separate process, for the test that kills it at random:
// every post is appended to a file and flushed to disk before post() returns, so the
// record of what was typed survives the kill. Prints the bound port, then serves
// until it is killed. A text that ends in "!" fails to type and is not recorded; one
// that ends in "~" is recorded half typed and then takes a minute, for a kill to cut.
#include "common/errors.hpp"
#include "common/text.hpp"
#include "receiver/service/receiver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

class AppendingInjector : public vantorel::receiver::Injector {
public:
    explicit AppendingInjector(std::filesystem::path file) : file_(std::move(file)) {}
    bool trusted(bool) override { return true; }
    void post(const std::u32string& text, vantorel::receiver::Suffix) override {
        std::string line = vantorel::text::encode_wtf8(text) + "\n";
        if (line.ends_with("!\n")) throw vantorel::IoFailure("this text never types");
        const bool slow = line.ends_with("~\n");
        if (slow) line = vantorel::text::encode_wtf8(text.substr(0, text.size() / 2));
        const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
        // One write: O_APPEND puts the whole line at the end in one step.
        const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (!whole || ::fsync(fd) != 0) std::abort();
        ::close(fd);
        if (slow) std::this_thread::sleep_for(std::chrono::minutes(1));
    }

private:
    std::filesystem::path file_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: armed_receiver STATE_DIRECTORY TYPED_FILE\n";
        return 2;
    }
    try {
        vantorel::receiver::Receiver receiver(argv[1], std::make_shared<AppendingInjector>(argv[2]), 0);
        receiver.start();
        if (!receiver.set_armed(true)) return 1;
        std::cout << receiver.port() << std::endl;
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
