// Reserve + finish pairs beside their floor, taken in turns in the same directory so
// that the disk's drift falls on both alike. A pair is two commits, each waiting for
// its sync, and once the ledger's log has been through a checkpoint each commit writes
// over pages of it: the floor of a pair is two one-page overwrites of an existing file,
// each followed by fdatasync. "ratio" (pair / floor, means) is the figure to watch.
// Beside them, "frames_p50_us": the same three pages written as the log's frames are
// (FrameOverwrite), so that what a pair takes beyond the floor splits into what the
// log's layout costs the disk and what the ledger's own work costs.
//
// The temporary directory is made beside the executable (on the build's file
// system, not a RAM disk) unless VANTOREL_BENCH_DIR names another parent.
#include "page_overwrite.hpp"
#include "protocol/ledger.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_dir;

double micros(Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); }

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

using vantorel::bench::FrameOverwrite;
using vantorel::bench::mean;
using vantorel::bench::PageOverwrite;

std::string event_id(unsigned n) {
    char id[48];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012u", n);
    return id;
}

void BM_ReserveFinishPair(benchmark::State& state) {
    const fs::path path = g_dir / "events.sqlite";
    PageOverwrite floor{g_dir / "page-probe"};
    FrameOverwrite frames{g_dir / "frame-probe"};
    if (!floor.ok() || !frames.ok()) {
        state.SkipWithError("cannot write the probe file");
        return;
    }
    unsigned n = 0;
    {
        // A ledger in use: its log written through past a checkpoint, then the program
        // restarted, as at every start but the first.
        vantorel::protocol::Ledger warm{path};
        for (int i = 0; i < 400; ++i) {
            const std::string id = event_id(n++);
            warm.reserve(id, "scan", U"4006381333931");
            warm.finish(id, "input_sent");
        }
    }
    vantorel::protocol::Ledger ledger{path};
    std::vector<double> pairs;
    std::vector<double> floors;
    std::vector<double> frame_floors;
    for (auto _ : state) {
        const std::string id = event_id(n++);
        auto begin = Clock::now();
        auto r = ledger.reserve(id, "scan", U"4006381333931");
        benchmark::DoNotOptimize(r);
        ledger.finish(id, "input_sent");
        pairs.push_back(micros(Clock::now() - begin));

        state.PauseTiming();
        begin = Clock::now();
        if (!floor.write_once() || !floor.write_once()) {
            state.SkipWithError("write or fdatasync failed");
            break;
        }
        floors.push_back(micros(Clock::now() - begin));
        begin = Clock::now();
        // A fresh reservation writes its row's page and its key's, its outcome the row's.
        if (!frames.commit(2) || !frames.commit(1)) {
            state.SkipWithError("write or fdatasync failed");
            break;
        }
        frame_floors.push_back(micros(Clock::now() - begin));
        state.ResumeTiming();
    }
    ledger.close();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
    state.counters["pair_us"] = mean(pairs);
    state.counters["floor_us"] = mean(floors);
    state.counters["pair_p50_us"] = percentile(pairs, 0.50);
    state.counters["floor_p50_us"] = percentile(floors, 0.50);
    state.counters["pair_p95_us"] = percentile(pairs, 0.95);
    state.counters["floor_p95_us"] = percentile(floors, 0.95);
    state.counters["frames_p50_us"] = percentile(frame_floors, 0.50);
    state.counters["ratio"] = mean(floors) > 0 ? mean(pairs) / mean(floors) : 0;
}
BENCHMARK(BM_ReserveFinishPair)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const char* parent_env = std::getenv("VANTOREL_BENCH_DIR");
    std::error_code ec;
    fs::path parent = parent_env ? fs::path(parent_env) : fs::absolute(argv[0], ec).parent_path();
    std::string pattern = (parent / "ledger-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = pattern;
    std::printf("directory: %s\n", g_dir.c_str());

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(g_dir, ec);
    return 0;
}
