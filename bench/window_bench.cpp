// The window: the pairing code redone on a keystroke, start to the first paint once
// the listener is open, and the resident memory with the window up. Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise (under
// scripts/run-x11-tests.sh with QT_QPA_PLATFORM=xcb for a real display).
#include "localization/localization.hpp"
#include "receiver/identity/identity.hpp"
#include "receiver/service/receiver.hpp"
#include "receiver/window/main_window.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <openssl/crypto.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The program makes the application object after the listener is open, so its cost
// counts towards the first paint too.
double toolkit_ms = 0;

namespace fs = std::filesystem;
using vantorel::receiver::Receiver;
using vantorel::receiver::window::MainWindow;

class NoOpInjector : public vantorel::receiver::Injector {
public:
    bool trusted(bool) override { return true; }
    void post(const std::u32string&, vantorel::receiver::Suffix) override {}
};

const fs::path& identity_home() {
    static const fs::path home = [] {
        std::string pattern = (fs::temp_directory_path() / "vantorel-window-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        vantorel::receiver::ensure_identity(pattern);
        return fs::path(pattern);
    }();
    return home;
}

std::unique_ptr<Receiver> started_receiver() {
    auto receiver = std::make_unique<Receiver>(identity_home(), std::make_shared<NoOpInjector>(), 0);
    receiver->start();
    return receiver;
}

// Kilobytes of this process's resident set, from /proc.
double resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
    }
    return 0;
}

// Notes the first paint the window gets.
class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// One keystroke in the address entry: trim, URI, encode, scale, set.
void BM_RefreshQrPerKeystroke(benchmark::State& state) {
    auto receiver = started_receiver();
    auto window = std::make_unique<MainWindow>(*receiver, "192.168.1.20");
    window->show();
    auto* entry = window->findChild<QLineEdit*>("address_entry");
    const QString addresses[] = {QStringLiteral("192.168.1.21"), QStringLiteral("192.168.1.2")};
    int i = 0;
    for (auto _ : state) {
        entry->setText(addresses[i++ & 1]);
    }
    window.reset();
    receiver->close();
}
BENCHMARK(BM_RefreshQrPerKeystroke)->Unit(benchmark::kMicrosecond);

// From the listener being open to the window's first paint. The first iteration pays
// the toolkit's one-time costs (fonts, plug-ins) as the program does; the cold figure
// adds the making of the application object.
void BM_StartToFirstPaint(benchmark::State& state) {
    double cold_ms = -1;
    double rss_kib = 0;
    for (auto _ : state) {
        auto receiver = started_receiver();
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>(*receiver, "192.168.1.20");
        FirstPaint paint;
        window->installEventFilter(&paint);
        window->show();
        window->start_polling();
        while (!paint.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        if (cold_ms < 0) cold_ms = ms;
        rss_kib = std::max(rss_kib, resident_kib());
        window->removeEventFilter(&paint);
        window.reset();
        receiver->close();
    }
    state.counters["cold_first_paint_ms"] = cold_ms + toolkit_ms;
    state.counters["rss_with_window_MiB"] = rss_kib / 1024.0;
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    setenv("LANGUAGE", "en", 1);
    vantorel::localization::initialize(VANTOREL_BENCH_DATA_DIR);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    identity_home();
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    toolkit_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
