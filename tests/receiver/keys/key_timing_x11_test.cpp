// What receiving applications make of the server's time stamps on our key events:
// toolkits that take a release and a press of the same key at the same time for
// auto-repeat, and the pause asked for with the key delay. Read back from the
// application as typed. Runs from scripts/run-x11-tests.sh.
#include "common/text.hpp"
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/key_poster_x11.hpp"
#include "support/child_groups.hpp"
#include "temp_dir.hpp"
#include "x11_target.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace vantorel::receiver {
namespace {

using namespace std::chrono_literals;
using test::TypeTarget;

class KeyTiming : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::x11_test_display()) GTEST_SKIP() << "VANTOREL_X11_DISPLAY is not set";
    }
};

// Twelve-digit codes in which digits come twice and more in a row, with the ones
// a spreadsheet got wrong.
std::vector<std::u32string> repeated_digit_codes() {
    std::vector<std::u32string> codes{U"891349637738", U"112233445566", U"000000000000", U"990011223344"};
    std::mt19937 random(24);
    while (codes.size() < 30) {
        std::u32string code(1, static_cast<char32_t>(U'0' + random() % 10));
        while (code.size() < 12) code.push_back(random() % 3 == 0 ? code.back() : static_cast<char32_t>(U'0' + random() % 10));
        codes.push_back(code);
    }
    return codes;
}

// Words whose doubled letters are typed on one borrowed keycode, twice.
std::vector<std::u32string> repeated_letter_words() {
    return {U"Ассоциация", U"Ελλάδα", U"пицца", U"Θάλασσα", U"$9.99", U"Straße", U"€€€ 100", U"ÄÄÖÖ"};
}

std::string lines_of(const std::vector<std::u32string>& texts) {
    std::string joined;
    for (const auto& text : texts) joined += text::encode_utf8(text) + "\n";
    return joined;
}

struct KeyEventTime {
    bool press;
    unsigned keycode;
    unsigned long time;
};

std::vector<KeyEventTime> read_times(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<KeyEventTime> events;
    std::string kind;
    KeyEventTime event{};
    while (in >> kind >> event.keycode >> event.time) {
        if (kind == "mapping") continue;
        event.press = kind == "press";
        events.push_back(event);
    }
    return events;
}

// Every text with Enter after it, each as one post() as the receiver makes them.
void type_lines(KeyPoster& poster, const std::vector<std::u32string>& texts) {
    for (const auto& text : texts) poster.post(text, Suffix::enter);
}

// A client that drops a press it takes for auto-repeat, busy enough that key events
// queue up behind it as they do behind a spreadsheet's cell editing; with and
// without answering pings. Every text arrives whole, and no release and press of
// one key reach it with the same time.
TEST_F(KeyTiming, AClientThatFiltersAutoRepeatKeepsRepeatedCharacters) {
    const struct {
        const char* name;
        std::vector<std::u32string> texts;
        bool pings;
    } cases[] = {
        {"30 codes, answering pings", repeated_digit_codes(), true},
        {"30 codes, no pings", repeated_digit_codes(), false},
        {"words through borrowed keycodes", repeated_letter_words(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir;
        const auto times = dir.path() / "times";
        std::vector<std::string> command{VANTOREL_REPEAT_FILTER_TARGET, "--busy", "2", "--times", times.string()};
        if (c.pings) command.push_back("--pings");
        const auto map_before = test::keyboard_map();
        TypeTarget target(command);
        target.activate();
        KeyPoster poster(native_key_poster_platform());
        type_lines(poster, c.texts);
        const auto typed = target.finish();
        EXPECT_EQ(test::first_difference(lines_of(c.texts), typed.field), "") << "what the client kept";
        EXPECT_EQ(test::first_difference(lines_of(c.texts), typed.keys), "") << "what the server delivered";
        const auto events = read_times(times);
        ASSERT_FALSE(events.empty());
        std::size_t same_time = 0;
        std::string first;
        for (std::size_t i = 1; i < events.size(); ++i) {
            const auto& release = events[i - 1];
            const auto& press = events[i];
            if (!release.press && press.press && release.keycode == press.keycode && release.time == press.time) {
                if (same_time++ == 0) first = "keycode " + std::to_string(press.keycode) + " at " + std::to_string(press.time);
            }
        }
        EXPECT_EQ(same_time, 0u) << "key released and pressed again at the same time, first " << first;
        EXPECT_TRUE(test::keyboard_map_returns_to(map_before));
    }
}

// The same through a spreadsheet's own X11 backend: the codes typed into a column
// of text cells, the sheet saved, and the cells read from the file it wrote.
class Spreadsheet {
public:
    Spreadsheet() {
        std::filesystem::create_directories(dir_.path() / "profile" / "user");
        // A first start asks nothing, and the cells do not complete what is typed.
        std::ofstream(dir_.path() / "profile" / "user" / "registrymodifications.xcu")
            << R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Input"><prop oor:name="AutoInput" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";
        // Cells formatted as text keep leading zeros.
        std::ofstream(sheet()) << R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <number:text-style style:name="N100"><number:text-content/></number:text-style>
  <style:style style:name="ce1" style:family="table-cell" style:data-style-name="N100"/>
  <style:style style:name="co1" style:family="table-column"><style:table-column-properties style:column-width="2in"/></style:style>
 </office:automatic-styles>
 <office:body><office:spreadsheet><table:table table:name="Sheet1">
  <table:table-column table:style-name="co1"/>
  <table:table-row table:number-rows-repeated="40"><table:table-cell table:style-name="ce1"/></table:table-row>
 </table:table></office:spreadsheet></office:body></office:document>
)";
        const std::string profile = "-env:UserInstallation=file://" + (dir_.path() / "profile").string();
        std::vector<std::string> words{"/usr/bin/soffice", profile, "--norestore", "--nologo", "--calc",
                                       sheet().string()};
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables{"SAL_USE_VCLPLUGIN=gen"};  // its plain X11 backend
        for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        // In a process group of its own: the launcher starts the office in a child.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int spawned = posix_spawn(&pid_, argv[0], nullptr, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) throw std::runtime_error("cannot start the spreadsheet");
        test::end_with_program(pid_);
        saved_ = std::filesystem::last_write_time(sheet());
    }
    ~Spreadsheet() {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        test::forget_group(pid_);
    }
    Spreadsheet(const Spreadsheet&) = delete;
    Spreadsheet& operator=(const Spreadsheet&) = delete;

    std::filesystem::path sheet() const { return dir_.path() / "codes.fods"; }

    // True once its window, named after the sheet, is the active one.
    bool wait_until_active(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (window_title(test::active_window()).find("codes.fods") != std::string::npos) {
                std::this_thread::sleep_for(1s);  // the sheet takes the keys once it has drawn itself
                return true;
            }
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // Saves with Ctrl+S as a person would and returns the text of column A's cells.
    std::vector<std::string> save_and_read() {
        press_ctrl_s();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            if (std::filesystem::last_write_time(sheet()) == saved_) continue;
            std::this_thread::sleep_for(500ms);  // written in place: let it finish
            std::ifstream in(sheet());
            std::stringstream all;
            all << in.rdbuf();
            if (all.str().find("</office:document>") != std::string::npos) {
                saved_ = std::filesystem::last_write_time(sheet());
                return cells(all.str());
            }
        }
        throw std::runtime_error("the spreadsheet did not save");
    }

private:
    static std::string window_title(unsigned long window) {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr || window == 0) return {};
        char* name = nullptr;
        std::string title;
        if (XFetchName(display, window, &name) != 0 && name != nullptr) title = name;
        if (name != nullptr) XFree(name);
        XCloseDisplay(display);
        return title;
    }

    static void press_ctrl_s() {
        Display* display = XOpenDisplay(nullptr);
        const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        const KeyCode s = XKeysymToKeycode(display, XK_s);
        XTestFakeKeyEvent(display, control, True, CurrentTime);
        XTestFakeKeyEvent(display, s, True, CurrentTime);
        XTestFakeKeyEvent(display, s, False, CurrentTime);
        XTestFakeKeyEvent(display, control, False, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
    }

    // The paragraphs of the sheet's cells, in order (the page header and footer come
    // before the body); only the entities XML must escape.
    static std::vector<std::string> cells(const std::string& xml) {
        std::vector<std::string> out;
        for (std::size_t at = xml.find("<text:p>", xml.find("<office:body>")); at != std::string::npos;
             at = xml.find("<text:p>", at)) {
            at += 8;
            std::string cell = xml.substr(at, xml.find("</text:p>", at) - at);
            for (const auto& [entity, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                   {"&apos;", "'"}, {"&amp;", "&"}}) {
                for (auto found = cell.find(entity); found != std::string::npos; found = cell.find(entity, found + 1)) {
                    cell.replace(found, std::string(entity).size(), character);
                }
            }
            out.push_back(cell);
        }
        return out;
    }

    test::TempDir dir_;
    pid_t pid_ = -1;
    std::filesystem::file_time_type saved_;
};

TEST_F(KeyTiming, ASpreadsheetKeepsRepeatedCharacters) {
    const auto map_before = test::keyboard_map();
    Spreadsheet spreadsheet;
    ASSERT_TRUE(spreadsheet.wait_until_active(90s)) << "the spreadsheet's window did not come up";
    KeyPoster poster(native_key_poster_platform());
    auto texts = repeated_digit_codes();
    const auto words = repeated_letter_words();
    texts.insert(texts.end(), words.begin(), words.end());
    type_lines(poster, texts);
    const auto cells = spreadsheet.save_and_read();
    ASSERT_EQ(cells.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(cells[i], text::encode_utf8(texts[i])) << "row " << i + 1;
    EXPECT_EQ(test::keyboard_map(), map_before);
}

// With a key delay every press reaches the client at least that long after the
// release before it, by the server's own clock, within a text and from one to the
// next; but each release comes with its press, so no key is down during the delay
// (auto-repeat starts well within a delay of a second).
TEST_F(KeyTiming, KeyDelayPacesPressesButNeverHoldsAKey) {
    const test::TempDir dir;
    const auto times = dir.path() / "times";
    TypeTarget target({VANTOREL_REPEAT_FILTER_TARGET, "--times", times.string()});
    target.activate();
    KeyPoster poster(native_key_poster_platform(20ms));
    const std::vector<std::u32string> texts{U"aA1", U"11ж€", U"Zz"};
    type_lines(poster, texts);
    const auto typed = target.finish();
    EXPECT_EQ(typed.field, lines_of(texts));
    auto events = read_times(times);
    ASSERT_GE(events.size(), 2 * 12u + 2);
    events.resize(events.size() - 2);  // the F12 that ends the target is not ours
    std::vector<const KeyEventTime*> down(256, nullptr);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& event = events[i];
        if (event.press) {
            if (i > 0 && !events[i - 1].press) {
                EXPECT_GE(event.time - events[i - 1].time, 20u) << "press " << i << " after a release";
            }
            down[event.keycode] = &event;
        } else {
            ASSERT_NE(down[event.keycode], nullptr) << "release " << i << " of a key never pressed";
            EXPECT_LE(event.time - down[event.keycode]->time, 2u) << "keycode " << event.keycode << " held, event " << i;
            down[event.keycode] = nullptr;
        }
    }
}

// A GTK 3 word processor lets a character beyond the Basic Multilingual Plane overtake
// the keys just before it ("Box📦 ok" as "Bo📦x ok"): its press comes the astral gap
// after the event before it, by the server's clock, even without a key delay.
TEST_F(KeyTiming, CharactersBeyondTheBmpComeAfterAGap) {
    const test::TempDir dir;
    const auto times = dir.path() / "times";
    TypeTarget target({VANTOREL_REPEAT_FILTER_TARGET, "--times", times.string()});
    target.activate();
    KeyPoster poster(native_key_poster_platform());
    const std::vector<std::u32string> texts{U"ab\U0001F4E6c\U0001F600"};
    type_lines(poster, texts);
    const auto typed = target.finish();
    EXPECT_EQ(typed.field, lines_of(texts));
    const auto events = read_times(times);
    std::vector<std::size_t> presses;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].press) presses.push_back(i);
    }
    ASSERT_GE(presses.size(), 6u) << "a, b, two astral characters, c, Return";
    const auto gap = static_cast<unsigned long>(X11Pacing{}.astral_gap.count());
    for (const std::size_t astral : {presses[2], presses[4]}) {
        EXPECT_GE(events[astral].time - events[astral - 1].time, gap) << "press " << astral;
    }
}

}  // namespace
}  // namespace vantorel::receiver
