// Typing throughput of KeyPoster on X11 into real windows, counted only when the
// window received every character exactly and the keyboard map is as it was: the
// tests' Qt window, which answers pings, and an xterm in raw mode and a Swing text
// area, which do not. A text's time runs until its borrowed keycodes are back, as
// that is what a text with other letters after it would wait for; texts one after
// another, which type on what is still lent, are timed as the receiver sends them.
// Needs the display that scripts/run-x11-tests.sh sets up:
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
#include <thread>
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

// Whether the map is `expected` again within `limit`, looked at every millisecond.
bool map_back(const std::vector<unsigned long>& expected, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (test::keyboard_map() != expected) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool skip_without_display(benchmark::State& state) {
    if (test::x11_test_display()) return false;
    state.SkipWithError("VANTOREL_X11_DISPLAY is not set");
    return true;
}

// Times post() and the hand-back of what it borrowed.
void type_into(benchmark::State& state, const std::vector<std::string>& client, const std::u32string& text,
               bool caps_lock = false) {
    if (skip_without_display(state)) return;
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
        // For a window that answers no ping borrowed keycodes go back once a slow
        // client would be done with them.
        const auto typed_at = std::chrono::steady_clock::now();
        const bool back = map_back(map_before);
        state.PauseTiming();
        restore_seconds = std::max(restore_seconds,
                                   std::chrono::duration<double>(std::chrono::steady_clock::now() - typed_at).count());
        const auto typed = target.finish();
        // xterm's screen is not read back: its raw-mode transcript is what the terminal received.
        const auto difference = test::first_difference(expected, client == xterm() ? typed.keys : typed.field);
        state.ResumeTiming();
        if (!difference.empty()) {
            state.SkipWithError(difference.c_str());
            break;
        }
        if (!back) {
            state.SkipWithError("the keyboard map was not restored");
            break;
        }
    }
    if (caps_lock) test::tap_key(XK_Caps_Lock);
    state.counters["map_back_after_s"] = restore_seconds;
    state.counters["chars_per_second"] = benchmark::Counter(
        static_cast<double>(text.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Letters no US key has, from one alphabet, in a different order each time.
std::u32string cyrillic_text(std::size_t length, unsigned seed) {
    const std::u32string letters = U"абвгдежзийклмнопрстуфхцчшщыэюяАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЫЭЮЯ";
    std::u32string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(letters[(i * 7 + seed * 13) % letters.size()]);
    return text;
}

// Into the xterm, which answers no ping, as a phone sends them: three 300-character
// texts of letters off the layout one after another (timed: the three posts), or a
// 100-character one and a 13-digit barcode right after it (timed: the barcode's post).
// Every run reports the same counters, as the other benchmarks'.
void texts_then(benchmark::State& state, bool barcode_after) {
    if (skip_without_display(state)) return;
    KeyPoster poster(vantorel::receiver::native_key_poster_platform());
    const auto map_before = test::keyboard_map();
    const std::u32string barcode = U"4006381333931";
    double restore_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::TypeTarget target(xterm());
        target.activate();
        std::string expected;
        if (barcode_after) {
            poster.post(cyrillic_text(100, 7), vantorel::receiver::Suffix::none);
            expected += vantorel::text::encode_utf8(cyrillic_text(100, 7));
            state.ResumeTiming();
            poster.post(barcode, vantorel::receiver::Suffix::none);
            state.PauseTiming();
            expected += vantorel::text::encode_utf8(barcode);
        } else {
            state.ResumeTiming();
            for (unsigned i = 0; i < 3; ++i) poster.post(cyrillic_text(300, i), vantorel::receiver::Suffix::none);
            state.PauseTiming();
            for (unsigned i = 0; i < 3; ++i) expected += vantorel::text::encode_utf8(cyrillic_text(300, i));
        }
        const auto typed = target.finish();
        const auto difference = test::first_difference(expected, typed.keys);
        const auto typed_at = std::chrono::steady_clock::now();
        const bool back = difference.empty() && map_back(map_before);
        restore_seconds = std::max(restore_seconds,
                                   std::chrono::duration<double>(std::chrono::steady_clock::now() - typed_at).count());
        state.ResumeTiming();
        if (!difference.empty()) {
            state.SkipWithError(difference.c_str());
            break;
        }
        if (!back) {
            state.SkipWithError("the keyboard map was not restored");
            break;
        }
    }
    state.counters["map_back_after_s"] = restore_seconds;
    state.counters["chars_per_second"] = benchmark::Counter(
        static_cast<double>(barcode_after ? barcode.size() : 900) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_ThreeTexts300_NotPinging(benchmark::State& state) { texts_then(state, false); }
void BM_BarcodeAfterText100_NotPinging(benchmark::State& state) { texts_then(state, true); }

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
BENCHMARK(BM_ThreeTexts300_NotPinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BarcodeAfterText100_NotPinging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
