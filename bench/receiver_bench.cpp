// End-to-end delivery through real TLS on loopback with the ledger on disk: phones
// send events to an armed receiver whose injector types nothing. The durable-write
// floor in the same directory shows how much of each event is the ledger's two commits.
#include "localization/localization.hpp"
#include "receiver/service/receiver.hpp"
#include "support/recording_injector.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vantorel::test::TestPhone;

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double micros(Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); }

std::string event_id(long n) {
    char text[40];
    std::snprintf(text, sizeof text, "0b7e4c1a-2f3d-4e5a-9b6c-%012ld", n);
    return text;
}

// Arguments: phones, events per phone per iteration.
void BM_Delivery(benchmark::State& state) {
    const int phones = static_cast<int>(state.range(0));
    const int events = static_cast<int>(state.range(1));
    const vantorel::test::TempDir scratch;
    const fs::path home = scratch.path() / "state";
    vantorel::test::copy_test_identity(home);
    vantorel::receiver::Receiver receiver(home, std::make_shared<vantorel::test::RecordingInjector>(), 0);
    receiver.ui_events().set_capacity(16);
    receiver.start();
    receiver.set_armed(true);

    // The phones stay connected across iterations: a phone that reconnects at once
    // may find its old connection's slot not yet given back (all four are in use).
    std::vector<double> handshakes;  // connect + TLS + hello, microseconds
    std::vector<std::unique_ptr<TestPhone>> connected;
    for (int p = 0; p < phones; ++p) {
        auto begin = Clock::now();
        auto phone = std::make_unique<TestPhone>(receiver.port(), receiver.fingerprint());
        if (phone->hello(receiver.token(), "bench").find("\"ok\"") == std::string::npos) {
            state.SkipWithError("hello refused");
            return;
        }
        handshakes.push_back(micros(Clock::now() - begin));
        connected.push_back(std::move(phone));
    }

    std::mutex lock;
    std::vector<double> latencies;   // scan sent -> final reply, microseconds
    long next_id = 0;
    long delivered = 0;

    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int p = 0; p < phones; ++p) {
            long first = next_id;
            next_id += events;
            threads.emplace_back([&, first, p] {
                TestPhone& phone = *connected[static_cast<std::size_t>(p)];
                std::vector<double> mine;
                for (long i = first; i < first + events; ++i) {
                    auto sent = Clock::now();
                    phone.send_json({{"v", 1}, {"type", "scan"}, {"id", event_id(i)}, {"text", "4006381333931"}});
                    std::string received = phone.reply();
                    std::string outcome = phone.reply();
                    if (outcome.find("input_sent") == std::string::npos) throw std::runtime_error("not delivered");
                    mine.push_back(micros(Clock::now() - sent));
                }
                std::lock_guard guard(lock);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
                delivered += events;
            });
        }
        for (auto& thread : threads) thread.join();
    }
    connected.clear();
    receiver.close();

    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["hello_p50_us"] = percentile(handshakes, 0.50);
}
BENCHMARK(BM_Delivery)->Args({1, 50})->Args({4, 50})->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor under every ledger commit, in the same kind of directory: one page of
// an existing file overwritten and fdatasync'ed, as the write-ahead log is written.
void BM_PageOverwriteFloor(benchmark::State& state) {
    const vantorel::test::TempDir home;
    const fs::path file = home.path() / "sync-probe";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char page[4096] = {};
    if (fd < 0 || ::pwrite(fd, page, sizeof page, 0) != static_cast<ssize_t>(sizeof page) || ::fsync(fd) != 0) {
        state.SkipWithError("cannot create the probe file");
        if (fd >= 0) ::close(fd);
        return;
    }
    for (auto _ : state) {
        if (::pwrite(fd, page, sizeof page, 0) != static_cast<ssize_t>(sizeof page) || ::fdatasync(fd) != 0) {
            state.SkipWithError("write or fdatasync failed");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_PageOverwriteFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("LANGUAGE", "en", 1);
    vantorel::localization::initialize(VANTOREL_BENCH_DATA_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
