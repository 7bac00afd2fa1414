// The main window as the program shows it, but with the platform word of another
// system, so that one display can show what Mac and Windows users read:
//   window_preview WORD HOST STATE_DIR
// Runs until it is killed. The language is the one LANGUAGE names; the receiver
// listens on a free port with the tests' identity, and its key poster types nothing.
// scripts/take-screenshots.sh drives it (SHOT_COMPUTER_WORDS).
#include "localization/localization.hpp"
#include "receiver/service/receiver.hpp"
#include "receiver/window/main_window.hpp"
#include "support/test_identity.hpp"

#include <QApplication>

#include <openssl/crypto.h>

#include <filesystem>
#include <iostream>

namespace {

class Stand_in : public vantorel::receiver::Injector {
public:
    bool trusted(bool) override { return true; }
    void post(const std::u32string&, vantorel::receiver::Suffix) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: window_preview WORD HOST STATE_DIR\n";
        return 2;
    }
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    vantorel::localization::initialize(VANTOREL_DATA_DIR);
    const std::filesystem::path state = argv[3];
    vantorel::test::copy_test_identity(state);
    vantorel::receiver::Receiver receiver(state, std::make_shared<Stand_in>(), 0);
    receiver.start();
    int status = 0;
    {
        QApplication app(argc, argv);
        auto* window = new vantorel::receiver::window::MainWindow(receiver, argv[2], argv[1]);
        window->show();
        window->start_polling();
        status = app.exec();
        delete window;
    }
    receiver.close();
    return status;
}
