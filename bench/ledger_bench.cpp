// Reserve + finish pairs against the cost of one durable write of the kind a commit
// makes, in the same directory: one page of an existing file overwritten and
// fdatasync'ed (the write-ahead log is written over from its start once it has been
// checkpointed). A ledger that commits twice per event cannot beat two of them, so
// the ratio printed at the end is the figure to watch.
//
// The temporary directory is made beside the executable (on the build's file
// system, not a RAM disk) unless VANTOREL_BENCH_DIR names another parent.
#include "protocol/ledger.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

fs::path g_dir;

void BM_ReserveFinishPair(benchmark::State& state) {
    const fs::path path = g_dir / "events.sqlite";
    vantorel::protocol::Ledger ledger{path};
    unsigned n = 0;
    char id[48];
    for (auto _ : state) {
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012u", n++);
        auto r = ledger.reserve(id, "scan", U"0123456789012");
        benchmark::DoNotOptimize(r);
        ledger.finish(id, "input_sent");
    }
    state.SetItemsProcessed(state.iterations());
    ledger.close();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

void BM_PageOverwriteSync(benchmark::State& state) {
    const fs::path path = g_dir / "sync-probe";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char page[4096] = "one page, as the ledger's log writes it";
    // The file and its size exist before the first timed write, as the log does.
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
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
    fs::remove(path);
}

BENCHMARK(BM_ReserveFinishPair)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageOverwriteSync)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps the mean real time per iteration of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
                seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& seconds() const { return seconds_; }

private:
    std::map<std::string, double> seconds_;
};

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

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fs::remove_all(g_dir, ec);

    const auto& s = reporter.seconds();
    const auto pair = s.find("BM_ReserveFinishPair");
    const auto sync = s.find("BM_PageOverwriteSync");
    if (pair != s.end() && sync != s.end()) {
        std::printf("reserve+finish pairs: %.0f/s (%.1f us each)\n", 1 / pair->second, pair->second * 1e6);
        std::printf("page + fdatasync:     %.0f/s (%.1f us each)\n", 1 / sync->second, sync->second * 1e6);
        std::printf("pair / sync ratio:    %.2f (floor 2.00: two commits per event)\n", pair->second / sync->second);
    }
    return 0;
}
