/*
 * Times wire reading and reply encoding. The reading benchmarks build one line, loop it through
 * RepeatingSource into a LineReader kept for the whole run, and take one message per iteration, so
 * the reader's state carries over between iterations. Encoding needs no source and works on a
 * fixed field list.
 */
#include "protocol/wire.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

using namespace vantorel::protocol;

namespace {

// Replays the same bytes forever, as a busy connection would deliver them.
class RepeatingSource : public vantorel::ByteReader {
public:
    explicit RepeatingSource(std::string line) : line_(std::move(line)) {}
    // Fills the whole buffer, wrapping as needed: with a 100-byte line at position 90, a read of
    // 30 copies 10 bytes, then 20 from the start. The line must not be empty, since its length is
    // the divisor.
    std::size_t read_some(std::uint8_t* buffer, std::size_t max) override {
        std::size_t n = 0;
        while (n < max) {
            const std::size_t piece = std::min(max - n, line_.size() - pos_);
            std::memcpy(buffer + n, line_.data() + pos_, piece);
            n += piece;
            pos_ = (pos_ + piece) % line_.size();
        }
        return n;
    }

private:
    std::string line_;
    std::size_t pos_ = 0;
};

std::string event_line(std::size_t text_length) {
    return R"({"v":1,"type":"scan","id":"0f8fad5b-d9cb-469f-a165-70867728950e","text":")" +
           std::string(text_length, 'x') + "\"}\n";
}

void BM_ReadAndValidateEvent(benchmark::State& state) {
    const std::string line = event_line(static_cast<std::size_t>(state.range(0)));
    RepeatingSource source(line);
    LineReader reader(source);
    for (auto _ : state) {
        benchmark::DoNotOptimize(validate_event(read_message(reader)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadAndValidateEvent)->Arg(13)->Arg(2048);

void BM_ReadLongestLine(benchmark::State& state) {
    const std::string head = R"({"v":1,"pad":")";
    // The 3 taken off are the closing quote, brace and newline, so the line is exactly MAX_LINE
    // bytes with its newline counted.
    const std::string line = head + std::string(MAX_LINE - head.size() - 3, 'x') + "\"}\n";
    RepeatingSource source(line);
    LineReader reader(source);
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_message(reader));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadLongestLine);

void BM_EncodeStatusReply(benchmark::State& state) {
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"type", "status"}, {"id", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"status", "input_sent"}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_reply(fields));
    }
}
BENCHMARK(BM_EncodeStatusReply);

}  // namespace

BENCHMARK_MAIN();
