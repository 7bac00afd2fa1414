// Typing throughput of KeyPoster on X11 into a real Qt window, counted only when
// the window received every character exactly. Needs the display that
// scripts/run-x11-tests.sh sets up:
//   scripts/run-x11-tests.sh build-ci/bench/typing_bench   (or build/bench/... of a default build)
#include "common/text.hpp"
#include "receiver/keys/key_poster_x11.hpp"
#include "receiver/keys/key_poster.hpp"
#include "x11_target.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using vantorel::receiver::KeyPoster;
using vantorel::receiver::X11Pacing;
namespace test = vantorel::test;

// Times post() alone; it returns once the window has read every key event.
void type_into_window(benchmark::State& state, const std::u32string& text, X11Pacing pacing) {
    if (!test::x11_test_display()) {
        state.SkipWithError("VANTOREL_X11_DISPLAY is not set");
        return;
    }
    KeyPoster poster(vantorel::receiver::x11_key_poster_platform(pacing));
    const auto expected = vantorel::text::encode_utf8(text);
    for (auto _ : state) {
        state.PauseTiming();
        test::TypeTarget target(VANTOREL_TYPE_TARGET);
        target.activate();
        state.ResumeTiming();
        poster.post(text, "none");
        state.PauseTiming();
        const auto difference = test::first_difference(expected, target.finish().field);
        state.ResumeTiming();
        if (!difference.empty()) {
            state.SkipWithError(difference.c_str());
            return;
        }
    }
    state.counters["chars_per_second"] = benchmark::Counter(
        static_cast<double>(text.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TypeBarcode(benchmark::State& state) { type_into_window(state, test::barcode_text(2048), {}); }
void BM_TypeMixed(benchmark::State& state) { type_into_window(state, test::mixed_text(2048), {}); }
void BM_TypeDigitsAndLowerCase(benchmark::State& state) {
    std::u32string text;
    const std::u32string alphabet = U"0123456789abcdefghijklmnopqrstuvwxyz";
    for (std::size_t i = 0; text.size() < 2048; i += 7) text.push_back(alphabet[i % alphabet.size()]);
    type_into_window(state, text, {});
}
// Windows that do not answer pings get the fixed pauses; shown for comparison.
void BM_TypeMixedWithoutPings(benchmark::State& state) {
    X11Pacing pacing;
    pacing.ping_every = 0;
    type_into_window(state, test::mixed_text(2048), pacing);
}

BENCHMARK(BM_TypeBarcode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TypeMixed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TypeDigitsAndLowerCase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TypeMixedWithoutPings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
