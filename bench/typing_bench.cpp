// Typing throughput of KeyPoster on X11 into real windows, counted only when the
// window received every character exactly and the keyboard map is as it was: the
// tests' Qt window, which answers pings, and an xterm in raw mode and a Swing text
// area, which do not. Needs the display that scripts/run-x11-tests.sh sets up:
//   scripts/run-x11-tests.sh build-ci/bench/typing_bench   (or build/bench/... of a default build)
#include "common/text.hpp"
#include "receiver/keys/key_poster_x11.hpp"
#include "receiver/keys/key_poster.hpp"
#include "x11_target.hpp"

#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using vantorel::receiver::KeyPoster;
namespace test = vantorel::test;

std::vector<std::string> qt_window() { return {VANTOREL_TYPE_TARGET}; }
std::vector<std::string> xterm() { return {"/usr/bin/python3", VANTOREL_SUPPORT_DIR "/xterm_target.py"}; }
std::vector<std::string> swing() {
    return {"/usr/bin/java", "--add-opens", "java.desktop/java.awt=ALL-UNNAMED", "--add-exports",
            "java.desktop/sun.awt.X11=ALL-UNNAMED", VANTOREL_SUPPORT_DIR "/SwingTarget.java"};
}

// Times post() alone; it returns once the window has read every key event.
void type_into(benchmark::State& state, const std::vector<std::string>& client, const std::u32string& text,
               bool caps_lock = false) {
    if (!test::x11_test_display()) {
        state.SkipWithError("VANTOREL_X11_DISPLAY is not set");
        return;
    }
    KeyPoster poster(vantorel::receiver::native_key_poster_platform());
    const auto expected = vantorel::text::encode_utf8(text);
    if (caps_lock) test::tap_key(XK_Caps_Lock);
    const auto map_before = test::keyboard_map();
    double restore_seconds = 0;  // the longest wait for the map to come back after a text
    for (auto _ : state) {
        state.PauseTiming();
        test::TypeTarget target(client);
        target.activate();
        state.ResumeTiming();
        poster.post(text, vantorel::receiver::Suffix::none);
        // Only post() is timed: the reading back and the wait for the map are not.
        state.PauseTiming();
        const auto typed = target.finish();
        // xterm's screen is not read back: its raw-mode transcript is what the terminal received.
        const auto difference = test::first_difference(expected, client == xterm() ? typed.keys : typed.field);
        // For a window that answers no ping borrowed keycodes go back once a slow
        // client would be done with them, and the next text waits for that.
        const auto typed_at = std::chrono::steady_clock::now();
        const bool map_back = difference.empty() && test::keyboard_map_returns_to(map_before);
        restore_seconds = std::max(restore_seconds,
                                   std::chrono::duration<double>(std::chrono::steady_clock::now() - typed_at).count());
        state.ResumeTiming();
        if (!difference.empty()) {
            state.SkipWithError(difference.c_str());
            break;
        }
        if (!map_back) {
            state.SkipWithError("the keyboard map was not restored");
            break;
        }
    }
    if (caps_lock) test::tap_key(XK_Caps_Lock);
    state.counters["map_back_after_s"] = restore_seconds;
    state.counters["chars_per_second"] = benchmark::Counter(
        static_cast<double>(text.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Barcode10_Pinging(benchmark::State& state) { type_into(state, qt_window(), test::barcode_text(10)); }
void BM_Barcode10_NotPinging(benchmark::State& state) { type_into(state, xterm(), test::barcode_text(10)); }
void BM_Barcode2048_Pinging(benchmark::State& state) { type_into(state, qt_window(), test::barcode_text(2048)); }
void BM_Barcode2048_NotPinging(benchmark::State& state) { type_into(state, xterm(), test::barcode_text(2048)); }
void BM_Mixed2048_Pinging(benchmark::State& state) { type_into(state, qt_window(), test::mixed_text(2048)); }
void BM_Mixed2048_NotPinging(benchmark::State& state) { type_into(state, xterm(), test::mixed_text(2048)); }
void BM_Scripts500_Pinging(benchmark::State& state) { type_into(state, qt_window(), test::scripts_text(500)); }
void BM_Scripts500_NotPinging(benchmark::State& state) { type_into(state, xterm(), test::scripts_text(500)); }
void BM_Scripts500_Swing(benchmark::State& state) { type_into(state, swing(), test::scripts_text(500)); }
void BM_CapsLockBarcode10_NotPinging(benchmark::State& state) {
    type_into(state, xterm(), test::barcode_text(10), true);
}
void BM_CapsLockMixed2048_Pinging(benchmark::State& state) {
    type_into(state, qt_window(), test::mixed_text(2048), true);
}

BENCHMARK(BM_Barcode10_Pinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Barcode10_NotPinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Barcode2048_Pinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Barcode2048_NotPinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Mixed2048_Pinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Mixed2048_NotPinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Scripts500_Pinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Scripts500_NotPinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Scripts500_Swing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CapsLockBarcode10_NotPinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CapsLockMixed2048_Pinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
