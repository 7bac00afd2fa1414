// A 13-digit barcode with Tab typed into foot on a headless sway, by our poster and by
// Debian's wtype in turn, in the same session: the time until the terminal has the
// characters (read back from the file its cat writes), and for ours the time post()
// takes (it returns once the compositor has handled the last key) and, through a real
// Receiver, the time from a phone's scan to its "input_sent" reply. Run it through
// scripts/run-wayland-tests.sh:
//   scripts/run-wayland-tests.sh build-ci/bench/wayland_barcode [rounds]
#include "common/errors.hpp"
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/key_poster_x11.hpp"
#include "receiver/keys/virtual_keyboard.hpp"
#include "receiver/keys/wayland_key_poster.hpp"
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
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using vantorel::receiver::Suffix;

// On an error file_size() returns the largest uintmax_t, which would end any wait at once. Zero
// instead lets a file that doesn't exist yet count as empty.
std::uintmax_t size_of(const fs::path& file) {
    std::error_code ignored;
    const auto size = fs::file_size(file, ignored);
    return ignored ? 0 : size;
}

// Milliseconds from `start` until `file` holds `size` bytes; negative after 5 s.
double until_size(const fs::path& file, std::uintmax_t size, Clock::time_point start) {
    // Looks at the size only, so wrong characters of the right length pass, and surplus bytes do
    // too. The total at the end of main() catches the surplus.
    while (size_of(file) < size) {
        if (Clock::now() - start > 5s) return -1;
        std::this_thread::sleep_for(100us);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy to sort, as the median, minimum and maximum are read off by position.
void print(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %6.2f ms  min %6.2f  max %6.2f  (%zu rounds)\n", what, ms[ms.size() / 2], ms.front(),
                ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("VANTOREL_WAYLAND_TESTS") == nullptr) {
        std::fputs("run it through scripts/run-wayland-tests.sh\n", stderr);
        return 2;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::u32string barcode = U"4006381333931";
    // Digits and Tab are one byte each in UTF-8, so 13 + 1 = 14 bytes are due for every barcode.
    const std::uintmax_t bytes = barcode.size() + 1;  // and the Tab

    vantorel::localization::initialize(VANTOREL_BENCH_DATA_DIR);
    // Kept in a variable because both the poster's platform and the check for a keyboard below use
    // it.
    const auto keyboards = vantorel::receiver::native_virtual_keyboard_platform();
    const auto shared_poster = std::make_shared<vantorel::receiver::KeyPoster>(vantorel::receiver::desktop_key_poster_platform(
        vantorel::receiver::x11_key_poster_platform(),
        vantorel::receiver::virtual_key_poster_platform(keyboards, vantorel::receiver::own_window_focus())));
    vantorel::receiver::KeyPoster& poster = *shared_poster;
    if (keyboards->keyboard() == nullptr) {  // the seat's keyboard, before the window opens
        std::fputs("no virtual keyboard\n", stderr);
        return 1;
    }

    vantorel::test::TempDir dir;
    const fs::path out = dir.path() / "foot.txt";
    const fs::path started = dir.path() / "foot.started";
    // Without -icanon the terminal would hold the characters back until an Enter. head swallows
    // the two bytes of the probe before the marker file is made, and only then does cat take over,
    // so the output file starts without the probe.
    vantorel::test::ChildProcess foot("/usr/bin/foot", {"sh", "-c",
                                                        "stty -icanon -echo && head -c 2 >/dev/null && : >'" +
                                                            started.string() + "' && exec cat >'" + out.string() + "'"});
    // Up to 100 tries with 200 ms after each, so at least 20 s before giving up.
    for (int attempt = 0; attempt < 100 && !fs::exists(started); ++attempt) {
        try {
            // U+00B7 is two bytes in UTF-8 (C2 B7), just what head -c 2 waits for: one probe that
            // arrives is enough.
            poster.post(U"\u00b7", Suffix::none);
        } catch (const vantorel::RuntimeRefusal&) {
            // foot has no window with the focus yet
        }
        // Also gives the shell time to make the marker before the loop looks for it; a further
        // probe would end up in cat's output.
        std::this_thread::sleep_for(200ms);
    }
    if (!fs::exists(started)) {
        std::fputs("foot never took the probe\n", stderr);
        return 1;
    }

    vantorel::test::TempDir home;
    vantorel::test::copy_test_identity(home.path());
    vantorel::receiver::Receiver receiver(home.path(), shared_poster, 0);
    receiver.start();
    receiver.set_armed(true);
    receiver.set_suffix(Suffix::tab);
    vantorel::test::TestPhone phone(receiver.port(), receiver.fingerprint());
    phone.hello(receiver.token(), "bench phone");

    std::vector<double> ours_arrived, ours_post, wtype_arrived, scan_to_sent;
    for (int round = 0; round < rounds; ++round) {
        // The file grows through the whole run, so each wait is for 14 bytes more than it held
        // just before. That is right only if nothing from the step before is still arriving, hence
        // the waits and pauses between steps.
        std::uintmax_t before = size_of(out);
        auto start = Clock::now();
        poster.post(barcode, Suffix::tab);
        ours_post.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ours_arrived.push_back(until_size(out, before + bytes, start));
        std::this_thread::sleep_for(50ms);

        before = size_of(out);
        start = Clock::now();
        // Types the same 13 digits and Tab. The clock already runs, so starting the process
        // counts, and the file is first looked at after wtype has ended.
        const auto wtype = vantorel::test::run_to_end("/usr/bin/wtype", {"4006381333931", "-k", "Tab"});
        if (wtype.status != 0) {
            std::fprintf(stderr, "wtype failed: %s\n", wtype.err.c_str());
            return 1;
        }
        wtype_arrived.push_back(until_size(out, before + bytes, start));
        std::this_thread::sleep_for(50ms);

        char id[40];
        // Pads the round to 12 digits, which gives every scan an id of its own.
        std::snprintf(id, sizeof id, "9d2c4b1a-3e5f-4a6b-8c7d-%012d", round);
        before = size_of(out);
        start = Clock::now();
        phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", "4006381333931"}});
        const std::string received = phone.reply();
        // The second reply carries the outcome, so the time runs until it is here, not just until
        // the scan is acknowledged.
        const std::string sent = phone.reply();
        scan_to_sent.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (sent.find("input_sent") == std::string::npos) {
            std::fprintf(stderr, "the scan was answered %s then %s\n", received.c_str(), sent.c_str());
            return 1;
        }
        // The result is dropped on purpose: the wait only lets this scan's bytes land before the
        // next round takes its starting size.
        until_size(out, before + bytes, start);
        std::this_thread::sleep_for(50ms);
    }
    receiver.close();
    print("ours: post() returns", ours_post);
    print("ours: in the terminal", ours_arrived);
    print("wtype: in the terminal (process started)", wtype_arrived);
    print("ours: phone's scan to its input_sent reply", scan_to_sent);
    const auto text = size_of(out);
    std::printf("terminal holds %ju bytes, %ju expected\n", text, static_cast<std::uintmax_t>(3 * rounds * bytes));
    // Three barcodes a round: 20 rounds make 3 * 20 * 14 = 840 bytes. One byte more or less fails
    // the run, whereas a wait that timed out does not if its bytes still came later.
    return text == static_cast<std::uintmax_t>(3 * rounds * bytes) ? 0 : 1;
}
