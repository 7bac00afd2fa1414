// The Windows program under Wine, driven from Linux as a person would use it: its
// console twin started headless with no state directory of its own, paired by a phone
// running natively on this machine over loopback, ended with Ctrl-C; the program with
// the window writing its diagnostics. The script that runs these tests names the
// Windows build (VANTOREL_WINDOWS_BUILD) and the Wine prefix (WINEPREFIX).
#include "localization/localization.hpp"
#include "support/child_process.hpp"
#include "support/test_phone.hpp"
#include "wine/close_window_x11.hpp"

#include <QColor>
#include <QImage>
#include <QRect>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using vantorel::test::ChildProcess;
using vantorel::test::close_as_a_window_manager_does;
using vantorel::test::run_to_end;
using vantorel::test::TestPhone;

namespace {

// Runs the Windows executable through Wine and checks it from outside, by its output, exit status,
// the files it leaves and its replies to a phone on loopback. Two of the tests start the program,
// take the pairing URI from its first line of output, and split that into the port, token and fp a
// phone needs. They finish through one shared Ctrl-C check, which compares the whole output with
// that URI. The fixture deletes the state directory before and after each test, so every test
// begins with no stored identity. The last test instead runs the program to its end with arguments
// it must refuse.
constexpr const char* WINE = "/usr/lib/wine/wine64";

// An empty variable counts as unset, so a blank value cannot turn into a relative path further on.
std::string required_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set; run scripts/run-windows-tests.sh");
    }
    return value;
}

fs::path build_file(const char* name) { return fs::path(required_environment("VANTOREL_WINDOWS_BUILD")) / name; }
// What cmd and PowerShell start for "vantorel-receiver": the console program.
fs::path console_program() { return build_file("vantorel-receiver.com"); }
// What the Start menu starts: the program of the window subsystem.
fs::path window_program() { return build_file("vantorel-receiver.exe"); }

// Where Wine keeps LOCALAPPDATA for this Unix user.
fs::path local_app_data() {
    const passwd* user = getpwuid(getuid());
    if (user == nullptr) throw std::runtime_error("no user name");
    return fs::path(required_environment("WINEPREFIX")) / "drive_c" / "users" / user->pw_name / "AppData" / "Local";
}

// Splits at '&', then at the first '=' of each pair, so "?v=1&port=5000" gives v→"1" and
// port→"5000". Values stay as written, with no percent-decoding.
std::map<std::string, std::string> uri_query(const std::string& uri) {
    std::map<std::string, std::string> query;
    std::stringstream rest(uri.substr(uri.find('?') + 1));
    for (std::string pair; std::getline(rest, pair, '&');) {
        const auto eq = pair.find('=');
        query[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    return query;
}

// A file that cannot be opened reads as an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The subsystem field of a PE file's optional header: 2 window, 3 console.
int pe_subsystem(const fs::path& path) {
    const std::string image = read_file(path);
    const auto u32 = [&](std::size_t at) {
        if (at + 4 > image.size()) throw std::runtime_error("short PE file " + path.string());
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(image[at + i]);
        return value;
    };
    const std::size_t header = u32(0x3c);
    if (image.compare(0, 2, "MZ") != 0 || image.compare(header, 4, std::string("PE\0\0", 4)) != 0) {
        throw std::runtime_error("not a PE file: " + path.string());
    }
    return static_cast<int>(u32(header + 24 + 68) & 0xffff);
}

class WindowsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = local_app_data() / "Vantorel Receiver";
        // A directory that does not exist is no error here, so the first run on a fresh prefix
        // passes.
        fs::remove_all(state_);
    }
    void TearDown() override { fs::remove_all(state_); }

    // The program as a person starts it: no --state-dir, so LOCALAPPDATA decides.
    static ChildProcess start() {
        return ChildProcess(WINE, {console_program().string(), "--no-ui", "--port", "0"}, {"LANGUAGE=en"});
    }
    // The pairing line without its Windows line end, or nothing when none came.
    static std::optional<std::string> pairing_line(ChildProcess& child) {
        auto line = child.read_stdout_line(60s);
        if (!line || !line->ends_with('\r')) return std::nullopt;
        line->pop_back();
        return line;
    }
    // Ctrl-C: Wine hands SIGINT to the program as the console's CTRL_C_EVENT.
    static void interrupt(ChildProcess& child, const std::string& uri) {
        child.send_signal(SIGINT);
        const auto status = child.wait(20s);
        ASSERT_TRUE(status.has_value()) << "still running after Ctrl-C";
        EXPECT_FALSE(child.signalled());
        EXPECT_EQ(*status, 0) << child.stderr_text();
        EXPECT_EQ(child.stdout_text(), uri + "\r\n");
        EXPECT_EQ(child.stderr_text(), "");
    }

    fs::path state_;
};

TEST_F(WindowsProgram, PairsANativePhoneAnswersNotArmedAndEndsOnCtrlC) {
    ChildProcess child = start();
    const auto uri = pairing_line(child);
    ASSERT_TRUE(uri.has_value()) << child.stdout_text() << child.stderr_text();
    EXPECT_THAT(*uri, StartsWith("vantorel://pair?v=1&host="));
    const auto query = uri_query(*uri);
    ASSERT_NE(query.at("port"), "0");

    TestPhone phone(std::stoi(query.at("port")), query.at("fp"));
    EXPECT_EQ(phone.hello(query.at("token"), "native phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "ping"}}));
    EXPECT_EQ(phone.reply(), "{\"v\":1,\"type\":\"pong\"}\n");
    const std::string id = "6f1d2c3b-4a59-4e87-9d6c-5b4a39281706";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", "4006381333931"}}));
    EXPECT_EQ(phone.reply(), "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"not_armed\"}\n");

    interrupt(child, *uri);
}

TEST_F(WindowsProgram, KeepsItsIdentityAndLedgerInLocalAppDataAcrossARestart) {
    std::map<std::string, std::string> first;
    {
        ChildProcess child = start();
        const auto uri = pairing_line(child);
        ASSERT_TRUE(uri.has_value()) << child.stdout_text() << child.stderr_text();
        first = uri_query(*uri);
        interrupt(child, *uri);
    }
    for (const char* name : {"receiver.crt", "receiver.key", "pair-token", "events.sqlite"}) {
        EXPECT_TRUE(fs::is_regular_file(state_ / name)) << state_ / name;
    }
    EXPECT_EQ(read_file(state_ / "pair-token"), first.at("token"));

    ChildProcess child = start();
    const auto uri = pairing_line(child);
    ASSERT_TRUE(uri.has_value()) << child.stdout_text() << child.stderr_text();
    const auto second = uri_query(*uri);
    EXPECT_EQ(second.at("fp"), first.at("fp"));
    EXPECT_EQ(second.at("token"), first.at("token"));
    // The restarted program answers with that same identity.
    TestPhone phone(std::stoi(second.at("port")), first.at("fp"));
    EXPECT_EQ(phone.hello(first.at("token")), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    interrupt(child, *uri);
}

// One line end on Windows, CR LF, on every stream the console program writes: the help,
// the version, a usage error and a failure that ends a headless run.
TEST_F(WindowsProgram, EveryConsoleLineEndsWithTheWindowsLineEnd) {
    const struct {
        std::vector<std::string> args;
        int status;
        bool on_error;  // the text is on standard error, not standard output
    } cases[] = {
        {{"/?"}, 0, false},
        {{"--version"}, 0, false},
        {{"--no-such-option"}, 2, true},
        {{"--no-ui", "--port", "0", "--host", "127.0.0.1"}, 1, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{console_program().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        const auto run = run_to_end(WINE, args, {"LANGUAGE=en"}, 60s);
        EXPECT_EQ(run.status, c.status);
        const std::string& text = c.on_error ? run.err : run.out;
        EXPECT_EQ(c.on_error ? run.out : run.err, "");
        ASSERT_THAT(text, EndsWith("\r\n"));
        std::size_t line_feeds = 0;
        std::size_t line_ends = 0;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] != '\n') continue;
            ++line_feeds;
            if (at > 0 && text[at - 1] == '\r') ++line_ends;
        }
        EXPECT_GT(line_feeds, 0u);
        EXPECT_EQ(line_ends, line_feeds) << text;
        EXPECT_EQ(text.find("\r\r"), std::string::npos) << text;
    }
}

// The Start menu's program opens no console; the console twin is one, so that a
// console waits for it and hands it Ctrl-C.
TEST_F(WindowsProgram, TheWindowProgramIsOfTheWindowSubsystemAndItsTwinAConsoleProgram) {
    EXPECT_EQ(pe_subsystem(window_program()), 2);
    EXPECT_EQ(pe_subsystem(console_program()), 3);
}

// The diagnostics of the program with the window: the toolkit opens, the QR code is
// drawn and read back, every language is there, and the state directory stays as it is.
TEST_F(WindowsProgram, DiagnosticsPassWithTheToolkitAndEveryLanguage) {
    const fs::path report = fs::temp_directory_path() / ("vantorel-wine-report-" + std::to_string(getpid()) + ".json");
    const auto run = vantorel::test::run_to_end(WINE, {window_program().string(), "--diagnostics", report.string()},
                                                {"LANGUAGE=en"}, 120s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    const std::string text = read_file(report);
    fs::remove(report);
    // Windows line ends, the last line's too.
    ASSERT_THAT(text, StartsWith("{\r\n"));
    EXPECT_THAT(text, EndsWith("}\r\n"));
    EXPECT_EQ(text.find('\n', 0) - 1, text.find('\r'));
    const auto json = nlohmann::json::parse(text);
    EXPECT_THAT(json.at("os").get<std::string>(), StartsWith("Windows "));
    EXPECT_THAT(json.at("tk").get<std::string>(), StartsWith("6."));
    EXPECT_EQ(json.at("input_permission"), true);
    EXPECT_EQ(json.at("system_input_performed"), false);
    EXPECT_EQ(json.at("effective_language"), "en");
    const auto& languages = json.at("languages");
    EXPECT_EQ(languages.size(), 10u);
    const auto english = languages.at("en").get<int>();
    EXPECT_GT(english, 30);
    for (const auto& [language, texts] : languages.items()) EXPECT_EQ(texts.get<int>(), english) << language;
    EXPECT_FALSE(fs::exists(state_));
}

// --- the installer, and the installed program end to end

const fs::path XDOTOOL = "/usr/bin/xdotool";

fs::path drive_c() { return fs::path(required_environment("WINEPREFIX")) / "drive_c"; }
fs::path install_folder() { return drive_c() / "Program Files" / "Vantorel Receiver"; }
fs::path start_menu_folder() {
    return drive_c() / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Vantorel Receiver";
}

fs::path installer() {
    for (const auto& entry : fs::directory_iterator(build_file("packages"))) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("vantorel-receiver-") && name.ends_with("-windows-x64.exe")) return entry.path();
    }
    throw std::runtime_error("no installer in " + build_file("packages").string() + "; run cpack -G NSIS there");
}

// The X windows whose title contains `title`, as xdotool finds them.
std::vector<std::string> windows_titled(const std::string& title) {
    const auto run = run_to_end(XDOTOOL.string(), {"search", "--name", title});
    std::vector<std::string> ids;
    std::stringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) ids.push_back(line);
    }
    return ids;
}

std::string wait_for_window(const std::string& title, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto ids = windows_titled(title); !ids.empty()) return ids.front();
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no window titled " + title);
        std::this_thread::sleep_for(50ms);
    }
}

// The whole screen as a person sees it.
QImage screenshot(const fs::path& file) {
    const auto run = run_to_end("/usr/bin/import", {"-window", "root", file.string()});
    if (run.status != 0) throw std::runtime_error("import failed: " + run.err);
    return QImage(QString::fromStdString(file.string()));
}

std::vector<std::string> codes_in(const fs::path& picture) {
    const auto run = run_to_end("/usr/bin/zbarimg", {"--raw", "-q", "--nodbus", picture.string()});
    std::vector<std::string> codes;
    std::stringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) codes.push_back(line);
    }
    return codes;
}

// The region of the pixels of exactly these colours: the receive button's face, in its
// plain or its hovered look (Wine may not tell the window that the pointer left).
QRect region_of_colours(const QImage& image, std::initializer_list<QRgb> colours) {
    QRect region;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y) & 0xFFFFFF;
            for (const QRgb colour : colours) {
                if (pixel == colour) region |= QRect(x, y, 1, 1);
            }
        }
    }
    return region;
}

bool accepts_connections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

std::string status_line(const std::string& id, const std::string& status) {
    return "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"" + status + "\"}\n";
}

// Installed silently, started from its folder as the Start menu starts it, paired from
// the code on the screen, armed by a click on the button found in the picture, its
// scans typed into Wine's Notepad with each suffix, closed, and uninstalled silently.
TEST_F(WindowsProgram, InstalledProgramPairsArmsByAClickTypesIntoNotepadAndUninstalls) {
    const fs::path scratch = fs::temp_directory_path() / ("vantorel-wine-e2e-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const auto install = run_to_end(WINE, {installer().string(), "/S"}, {}, 300s);
    ASSERT_EQ(install.status, 0) << install.err;
    const fs::path folder = install_folder();
    for (const char* name : {"vantorel-receiver.exe", "vantorel-receiver.com", "desktop-copy.json", "vantorel-packaged",
                             "locales/de/LC_MESSAGES/receiver.mo", "Uninstall.exe"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << folder / name;
    }
    // The toolkit's own texts for every language but its own, English.
    for (const auto code : vantorel::localization::SUPPORTED) {
        if (code == "en") continue;
        std::string locale(code);
        std::replace(locale.begin(), locale.end(), '-', '_');
        EXPECT_TRUE(fs::is_regular_file(folder / "translations" / ("qtbase_" + locale + ".qm"))) << code;
    }
    EXPECT_TRUE(fs::is_regular_file(start_menu_folder() / "Vantorel Receiver.lnk"));
    const auto registered = run_to_end(
        WINE, {"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantorel Receiver", "/v",
               "DisplayName"});
    EXPECT_EQ(registered.status, 0) << registered.out << registered.err;
    EXPECT_THAT(registered.out, HasSubstr("Vantorel Receiver"));

    // Started from its install folder; the window's title carries the version.
    const auto started = std::chrono::steady_clock::now();
    ChildProcess program(WINE, {(folder / "vantorel-receiver.exe").string(), "--port", "0"}, {"LANGUAGE=en"});
    const std::string window = wait_for_window("Vantorel Receiver \xC2\xB7", 60s);
    std::cout << "start to window: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
              << " ms\n";
    run_to_end(XDOTOOL.string(), {"mousemove", "1279", "1023"});

    // What a phone's camera reads from the screen.
    std::string uri;
    QImage screen;
    for (int attempt = 0; attempt < 50 && uri.empty(); ++attempt) {
        std::this_thread::sleep_for(200ms);
        screen = screenshot(scratch / "window.png");
        for (const auto& code : codes_in(scratch / "window.png")) {
            if (code.starts_with("vantorel://pair?")) uri = code;
        }
    }
    ASSERT_FALSE(uri.empty()) << "no pairing code on the screen";
    const auto query = uri_query(uri);
    TestPhone phone(std::stoi(query.at("port")), query.at("fp"));
    ASSERT_EQ(phone.hello(query.at("token"), "native phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    const std::string early = "0b6f1d2c-3a59-4e87-9d6c-5b4a39281700";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", early}, {"text", "too early"}}));
    EXPECT_EQ(phone.reply(), status_line(early, "not_armed"));

    // A real click on the button where the picture shows it.
    const QRect idle = region_of_colours(screen, {0x1758C8, 0x104AAD});
    ASSERT_GT(idle.width(), 300) << "no receive button on the screen";
    run_to_end(XDOTOOL.string(), {"mousemove", std::to_string(idle.center().x()), std::to_string(idle.center().y()),
                                  "click", "1"});
    run_to_end(XDOTOOL.string(), {"mousemove", "1279", "1023"});
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(region_of_colours(screenshot(scratch / "armed.png"), {0xB42318, 0x921C16}).width(), 300)
        << "the button did not turn red";

    // Notepad takes the keyboard from a click into its text. Between rounds a click on
    // an empty part of the window (its foot, below Notepad) gives it the keyboard back,
    // where the suffix chooser, which follows the button in the focus order, takes the
    // arrow keys while closed.
    ChildProcess notepad(WINE, {"notepad"});
    const std::string notepad_window = wait_for_window("Notepad", 60s);
    const auto click = [&](const std::string& on, int x, int y) {
        run_to_end(XDOTOOL.string(), {"mousemove", "--window", on, std::to_string(x), std::to_string(y), "click", "1"});
        std::this_thread::sleep_for(300ms);
    };
    const auto window_height = [&] {
        const auto geometry = run_to_end(XDOTOOL.string(), {"getwindowgeometry", "--shell", window});
        const auto at = geometry.out.find("HEIGHT=");
        return std::stoi(geometry.out.substr(at + 7));
    }();
    const struct {
        const char* keys;  // to the chooser before the scans, or nothing
        std::vector<std::string> texts;
        std::string typed_suffix;
    } rounds[] = {
        {nullptr, {"ASCII 123", "caf\xC3\xA9 na\xC3\xAFve \xC3\xBC\xC3\x9F"}, ""},
        {"Tab Down", {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80", "4006381333931 00112233"}, "\r\n"},
        {"Down", {"\xF0\x9F\x98\x80 emoji \xF0\x9F\x93\xA6", "1111222233334444"}, "\t"},
    };
    std::string expected;
    int serial = 0;
    for (const auto& round : rounds) {
        if (round.keys != nullptr) {
            click(window, 300, window_height - 30);
            std::vector<std::string> keys{"key", "--delay", "150"};
            std::stringstream names(round.keys);
            for (std::string name; names >> name;) keys.push_back(name);
            run_to_end(XDOTOOL.string(), keys);
            std::this_thread::sleep_for(300ms);
        }
        click(notepad_window, 400, 300);
        for (const auto& text : round.texts) {
            char id[37];
            std::snprintf(id, sizeof id, "3c5e7a90-1b2d-4f6e-8a9b-%012d", ++serial);
            ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", text}}));
            EXPECT_EQ(phone.reply(), status_line(id, "received")) << text;
            EXPECT_EQ(phone.reply(60s), status_line(id, "input_sent")) << text;
            expected += text + round.typed_suffix;
        }
        // Wine takes the keys after "input_sent": let them land before the focus moves.
        std::this_thread::sleep_for(1500ms);
    }

    // Byte for byte what Notepad holds.
    const fs::path text_file = scratch / "notepad.txt";
    std::string typed;
    for (int attempt = 0; attempt < 40 && typed != expected; ++attempt) {
        const auto read = run_to_end(WINE, {build_file("tests/receiver/vantorel_read_notepad.exe").string(), text_file.string()});
        ASSERT_EQ(read.status, 0) << read.err;
        typed = read_file(text_file);
        if (typed != expected) std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(typed, expected);
    notepad.send_signal(SIGKILL);

    // Closing the window ends the program with status 0 and closes its port.
    ASSERT_TRUE(close_as_a_window_manager_does(std::stoul(window)));
    const auto status = program.wait(30s);
    ASSERT_TRUE(status.has_value()) << "still running after its window closed";
    EXPECT_EQ(*status, 0) << program.stderr_text();
    EXPECT_FALSE(accepts_connections(std::stoi(query.at("port"))));

    const auto uninstall = run_to_end(WINE, {(folder / "Uninstall.exe").string(), "/S"}, {}, 120s);
    EXPECT_EQ(uninstall.status, 0) << uninstall.err;
    // The uninstaller copies itself away and finishes from there.
    for (int attempt = 0; attempt < 100 && (fs::exists(folder) || fs::exists(start_menu_folder())); ++attempt) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(start_menu_folder()));
    // The user's pairing stays for the next install.
    for (const char* name : {"receiver.crt", "receiver.key", "pair-token", "events.sqlite"}) {
        EXPECT_TRUE(fs::is_regular_file(state_ / name)) << state_ / name;
    }
    fs::remove_all(scratch);
}

// What `reg query` says of a value of the program's Add/Remove entry, or nothing when
// the entry or the value is not there.
std::optional<std::string> uninstall_value(const std::string& name) {
    const auto run = run_to_end(
        WINE, {"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantorel Receiver", "/v", name});
    if (run.status != 0) return std::nullopt;
    return run.out;
}

bool vendor_key_exists() { return run_to_end(WINE, {"reg", "query", "HKLM\\Software\\Vantorel"}).status == 0; }

// The installer's script as cpack wrote it: the firewall rule is added for both
// installed programs on private and domain networks and removed by the uninstaller,
// and no licence page is shown (the project has no licence text of its own).
TEST(Installer, ScriptAddsTheFirewallRuleRemovesItAndShowsNoLicencePage) {
    std::ifstream in(build_file("_CPack_Packages/win64/NSIS/project.nsi"));
    ASSERT_TRUE(in) << "run cpack -G NSIS in the Windows build";
    const std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto uninstall_at = script.find("Section \"Uninstall\"");
    ASSERT_NE(uninstall_at, std::string::npos);
    const std::string install = script.substr(0, uninstall_at);
    const std::string uninstall = script.substr(uninstall_at);
    const auto holds = [](const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    };
    EXPECT_TRUE(holds(script, "!define PRODUCT \"Vantorel Receiver\"\n"));
    for (const auto& [name, file] : {std::pair{"PROGRAM", "vantorel-receiver.exe"}, {"CONSOLE_PROGRAM", "vantorel-receiver.com"}}) {
        EXPECT_TRUE(holds(script, std::string("!define ") + name + " \"" + file + "\"\n")) << name;
        EXPECT_TRUE(holds(install, std::string("netsh advfirewall firewall add rule name=\"${PRODUCT}\" dir=in action=allow "
                                               "protocol=TCP profile=private,domain program=\"$INSTDIR\\${") +
                                       name + "}\" enable=yes"))
            << "no inbound rule for " << file;
    }
    EXPECT_TRUE(holds(uninstall, "netsh advfirewall firewall delete rule name=\"${PRODUCT}\""));
    EXPECT_THAT(script, testing::Not(HasSubstr("MUI_PAGE_LICENSE")));
}

// A running copy does not break an upgrade or an uninstall: the installer and the
// uninstaller ask its window to close, as its close button does, and go on once it has
// ended; a copy they cannot close (the console twin has no window) stops the upgrade
// with status 2 and the install as it was.
TEST_F(WindowsProgram, UpgradeAndUninstallCloseARunningCopyOrLeaveTheInstallWhole) {
    const fs::path folder = install_folder();
    const auto install = run_to_end(WINE, {installer().string(), "/S"}, {}, 300s);
    ASSERT_EQ(install.status, 0) << install.err;
    // Add/Remove's figures as the numbers it reads, and nothing under the vendor's name.
    for (const char* name : {"EstimatedSize", "NoModify", "NoRepair"}) {
        EXPECT_THAT(uninstall_value(name).value_or(""), HasSubstr("REG_DWORD")) << name;
    }
    EXPECT_THAT(uninstall_value("NoModify").value_or(""), HasSubstr("0x1"));
    EXPECT_THAT(uninstall_value("EstimatedSize").value_or(""), testing::Not(HasSubstr("0x0\n")));
    EXPECT_FALSE(vendor_key_exists());

    const auto start_window = [&folder] {
        return std::make_unique<ChildProcess>(
            WINE, std::vector<std::string>{(folder / "vantorel-receiver.exe").string(), "--port", "0"},
            std::vector<std::string>{"LANGUAGE=en"});
    };
    const auto ends_with_success = [](ChildProcess& program) {
        const auto status = program.wait(60s);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, 0) << program.stderr_text();
    };

    {
        SCOPED_TRACE("an upgrade while the window is open");
        auto program = start_window();
        wait_for_window("Vantorel Receiver \xC2\xB7", 60s);
        const auto upgrade = run_to_end(WINE, {installer().string(), "/S"}, {}, 300s);
        EXPECT_EQ(upgrade.status, 0) << upgrade.err;
        ends_with_success(*program);
        EXPECT_TRUE(fs::is_regular_file(folder / "vantorel-receiver.exe"));
        EXPECT_TRUE(fs::is_regular_file(folder / "Uninstall.exe"));
        EXPECT_TRUE(uninstall_value("DisplayVersion").has_value());
    }
    {
        SCOPED_TRACE("an upgrade while the console twin runs");
        ChildProcess twin(WINE, {(folder / "vantorel-receiver.com").string(), "--no-ui", "--port", "0"}, {"LANGUAGE=en"});
        ASSERT_TRUE(pairing_line(twin).has_value()) << twin.stderr_text();
        const auto refused = run_to_end(WINE, {installer().string(), "/S"}, {}, 300s);
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(fs::is_regular_file(folder / "vantorel-receiver.exe"));
        EXPECT_TRUE(fs::is_regular_file(folder / "vantorel-receiver.com"));
        EXPECT_TRUE(uninstall_value("DisplayName").has_value());
        twin.send_signal(SIGINT);
        EXPECT_EQ(twin.wait(20s), 0);
    }
    {
        SCOPED_TRACE("an uninstall while the window is open");
        auto program = start_window();
        wait_for_window("Vantorel Receiver \xC2\xB7", 60s);
        const auto uninstall = run_to_end(WINE, {(folder / "Uninstall.exe").string(), "/S"}, {}, 120s);
        EXPECT_EQ(uninstall.status, 0) << uninstall.err;
        ends_with_success(*program);
        // The uninstaller copies itself away and finishes from there.
        for (int attempt = 0; attempt < 200 && (fs::exists(folder) || uninstall_value("DisplayName")); ++attempt) {
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(fs::exists(start_menu_folder()));
        EXPECT_FALSE(uninstall_value("DisplayName").has_value());
        EXPECT_FALSE(vendor_key_exists());
    }
}

// The installer's and uninstaller's windows as a person meets them: their controls'
// texts (check boxes marked "[x] " or "[ ] "), read by a Windows helper, and a button
// pressed by its caption. Nothing when no such window is shown (yet).
class Dialogs {
public:
    explicit Dialogs(fs::path scratch) : file_(std::move(scratch) / "dialog.txt") {}

    std::optional<std::string> read(const std::string& title, const std::string& press = "") const {
        std::vector<std::string> args{build_file("tests/receiver/vantorel_dialog.exe").string(), title, file_.string()};
        if (!press.empty()) args.push_back(press);
        const auto run = run_to_end(WINE, args, {}, 30s);
        if (run.status != 0) return std::nullopt;
        return read_file(file_);
    }
    // Waits until the window titled `title` shows `part`, then presses `press` there.
    std::string wait_and_press(const std::string& title, const std::string& part, const std::string& press,
                               std::chrono::seconds limit = 60s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string last;
        for (;;) {
            if (const auto text = read(title); text) {
                last = *text;
                if (text->find(part) != std::string::npos) {
                    if (!press.empty() && !read(title, press)) throw std::runtime_error("cannot press " + press);
                    return *text;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("no \"" + part + "\" in " + title + "; it showed:\n" + last);
            }
            std::this_thread::sleep_for(250ms);
        }
    }

private:
    fs::path file_;
};

bool gone_within(const std::function<bool()>& still_there, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (still_there()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

// The installer and the uninstaller by hand, with what a person checks between steps.
class ByHand : public WindowsProgram {
protected:
    void SetUp() override {
        WindowsProgram::SetUp();
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        fs::remove_all(scratch_);
        WindowsProgram::TearDown();
    }
    // The program files, the shortcut and the Add/Remove entry, all there.
    static void expect_whole_install() {
        for (const char* name : {"vantorel-receiver.exe", "vantorel-receiver.com", "desktop-copy.json", "Uninstall.exe"}) {
            EXPECT_TRUE(fs::is_regular_file(install_folder() / name)) << name;
        }
        EXPECT_TRUE(fs::is_regular_file(start_menu_folder() / "Vantorel Receiver.lnk"));
        EXPECT_TRUE(uninstall_value("DisplayVersion").has_value());
    }
    // The console twin, running from the install folder: no window to close.
    static std::unique_ptr<ChildProcess> start_twin() {
        auto program = std::make_unique<ChildProcess>(
            WINE, std::vector<std::string>{(install_folder() / "vantorel-receiver.com").string(), "--no-ui", "--port", "0"},
            std::vector<std::string>{"LANGUAGE=en"});
        EXPECT_TRUE(program->read_stdout_line(60s).has_value()) << program->stderr_text();
        return program;
    }
    // Leaves no install for the next test. The uninstaller copies itself away and
    // finishes from there.
    static void uninstall_silently() {
        EXPECT_EQ(run_to_end(WINE, {(install_folder() / "Uninstall.exe").string(), "/S"}, {}, 120s).status, 0);
        EXPECT_TRUE(gone_within([] { return fs::exists(install_folder()) || uninstall_value("DisplayName"); }, 30s));
    }
    static void stop(ChildProcess& program) {
        program.send_signal(SIGINT);
        EXPECT_EQ(program.wait(20s), 0);
    }

    const std::string setup_ = "Vantorel Receiver Setup";
    const std::string removal_ = "Vantorel Receiver Uninstall";
    const fs::path scratch_ = fs::temp_directory_path() / ("vantorel-wine-dialogs-" + std::to_string(getpid()));
    const Dialogs dialogs_{scratch_};
};

// Page by page: no licence page; the finish page's box starts the program; an upgrade
// closes that window, asks for the console twin, which it cannot close, and goes on once
// the user has closed it and chosen Retry, ending with a whole install.
TEST_F(ByHand, InstallThenUpgradeWhileTheProgramRuns) {
    const auto no_licence = [](const std::string& page) {
        EXPECT_THAT(page, testing::Not(HasSubstr("License"))) << page;
        EXPECT_THAT(page, testing::Not(HasSubstr("I Agree"))) << page;
    };
    {
        SCOPED_TRACE("a first install");
        ChildProcess installing(WINE, {installer().string()});
        no_licence(dialogs_.wait_and_press(setup_, "Welcome to Vantorel Receiver Setup", "Next >"));
        const auto location = dialogs_.wait_and_press(setup_, "Choose Install Location", "Install");
        no_licence(location);
        EXPECT_THAT(location, HasSubstr("C:\\Program Files\\Vantorel Receiver"));
        const auto finish = dialogs_.wait_and_press(setup_, "Completing Vantorel Receiver Setup", "Finish", 180s);
        EXPECT_THAT(finish, HasSubstr("[x] &Run Vantorel Receiver"));
        EXPECT_EQ(installing.wait(60s), 0);
        expect_whole_install();
        // The box started the installed program.
        wait_for_window("Vantorel Receiver \xC2\xB7", 60s);
    }
    {
        SCOPED_TRACE("an upgrade while the window and the console twin run");
        auto running = start_twin();
        ChildProcess installing(WINE, {installer().string()});
        const auto prompt = dialogs_.wait_and_press(setup_, "is installed on this computer", "OK");
        EXPECT_THAT(prompt, HasSubstr("Vantorel Receiver 0.1.0 is installed"));
        EXPECT_THAT(prompt, HasSubstr("version 0.1.0"));
        EXPECT_TRUE(gone_within([] { return !windows_titled("Vantorel Receiver \xC2\xB7").empty(); }, 20s))
            << "the window was not closed";
        const auto ask = dialogs_.wait_and_press(setup_, "still running", "", 60s);
        EXPECT_THAT(ask, HasSubstr("&Retry"));
        EXPECT_FALSE(installing.wait(0ms).has_value()) << "the installer waits for the user";
        stop(*running);
        ASSERT_TRUE(dialogs_.read(setup_, "Retry"));
        dialogs_.wait_and_press(setup_, "Welcome to Vantorel Receiver Setup", "Next >");
        dialogs_.wait_and_press(setup_, "Choose Install Location", "Install");
        dialogs_.wait_and_press(setup_, "Completing Vantorel Receiver Setup", "Run Vantorel Receiver", 180s);
        dialogs_.wait_and_press(setup_, "[ ] &Run Vantorel Receiver", "Finish");
        EXPECT_EQ(installing.wait(60s), 0);
        expect_whole_install();
        std::this_thread::sleep_for(2s);
        EXPECT_THAT(windows_titled("Vantorel Receiver \xC2\xB7"), testing::IsEmpty()) << "started unticked";
    }
    uninstall_silently();
}

// The uninstaller's Cancel while the console twin runs leaves everything; with nothing
// running it removes it all.
TEST_F(ByHand, UninstallCancelledWhileTheProgramRunsThenDone) {
    ASSERT_EQ(run_to_end(WINE, {installer().string(), "/S"}, {}, 300s).status, 0);
    const fs::path folder = install_folder();
    {
        SCOPED_TRACE("an uninstall cancelled while the console twin runs");
        auto running = start_twin();
        ChildProcess removing(WINE, {(folder / "Uninstall.exe").string()});
        dialogs_.wait_and_press(removal_, "still running", "Cancel", 60s);
        EXPECT_TRUE(gone_within([&] { return dialogs_.read(removal_).has_value(); }, 20s));
        expect_whole_install();
        stop(*running);
    }
    {
        SCOPED_TRACE("an uninstall with nothing running");
        ChildProcess removing(WINE, {(folder / "Uninstall.exe").string()});
        dialogs_.wait_and_press(removal_, "Click Uninstall to start the uninstallation", "Uninstall");
        dialogs_.wait_and_press(removal_, "Uninstall was completed successfully", "Close", 120s);
        EXPECT_TRUE(gone_within([&] { return fs::exists(folder) || uninstall_value("DisplayName").has_value(); }, 20s));
        EXPECT_FALSE(fs::exists(start_menu_folder()));
    }
}

// A silent uninstall while the console twin runs (no window to close) ends with status 2
// and removes nothing. Kept in its folder with _?= (as the installer runs it), the
// uninstaller ends with its own status rather than handing over to a copy of itself; the
// folder has no blank, since _?= takes the rest of the command line unquoted.
TEST_F(WindowsProgram, ASilentUninstallWhileTheTwinRunsEndsWithStatusTwoAndRemovesNothing) {
    const fs::path folder = drive_c() / "VantorelReceiverTest";
    ASSERT_EQ(run_to_end(WINE, {installer().string(), "/S", "/D=C:\\VantorelReceiverTest"}, {}, 300s).status, 0);
    ChildProcess twin(WINE, {(folder / "vantorel-receiver.com").string(), "--no-ui", "--port", "0"}, {"LANGUAGE=en"});
    ASSERT_TRUE(pairing_line(twin).has_value()) << twin.stderr_text();
    const std::vector<std::string> kept_in_place{(folder / "Uninstall.exe").string(), "/S", "_?=C:\\VantorelReceiverTest"};
    EXPECT_EQ(run_to_end(WINE, kept_in_place, {}, 120s).status, 2);
    for (const char* name : {"vantorel-receiver.exe", "vantorel-receiver.com", "desktop-copy.json", "Uninstall.exe"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    }
    EXPECT_TRUE(fs::is_regular_file(start_menu_folder() / "Vantorel Receiver.lnk"));
    EXPECT_TRUE(uninstall_value("DisplayName").has_value());
    twin.send_signal(SIGINT);
    EXPECT_EQ(twin.wait(20s), 0);
    EXPECT_EQ(run_to_end(WINE, kept_in_place, {}, 120s).status, 0);
    EXPECT_FALSE(uninstall_value("DisplayName").has_value());
    EXPECT_FALSE(fs::exists(folder / "vantorel-receiver.exe"));
    fs::remove_all(folder);
}

// An upgrade that cannot write one of its files (made immutable here, as a file some
// other program holds) stops with a failure status and takes away what it wrote: no
// program, no shortcut, no Add/Remove entry, rather than an install that says success
// over the old file or one that Windows does not know of.
TEST_F(WindowsProgram, AnUpgradeThatCannotWriteAFileLeavesNoHalfInstall) {
    const fs::path folder = install_folder();
    ASSERT_EQ(run_to_end(WINE, {installer().string(), "/S"}, {}, 300s).status, 0);
    const fs::path held = folder / "desktop-copy.json";
    if (run_to_end("/usr/bin/chattr", {"+i", held.string()}).status != 0) {
        GTEST_SKIP() << "chattr +i needs root on a file system that keeps the flag";
    }
    struct Writable {
        fs::path file;
        ~Writable() { run_to_end("/usr/bin/chattr", {"-i", file.string()}); }
    } writable{held};
    const auto upgrade = run_to_end(WINE, {installer().string(), "/S"}, {}, 300s);
    EXPECT_NE(upgrade.status, 0);
    EXPECT_FALSE(uninstall_value("DisplayName").has_value());
    for (const char* name : {"vantorel-receiver.exe", "vantorel-receiver.com", "Uninstall.exe", "locales"}) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    }
    EXPECT_FALSE(fs::exists(start_menu_folder()));
    run_to_end("/usr/bin/chattr", {"-i", held.string()});
    fs::remove_all(folder);
}

// The words a person reads in a window: its picture, enlarged, through OCR; lower-case
// ASCII without white space, so that a line break or a stray space does not count.
std::string words_in_window(const std::string& window, const fs::path& picture) {
    const auto grab = run_to_end("/usr/bin/import", {"-window", window, "-resize", "400%", picture.string()});
    if (grab.status != 0) throw std::runtime_error("import failed: " + grab.err);
    const auto read = run_to_end("/usr/bin/tesseract", {picture.string(), "-", "--psm", "6"});
    if (read.status != 0) throw std::runtime_error("tesseract failed: " + read.err);
    std::string words;
    for (const char c : read.out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && !std::isspace(byte)) words += static_cast<char>(std::tolower(byte));
    }
    return words;
}

// Whether `part` occurs in `text` with at most `errors` letters misread, added or left
// out (OCR of the interface font at its small size takes "ld" for "kl", "e" for "€").
bool occurs_roughly(const std::string& text, const std::string& part, std::size_t errors) {
    // Edit distance of `part` against the best text ending at each position.
    std::vector<std::size_t> column(part.size() + 1);
    for (std::size_t i = 0; i <= part.size(); ++i) column[i] = i;
    for (const char c : text) {
        std::size_t diagonal = 0;
        for (std::size_t i = 1; i <= part.size(); ++i) {
            const std::size_t above = column[i];
            column[i] = std::min({column[i] + 1, column[i - 1] + 1, diagonal + (part[i - 1] == c ? 0 : 1)});
            diagonal = above;
        }
        if (column[part.size()] <= errors) return true;
    }
    return false;
}

bool shows(const std::string& words, const std::string& part) {
    return occurs_roughly(words, part, 1 + part.size() / 8);
}

TEST(ScreenWords, AMisreadLetterCountsButAnotherTextDoesNot) {
    const struct {
        const char* words;
        const char* part;
        bool shown;
    } cases[] = {
        {"cause:fileisnotadatabase", "fileisnotadatabase", true},
        {"checkthatitsfoklermaybewrittento", "checkthatitsfoldermay", true},
        {"thefileismpty", "thefileisempty", true},
        {"receiverkey:unsupported", "receiver.key", true},
        {"cause:databasediskimageismalformed", "fileisnotadatabase", false},
        {"port4824isinuse", "port48241isinusebyanotherprogram", false},
        {"", "locales", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shows(c.words, c.part), c.shown) << c.words << " / " << c.part;
}

// Waits for the start-up box, reads it until every fragment is there (it may still be
// painting), closes it as a window manager does, and hands back the program's status.
std::optional<int> read_and_close_startup_box(ChildProcess& program, const std::vector<std::string>& on_screen,
                                              const fs::path& picture) {
    const std::string box = wait_for_window("^Vantorel Receiver$", 60s);
    EXPECT_FALSE(program.wait(200ms).has_value()) << "the box waits for the user";
    std::string words;
    const auto all_there = [&] {
        return std::all_of(on_screen.begin(), on_screen.end(), [&](const std::string& part) { return shows(words, part); });
    };
    for (int attempt = 0; attempt < 10 && (words.empty() || !all_there()); ++attempt) {
        std::this_thread::sleep_for(300ms);
        words = words_in_window(box, picture);
    }
    for (const auto& part : on_screen) EXPECT_TRUE(shows(words, part)) << part << " not in the box: " << words;
    if (!close_as_a_window_manager_does(std::stoul(box))) return std::nullopt;
    return program.wait(30s);
}

// The program as the installer leaves it (a silent install), taken away when the test
// ends.
class Installed : public WindowsProgram {
protected:
    void SetUp() override {
        WindowsProgram::SetUp();
        // An uninstall by a test before may still be ending: its copy of itself goes last,
        // and an install started meanwhile can end with status 1. Once more after it.
        gone_within([] { return fs::exists(install_folder()) || uninstall_value("DisplayName").has_value(); }, 30s);
        int status = run_to_end(WINE, {installer().string(), "/S"}, {}, 300s).status;
        if (status != 0) {
            std::this_thread::sleep_for(3s);
            status = run_to_end(WINE, {installer().string(), "/S"}, {}, 300s).status;
        }
        ASSERT_EQ(status, 0);
    }
    void TearDown() override {
        run_to_end(WINE, {(install_folder() / "Uninstall.exe").string(), "/S"}, {}, 120s);
        // The uninstaller copies itself away and finishes from there.
        gone_within([] { return fs::exists(install_folder()) || uninstall_value("DisplayName"); }, 30s);
        fs::remove_all(install_folder());
        WindowsProgram::TearDown();
    }
    // What the Start-menu shortcut starts.
    static fs::path program() { return install_folder() / "vantorel-receiver.exe"; }
};

// The installed program with the window as the Start menu starts it, on a state it
// cannot use, without its data files, or with its port held by another program: a box
// titled with the product's name that names the cause (read from the screen), closed as
// a window manager closes it; then the cause on standard error and status 1.
TEST_F(Installed, AFailedStartShowsItsCauseInABoxAndEndsWithStatusOne) {
    const fs::path scratch = fs::temp_directory_path() / ("vantorel-wine-start-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);

    // A whole identity and ledger, made by the program itself, for the cases that damage
    // one file of it.
    const fs::path identity = scratch / "identity";
    {
        ChildProcess child = start();
        const auto uri = pairing_line(child);
        ASSERT_TRUE(uri.has_value()) << child.stderr_text();
        interrupt(child, *uri);
        fs::copy(state_, identity);
        fs::remove(identity / "events.sqlite-wal");
        fs::remove(identity / "events.sqlite-shm");
        // The tables are in the file itself (three pages of 1,024 bytes at least), so that
        // cutting it to two loses some of them.
        ASSERT_GE(fs::file_size(identity / "events.sqlite"), 3072u);
    }

    // A port that a Linux program listens on, as another program on the same machine.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string held_port = std::to_string(ntohs(address.sin_port));

    const auto with_identity = [&identity](const std::function<void(const fs::path&)>& damage) {
        return [&identity, damage](const fs::path& state) {
            fs::copy(identity, state);
            damage(state);
        };
    };
    struct Case {
        std::string name;
        std::string hidden;  // a data file or folder of the install, moved away meanwhile
        std::vector<std::string> args;
        std::function<void(const fs::path&)> prepare;
        std::vector<std::string> on_screen;  // lower case, no white space
        std::vector<std::string> on_error;
    };
    const std::vector<Case> cases = {
        {"a ledger that is no database", "", {"--port", "0"},
         [](const fs::path& state) {
             fs::create_directories(state);
             std::ofstream(state / "events.sqlite", std::ios::binary) << std::string(4096, 'x');
         },
         {"notstart.", "theeventledgercannotbeopened", "events.sqlite", "fileisnotadatabase"},
         {"events.sqlite", "file is not a database"}},
        {"a ledger cut short", "", {"--port", "0"},
         with_identity([](const fs::path& state) { fs::resize_file(state / "events.sqlite", 2048); }),
         {"notstart.", "theeventledgercannotbeopened", "events.sqlite", "databasediskimageismalformed"},
         {"events.sqlite", "database disk image is malformed"}},
        {"an empty ledger", "", {"--port", "0"},
         with_identity([](const fs::path& state) { std::ofstream(state / "events.sqlite", std::ios::trunc); }),
         {"notstart.", "events.sqlite", "thefileisempty"}, {"events.sqlite", "the file is empty"}},
        {"a damaged private key", "", {"--port", "0"},
         with_identity([](const fs::path& state) { std::ofstream(state / "receiver.key", std::ios::trunc) << "damaged\n"; }),
         {"notstart.", "privatekey", "receiver.key"}, {"receiver.key"}},
        {"a state path that is a file", "", {"--port", "0"},
         [](const fs::path& state) { std::ofstream(state) << "not a folder"; },
         {"notstart.", "cannotcreatedirectory", "vantorelreceiver", "notadirectory"},
         {"Vantorel Receiver", "Not a directory"}},
        {"a port another program holds", "", {"--port", held_port}, nullptr,
         {"notstart.", "port" + held_port + "isinusebyanotherprogram"},
         {"Port " + held_port + " is in use by another program"}},
        {"no catalogs", "locales", {"--port", "0"}, nullptr,
         {"nocatalogforthemessagedomain", "locales", "installvantorelreceiveragain"}, {"No catalog"}},
        {"no desktop copy", "desktop-copy.json", {"--port", "0"}, nullptr,
         {"notstart.", "desktop-copy.json", "nosuchfile"}, {"desktop-copy.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state_);
        if (c.prepare) c.prepare(state_);
        const fs::path hidden = install_folder() / c.hidden;
        const fs::path away = install_folder() / (c.hidden + ".away");
        if (!c.hidden.empty()) fs::rename(hidden, away);
        std::vector<std::string> args{program().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess started(WINE, args, {"LANGUAGE=en"});
        const auto status = read_and_close_startup_box(started, c.on_screen, scratch / "box.png");
        if (!c.hidden.empty()) fs::rename(away, hidden);
        ASSERT_TRUE(status.has_value()) << "still running after its box closed";
        EXPECT_EQ(*status, 1);
        for (const auto& part : c.on_error) EXPECT_THAT(started.stderr_text(), HasSubstr(part));
    }
    close(holder);
    fs::remove_all(scratch);
}

// A state folder that nobody may write to (immutable, so that root too is refused; Wine
// keeps no access lists of its own): the identity is there, the ledger cannot be made.
TEST_F(Installed, AnUnwritableStateFolderShowsItsCauseInABox) {
    {
        ChildProcess child = start();
        const auto uri = pairing_line(child);
        ASSERT_TRUE(uri.has_value()) << child.stderr_text();
        interrupt(child, *uri);
    }
    for (const char* name : {"events.sqlite", "events.sqlite-wal", "events.sqlite-shm"}) fs::remove(state_ / name);
    if (run_to_end("/usr/bin/chattr", {"+i", state_.string()}).status != 0) {
        GTEST_SKIP() << "chattr +i needs root on a file system that keeps the flag";
    }
    struct Writable {
        fs::path folder;
        ~Writable() { run_to_end("/usr/bin/chattr", {"-i", folder.string()}); }
    } writable{state_};
    ChildProcess started(WINE, {program().string(), "--port", "0"}, {"LANGUAGE=en"});
    const auto status = read_and_close_startup_box(
        started, {"notstart.", "theeventledgercannotbeopened", "events.sqlite", "unabletoopendatabasefile"},
        fs::temp_directory_path() / ("vantorel-wine-unwritable-" + std::to_string(getpid()) + ".png"));
    ASSERT_TRUE(status.has_value()) << "still running after its box closed";
    EXPECT_EQ(*status, 1);
    EXPECT_THAT(started.stderr_text(), HasSubstr("unable to open database file"));
    EXPECT_FALSE(fs::exists(state_ / "events.sqlite"));
}

// A second start while the window is open and Notepad covers it: no box, status 0, the
// first one goes on, and its window comes up over Notepad (its pairing code can be read
// from the screen again). Under Wine the keyboard stays with Notepad.
TEST_F(WindowsProgram, ASecondStartHandsOverToTheOpenWindowAndEnds) {
    const fs::path picture = fs::temp_directory_path() / ("vantorel-wine-second-" + std::to_string(getpid()) + ".png");
    const auto pairing_code_shown = [&picture] {
        screenshot(picture);
        const auto codes = codes_in(picture);
        return std::any_of(codes.begin(), codes.end(), [](const std::string& code) { return code.starts_with("vantorel://pair?"); });
    };
    ChildProcess first(WINE, {window_program().string(), "--port", "0"}, {"LANGUAGE=en"});
    const std::string window = wait_for_window("Vantorel Receiver \xC2\xB7", 60s);
    ChildProcess notepad(WINE, {"notepad"});
    wait_for_window("Notepad", 60s);
    std::this_thread::sleep_for(1s);
    ASSERT_FALSE(pairing_code_shown()) << "Notepad does not cover the window";

    const auto started = std::chrono::steady_clock::now();
    const auto second = run_to_end(WINE, {window_program().string(), "--port", "0"}, {"LANGUAGE=en"}, 60s);
    std::cout << "second start to its end: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
              << " ms\n";
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_THAT(windows_titled("^Vantorel Receiver$"), testing::IsEmpty()) << "a box";
    bool raised = false;
    for (int attempt = 0; attempt < 20 && !raised; ++attempt) {
        std::this_thread::sleep_for(250ms);
        raised = pairing_code_shown();
    }
    EXPECT_TRUE(raised) << "the window did not come up over Notepad";
    EXPECT_FALSE(first.wait(200ms).has_value()) << first.stderr_text();
    notepad.send_signal(SIGKILL);
    ASSERT_TRUE(close_as_a_window_manager_does(std::stoul(window)));
    EXPECT_EQ(first.wait(30s), 0);
    fs::remove(picture);
}

}  // namespace
