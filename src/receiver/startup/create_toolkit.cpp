#include "receiver/startup/toolkit.hpp"

#include "common/errors.hpp"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace vantorel::receiver {
namespace {

// The caller's sentence and the handler before ours, while create_toolkit() runs.
const std::function<std::string(const std::string&)>* fatal_sentence = nullptr;
QtMessageHandler previous_handler = nullptr;

// The toolkit aborts after a fatal message; at start-up that message is its failure to
// open any platform, and its advice ("reinstalling may fix this") is no use here.
void on_toolkit_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg || fatal_sentence == nullptr) {
        if (previous_handler != nullptr) previous_handler(type, context, message);
        return;
    }
    const char* platforms = std::getenv("QT_QPA_PLATFORM");
    const std::string reason = std::string("none of the toolkit's platforms could open (QT_QPA_PLATFORM is \"") +
                               (platforms != nullptr ? platforms : "") + "\")";
    const std::string text = (*fatal_sentence)(reason) + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

void create_toolkit(const std::function<std::string(const std::string&)>& sentence,
                    const std::function<void()>& create) {
    if (const auto reason = toolkit_unavailable()) throw Failure(sentence(*reason));
    fatal_sentence = &sentence;
    previous_handler = qInstallMessageHandler(on_toolkit_message);
    struct Restore {
        ~Restore() {
            qInstallMessageHandler(previous_handler);
            fatal_sentence = nullptr;
        }
    } restore;
    create();
}

}  // namespace vantorel::receiver
