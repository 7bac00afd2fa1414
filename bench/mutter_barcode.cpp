// A 13-digit barcode with Tab, and 2,000 characters of the layout with Enter, typed
// through GNOME's remote-desktop interface into a GTK 3 entry on a headless mutter: the
// time post() takes (it returns once mutter took the last key), the time until the
// entry has the text (read back from the file it writes), and, through a real Receiver,
// the time from a phone's scan to its "input_sent" reply. Run it through
// scripts/run-wayland-tests.sh:
//   VANTOREL_WAYLAND_SESSION=mutter scripts/run-wayland-tests.sh build-ci/bench/mutter_barcode [rounds]
#include "common/text.hpp"
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/remote_desktop.hpp"
#include "receiver/service/receiver.hpp"
#include "localization/localization.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using vantorel::receiver::Suffix;

// Reads the whole file again on each call. One that can't be opened gives an empty string, so
// until_keys() just polls on while the report isn't there yet.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Milliseconds from `start` until the entry's report holds `keys` after its U+001F;
// negative after 30 s.
double until_keys(const fs::path& file, const std::string& keys, Clock::time_point start) {
    while (true) {
        const std::string report = read(file);
        const auto cut = report.find('\x1f');
        // The compare runs to the end of the report, so a missing, wrong or surplus key is no
        // match. A report without the separator is not ready either.
        if (cut != std::string::npos && report.compare(cut + 1, std::string::npos, keys) == 0) break;
        // Tested only after a failed compare, so keys that are wrong for good cost the full 30 s
        // before the -1.
        if (Clock::now() - start > 30s) return -1;
        std::this_thread::sleep_for(200us);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Sorts its own copy, leaving the caller's rounds in order. The median is the element at size / 2,
// for 20 rounds ms[10], the upper of the middle two.
void print(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s median %8.2f ms  min %8.2f  max %8.2f  (%zu rounds)\n", what, ms[ms.size() / 2], ms.front(),
                ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("VANTOREL_MUTTER_TESTS") == nullptr) {
        std::fputs("run it through VANTOREL_WAYLAND_SESSION=mutter scripts/run-wayland-tests.sh\n", stderr);
        return 2;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::string barcode = "4006381333931";
    std::u32string long_text;
    const std::u32string pool = U"Ab1 xyZ ~!@#$%^&*()_+{}|:\"<>? `-=[]\\;',./";
    // The pool has 41 characters, so the text is 48 full passes (1,968) and the first 32 once
    // more, ending in '-'.
    for (std::size_t i = 0; i < 2000; ++i) long_text.push_back(pool[i % pool.size()]);

    vantorel::localization::initialize(VANTOREL_BENCH_DATA_DIR);
    // Shared with the receiver below, so direct posts and the phone's scans go through one and the
    // same poster.
    const auto shared_poster = std::make_shared<vantorel::receiver::KeyPoster>(
        vantorel::receiver::remote_desktop_key_poster_platform(vantorel::receiver::native_remote_desktop_platform(),
                                                               vantorel::receiver::own_window_focus()));
    vantorel::receiver::KeyPoster& poster = *shared_poster;
    poster.post(U"", Suffix::none);  // the session's keyboard, before the window opens
    std::this_thread::sleep_for(300ms);

    vantorel::test::TempDir dir;
    const fs::path out = dir.path() / "gtk.txt";
    vantorel::test::ChildProcess gtk("/usr/bin/python3", {VANTOREL_BENCH_SUPPORT_DIR "/gtk_wayland_target.py", out.string()},
                                     {"GDK_BACKEND=wayland"});
    // Skips other output until the script prints "focus". The 20 s hold for each line, not for the
    // whole wait; an empty result differs from "focus" too and so reaches the check inside.
    for (auto line = gtk.read_stdout_line(20s); line != "focus"; line = gtk.read_stdout_line(20s)) {
        if (!line) {
            std::fprintf(stderr, "the GTK window never took the focus: %s\n", gtk.stderr_text().c_str());
            return 1;
        }
    }

    vantorel::test::TempDir home;
    vantorel::test::copy_test_identity(home.path());
    vantorel::receiver::Receiver receiver(home.path(), shared_poster, 0);
    receiver.start();
    receiver.set_armed(true);
    // The same suffix as in the direct posts, so a scan adds the same 14 keys to the entry as a
    // post does.
    receiver.set_suffix(Suffix::tab);
    vantorel::test::TestPhone phone(receiver.port(), receiver.fingerprint());
    phone.hello(receiver.token(), "bench phone");

    // All that was typed since the start: the entry is never cleared, so each wait compares its
    // full content, and one wrong key fails the later waits as well.
    std::string keys;
    std::vector<double> post_returns, arrived, scan_to_sent;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        // Widening char by char is enough here, as the barcode is all ASCII digits.
        poster.post(std::u32string(barcode.begin(), barcode.end()), Suffix::tab);
        post_returns.push_back(ms_since(start));
        // The report is expected to show Tab as U+21E5, and Enter, after the long text, as U+23CE.
        keys += barcode + "\u21e5";
        // Counted from before post(), so this includes the time in post_returns. A minimum of -1
        // in the printed line means that a round timed out.
        arrived.push_back(until_keys(out, keys, start));

        char id[40];
        // The padded round number completes a 36-character id, different in each round: round 7
        // ends in 000000000007.
        std::snprintf(id, sizeof id, "7e4d5c2b-3e5f-4a6b-8c7d-%012d", round);
        start = Clock::now();
        phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", barcode}});
        // Each scan gets two replies. The clock stops at the second, which has to be the
        // "input_sent" one; reading both also keeps the next round's replies in step.
        const std::string received = phone.reply();
        const std::string sent = phone.reply();
        scan_to_sent.push_back(ms_since(start));
        if (sent.find("input_sent") == std::string::npos) {
            std::fprintf(stderr, "the scan was answered %s then %s\n", received.c_str(), sent.c_str());
            return 1;
        }
        keys += barcode + "\u21e5";
        // Not a measurement: it keeps the next round from starting while this scan's keys are
        // still on their way.
        until_keys(out, keys, start);
    }
    receiver.close();
    print("barcode: post() returns", post_returns);
    print("barcode: in the GTK entry", arrived);
    print("barcode: phone's scan to its input_sent reply", scan_to_sent);

    const auto start = Clock::now();
    poster.post(long_text, Suffix::enter);
    const double posted = ms_since(start);
    keys += vantorel::text::encode_utf8(long_text) + "\u23ce";
    const double in_entry = until_keys(out, keys, start);
    // Characters per millisecond times 1,000: 500 ms would print 4,000 characters/s. The Enter is
    // not counted.
    std::printf("2,000 characters of the layout: post() %.0f ms (%.0f characters/s), in the entry %.0f ms\n", posted,
                2000 / posted * 1000, in_entry);
    const std::string report = read(out);
    // Read afresh, so keys that came in after the wait had matched are noticed too.
    const bool exact = report.substr(report.find('\x1f') + 1) == keys;
    std::printf("the entry holds every key exactly: %s\n", exact ? "yes" : "no");
    return exact && in_entry >= 0 ? 0 : 1;
}
