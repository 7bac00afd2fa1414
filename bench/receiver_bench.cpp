// End-to-end delivery through real TLS on loopback with the ledger on disk: phones
// send events to an armed receiver whose injector types nothing. Each round of events
// is followed by as many floor pairs in the state directory, two one-page overwrites
// of an existing file each followed by fdatasync (what the ledger's two commits write
// over its log), so that the disk's drift falls on events and floor alike.
#include "localization/localization.hpp"
#include "page_overwrite.hpp"
#include "protocol/ledger.hpp"
#include "receiver/service/receiver.hpp"
#include "support/recording_injector.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <benchmark/benchmark.h>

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

using vantorel::bench::mean;
using vantorel::bench::PageOverwrite;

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
    {
        // A ledger in use: its log written through past a checkpoint, then the program
        // restarted, as at every start but the first.
        vantorel::protocol::Ledger warm{home / "events.sqlite"};
        for (int i = 0; i < 400; ++i) {
            const std::string id = "warm-" + std::to_string(i);
            warm.reserve(id, "scan", U"4006381333931");
            warm.finish(id, "input_sent");
        }
    }
    PageOverwrite floor{home / "page-probe"};
    if (!floor.ok()) {
        state.SkipWithError("cannot write the probe file");
        return;
    }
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
    std::vector<double> floors;      // two overwrites and syncs, microseconds
    long next_id = 0;
    long delivered = 0;
    Clock::duration delivering{};

    for (auto _ : state) {
        const auto round = Clock::now();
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
        delivering += Clock::now() - round;

        state.PauseTiming();
        for (int i = 0; i < phones * events; ++i) {
            const auto begin = Clock::now();
            if (!floor.write_once() || !floor.write_once()) {
                state.SkipWithError("write or fdatasync failed");
                break;
            }
            floors.push_back(micros(Clock::now() - begin));
        }
        state.ResumeTiming();
    }
    connected.clear();
    receiver.close();

    const double seconds = std::chrono::duration<double>(delivering).count();
    state.counters["events_per_s"] = seconds > 0 ? static_cast<double>(delivered) / seconds : 0;
    // Wall time per event, all phones together.
    state.counters["event_us"] = delivered > 0 ? seconds * 1e6 / static_cast<double>(delivered) : 0;
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p95_us"] = percentile(latencies, 0.95);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["mean_us"] = mean(latencies);
    state.counters["floor_p50_us"] = percentile(floors, 0.50);
    state.counters["floor_p95_us"] = percentile(floors, 0.95);
    state.counters["floor_us"] = mean(floors);
    state.counters["hello_p50_us"] = percentile(handshakes, 0.50);
}
BENCHMARK(BM_Delivery)->Args({1, 50})->Args({4, 50})->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    setenv("LANGUAGE", "en", 1);
    vantorel::localization::initialize(VANTOREL_BENCH_DATA_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
