// The program as a user runs it, on the private X display of scripts/run-x11-tests.sh
// (which sets VANTOREL_X11_DISPLAY) with its window manager: read the code off the
// screen, pair, click the receive button, scan into another application, close.
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_phone.hpp"
#include "x11_target.hpp"

#include <QImage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using vantorel::test::ChildProcess;

using vantorel::test::TempDir;

// Lets unique_ptr close the connection, so a helper that throws or returns early still gives its
// Display back.
struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

// Opens the display named by DISPLAY and throws instead of returning null, so callers use the
// result unchecked. Each input helper opens its own short-lived connection, which is why they all
// end with XSync: the requests must reach the server before the connection closes.
DisplayPtr open_display() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) throw std::runtime_error("cannot open the test display");
    return display;
}

// Reads the UTF-8 title that the client set. A window without the property, or with one of another
// type, yields an empty name, which matches no non-empty prefix. The length 1024 counts 32-bit
// units, so at most 4096 bytes are read.
std::string window_name(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &remaining,
                           &data) == Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), items);
    }
    // Xlib allocates the property data, so it is released with XFree once the bytes have been
    // copied into the string.
    if (data != nullptr) XFree(data);
    return name;
}

// The client window whose title starts with `prefix`, searched through the whole tree
// (the window manager reparents clients into frames).
Window find_window(Display* display, Window under, const std::string& prefix) {
    if (window_name(display, under).starts_with(prefix)) return under;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        // Windows that are not viewable are skipped with everything below them, so a title set
        // before the window is mapped does not count yet.
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
            found = find_window(display, children[i], prefix);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Searches from the root window until a title matches, for up to 30 seconds. A program that exits
// early fails at once with its own error output instead of using up the time.
Window wait_for_window(const std::string& prefix, ChildProcess& child) {
    const auto display = open_display();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const Window window = find_window(display.get(), DefaultRootWindow(display.get()), prefix)) return window;
        // The wait is also the pause between searches, and it empties the child's output pipes
        // meanwhile.
        if (child.wait(100ms)) throw std::runtime_error("the program ended early: " + child.stderr_text());
    }
    throw std::runtime_error("no window named " + prefix);
}

// Captures the whole root window, so pixel positions in the image are root coordinates that
// click_at can use directly.
QImage screenshot(const fs::path& file) {
    const std::string command = "import -window root '" + file.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("import failed");
    QImage image(QString::fromStdString(file.string()));
    if (image.isNull()) throw std::runtime_error("cannot read the screenshot");
    // A fixed 32-bit format lets centre_of read each scan line as an array of QRgb.
    return image.convertToFormat(QImage::Format_RGB32);
}

// Every code zbar finds in the picture, one per line.
std::vector<std::string> decode_all(const fs::path& file) {
    const std::string command = std::string(ZBARIMG) + " --raw -q --nodbus '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run zbarimg");
    std::string output;
    char buffer[512];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    // The exit status is not looked at: a picture without a code simply gives an empty list, and
    // the caller can try again with the next screenshot.
    pclose(pipe);
    std::vector<std::string> codes;
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) codes.push_back(line);
    }
    return codes;
}

// Undoes form encoding: '+' becomes a space and %XX becomes one byte, so "a%2Bb+c" gives "a+b c".
// A '%' with fewer than two characters after it is kept as it is.
std::string form_decode(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
            text += ' ';
        } else if (value[i] == '%' && i + 2 < value.size()) {
            text += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += value[i];
        }
    }
    return text;
}

// Splits what follows the '?' at each '&' and decodes the values only, not the names. Splitting
// comes before decoding, so an encoded '&' or '=' inside a value stays part of it. A repeated name
// keeps its last value.
std::map<std::string, std::string> uri_query(const std::string& uri) {
    std::map<std::string, std::string> query;
    std::stringstream rest(uri.substr(uri.find('?') + 1));
    for (std::string pair; std::getline(rest, pair, '&');) {
        const auto eq = pair.find('=');
        query[pair.substr(0, eq)] = form_decode(pair.substr(eq + 1));
    }
    return query;
}

// The middle of the pixels of exactly `colour`, or nothing when there are none.
std::optional<QPoint> centre_of(const QImage& image, QRgb colour, int* count = nullptr) {
    // The box starts inside out, so the first matching pixel sets all four edges.
    int left = image.width();
    int top = image.height();
    int right = -1;
    int bottom = -1;
    int found = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Only red, green and blue are compared; the top byte of an RGB32 pixel carries no
            // colour.
            if ((row[x] & 0xFFFFFF) != (colour & 0xFFFFFF)) continue;
            ++found;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // Written even when nothing matched, so a caller polling with the same variable gets a fresh
    // zero.
    if (count != nullptr) *count = found;
    if (found == 0) return std::nullopt;
    return QPoint((left + right) / 2, (top + bottom) / 2);
}

// Where a window lies on the screen, in root coordinates: for a client window, its own
// area without the frame the window manager adds (whose title bar and task bar show the
// program's icon in the button's colour).
QRect screen_rect(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

void click_at(QPoint point) {
    const auto display = open_display();
    // Screen -1 means the one the pointer is on now.
    XTestFakeMotionEvent(display.get(), -1, point.x(), point.y(), CurrentTime);
    XSync(display.get(), False);
    // Gives the program time to notice the pointer entering the button before the press arrives.
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    XSync(display.get(), False);
}

// The key goes to whichever window has the focus, so the caller must see to that first. No
// modifier is held, so this suits keys such as Tab, Down and Return that need none.
void press_key(unsigned long keysym) {
    const auto display = open_display();
    const KeyCode code = XKeysymToKeycode(display.get(), keysym);
    XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    XSync(display.get(), False);
}

// What the window manager sends when the user closes a window.
void request_close(Window window) {
    const auto display = open_display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it has selected.
    XSendEvent(display.get(), window, False, NoEventMask, &event);
    XSync(display.get(), False);
}

// ChildProcess lets these entries replace inherited ones of the same name. The xcb platform makes
// Qt open real X11 windows, which the Xlib helpers here depend on.
std::vector<std::string> program_environment(const fs::path& runtime) {
    return {"LANGUAGE=en", "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime.string()};
}

// The exact reply line, with its field order and final newline. Nothing is escaped, so id and
// status must be plain text.
std::string status_line(const std::string& id, const std::string& status) {
    return "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"" + status + "\"}\n";
}

class WindowOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no window is opened on a
        // developer's own desktop.
        if (!vantorel::test::x11_test_display()) GTEST_SKIP() << "VANTOREL_X11_DISPLAY is not set";
        // Has to come before anything else in this process initialises OpenSSL, because the flag
        // that leaves out its exit handler counts only then.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        runtime_ = temp_.path() / "runtime";
        fs::create_directories(runtime_);
        // The runtime directory must be accessible to its owner alone, as the XDG rules ask.
        fs::permissions(runtime_, fs::perms::owner_all);
    }
    // Each test has its own fixture and so starts with fresh state. The child is a local of the
    // test body, so it is gone before this directory is.
    TempDir temp_;
    fs::path runtime_;
};

// Started with a key delay, the program's key presses reach the other application at
// least that far after the release before them by the server's clock, and no key is
// held through the delay.
TEST_F(WindowOnX11, PairFromTheScreenArmWithAClickAndScanIntoAnotherApplication) {
    ChildProcess program(VANTOREL_EXECUTABLE,
                         {"--state-dir", (temp_.path() / "state").string(), "--port", "0", "--host", "192.0.2.10",
                          "--key-delay", "20"},
                         program_environment(runtime_));
    const Window window = wait_for_window("Vantorel Receiver", program);
    vantorel::test::request_activation(window);
    // Where an earlier test clicked, the pointer would hover the button and darken it.
    {
        const auto display = open_display();
        XTestFakeMotionEvent(display.get(), -1, DisplayWidth(display.get(), 0) - 1, 0, CurrentTime);
        XSync(display.get(), False);
    }

    // A key typed by chance right after start: the keyboard is on the receive button,
    // so the address, and the code read below, stay as they were.
    for (int attempt = 0; attempt < 20 && vantorel::test::active_window() != window; ++attempt) {
        vantorel::test::request_activation(window);
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(vantorel::test::active_window(), window) << "the key would go elsewhere";
    std::this_thread::sleep_for(300ms);
    press_key(XK_x);

    // The code as a phone's camera sees it on the screen.
    std::string uri;
    QImage screen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (uri.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(300ms);
        screen = screenshot(temp_.path() / "screen.png");
        for (const auto& code : decode_all(temp_.path() / "screen.png")) {
            if (code.starts_with("vantorel://pair?")) uri = code;
        }
    }
    ASSERT_THAT(uri, StartsWith("vantorel://pair?v=1&host=192.0.2.10&port="));
    // The button's icon is a code too; a phone must find only one pairing code.
    int pairing_codes = 0;
    for (const auto& code : decode_all(temp_.path() / "screen.png")) {
        pairing_codes += code.starts_with("vantorel://pair?") ? 1 : 0;
    }
    EXPECT_EQ(pairing_codes, 1) << "codes with the pairing prefix on the screen";
    const auto query = uri_query(uri);
    const int port = std::stoi(query.at("port"));
    ASSERT_GT(port, 0);

    // The phone needs nothing but what the code says (on loopback: the address is a test one).
    vantorel::test::TestPhone phone(port, query.at("fp"));
    ASSERT_EQ(phone.hello(query.at("token"), "X11 phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    const std::string early = "5d0c7e1a-2b3c-4d5e-8f60-000000000001";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", early}, {"text", "too early"}}));
    EXPECT_EQ(phone.reply(), status_line(early, "not_armed"));

    // A real click on the blue button, then Tab to the chooser and Down to "Enter".
    const QRect area = screen_rect(open_display().get(), window);
    auto button = centre_of(screen.copy(area), qRgb(0x17, 0x58, 0xC8));
    if (button) *button += area.topLeft();
    ASSERT_TRUE(button.has_value()) << "no receive button on the screen";
    click_at(*button);
    int red = 0;
    for (auto until = std::chrono::steady_clock::now() + 10s; red == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(200ms);
        const QImage armed = screenshot(temp_.path() / "armed.png").copy(area);
        int hovered = 0;
        centre_of(armed, qRgb(0x92, 0x1C, 0x16), &hovered);
        centre_of(armed, qRgb(0xB4, 0x23, 0x18), &red);
        red += hovered;
    }
    ASSERT_GT(red, 0) << "the button did not turn red";
    press_key(XK_Tab);
    press_key(XK_Down);
    std::this_thread::sleep_for(300ms);

    const auto times = temp_.path() / "times";
    vantorel::test::TypeTarget target({VANTOREL_REPEAT_FILTER_TARGET, "--pings", "--times", times.string()});
    target.activate();
    const std::vector<std::string> scans = {"4006381333931", "AB-12.x", "Grüße €"};
    std::string keys;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const std::string id = "5d0c7e1a-2b3c-4d5e-8f60-00000000010" + std::to_string(i);
        ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", scans[i]}}));
        EXPECT_EQ(phone.reply(), status_line(id, "received"));
        EXPECT_EQ(phone.reply(30s), status_line(id, "input_sent"));
        keys += scans[i] + "\n";
    }
    const auto typed = target.finish();
    // This target keeps Return in its text, as a line break.
    EXPECT_EQ(vantorel::test::first_difference(keys, typed.field), "") << "in the text";
    EXPECT_EQ(vantorel::test::first_difference(keys, typed.keys), "") << "in the key presses";
    // "press|release KEYCODE TIME" per event, the target's own F12 last; map changes
    // ("mapping FIRST COUNT") between them.
    // A press comes at least the delay after the release before it; a release comes
    // with its press, so that no key is held through the delay.
    std::ifstream logged(times);
    struct Stamp {
        bool press;
        unsigned keycode;
        unsigned long time;
    };
    std::vector<Stamp> stamps;
    std::string kind;
    unsigned keycode = 0;
    for (unsigned long time = 0; logged >> kind >> keycode >> time;) {
        if (kind != "mapping") stamps.push_back({kind == "press", keycode, time});
    }
    ASSERT_GT(stamps.size(), 2 * (13 + 7 + 7));  // at least the texts' own keys
    stamps.resize(stamps.size() - 2);  // the target's own F12
    std::vector<unsigned long> pressed_at(256, 0);
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (stamps[i].press) {
            if (i > 0 && !stamps[i - 1].press) {
                EXPECT_GE(stamps[i].time - stamps[i - 1].time, 20u) << "press " << i << " after a release";
            }
            pressed_at[stamps[i].keycode] = stamps[i].time;
        } else {
            EXPECT_LE(stamps[i].time - pressed_at[stamps[i].keycode], 2u) << "key held, event " << i;
        }
    }

    request_close(window);
    const auto status = program.wait(15s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after its window closed";
    EXPECT_EQ(*status, 0) << program.stderr_text();
    EXPECT_FALSE(vantorel::test::tcp_port_open(port)) << "the listener is gone";
}

// Every size of _NET_WM_ICON, as the window manager reads it: width, height, then
// width x height pixels in ARGB, one to a CARDINAL.
std::map<int, QImage> window_icons(Window window) {
    const auto display = open_display();
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::map<int, QImage> icons;
    if (XGetWindowProperty(display.get(), window, XInternAtom(display.get(), "_NET_WM_ICON", False), 0, 1 << 24, False,
                           XA_CARDINAL, &type, &format, &items, &remaining, &data) != Success || data == nullptr) {
        return icons;
    }
    // Xlib hands 32-bit items over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; at + 2 <= items;) {
        const int width = static_cast<int>(values[at]);
        const int height = static_cast<int>(values[at + 1]);
        at += 2;
        if (width <= 0 || height <= 0 || at + static_cast<unsigned long>(width) * height > items) break;
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) image.setPixel(x, y, static_cast<QRgb>(values[at++]));
        }
        icons.emplace(width, image);
    }
    XFree(data);
    return icons;
}

std::pair<std::string, std::string> window_class(Window window) {
    const auto display = open_display();
    XClassHint hint{};
    if (XGetClassHint(display.get(), window, &hint) == 0) return {};
    std::pair<std::string, std::string> names{hint.res_name, hint.res_class};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return names;
}

std::string desktop_entry_value(const std::string& key) {
    std::ifstream entry(VANTOREL_DESKTOP_FILE);
    for (std::string line; std::getline(entry, line);) {
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return "";
}

// The desktop knows the window: the class the menu entry names, and an icon, the
// program's own unless the icon theme has one of that name.
TEST_F(WindowOnX11, TheWindowCarriesItsIconAndTheClassItsMenuEntryNames) {
    const fs::path empty_share = temp_.path() / "share";
    const fs::path theme_share = temp_.path() / "theme";
    fs::create_directories(empty_share);
    const fs::path theme = theme_share / "icons" / "hicolor";
    fs::create_directories(theme / "16x16" / "apps");
    std::ofstream(theme / "index.theme") << "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n"
                                            "[16x16/apps]\nSize=16\nType=Fixed\n";
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(qRgb(0xFF, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString((theme / "16x16" / "apps" / "com.vantorel.receiver.png").string())));

    const std::string startup_class = desktop_entry_value("StartupWMClass");
    ASSERT_FALSE(startup_class.empty()) << "the menu entry names no window class";
    const QImage drawn = QImage(VANTOREL_ICON_DIR "/16x16/apps/com.vantorel.receiver.png").convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(drawn.isNull());

    for (const bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "the theme has an icon" : "no theme has one");
        auto environment = program_environment(runtime_);
        environment.push_back("HOME=" + temp_.path().string());
        environment.push_back("XDG_DATA_HOME=" + (empty_share / "home").string());
        environment.push_back("XDG_DATA_DIRS=" + (themed ? theme_share : empty_share).string());
        ChildProcess program(VANTOREL_EXECUTABLE,
                             {"--state-dir", (temp_.path() / "state").string(), "--port", "0", "--host", "192.0.2.10"},
                             environment);
        const Window window = wait_for_window("Vantorel Receiver", program);
        const auto [name, klass] = window_class(window);
        EXPECT_EQ(klass, startup_class);
        EXPECT_EQ(name, startup_class);
        const auto icons = window_icons(window);
        ASSERT_TRUE(icons.count(16)) << "no 16 px icon among " << icons.size();
        if (themed) {
            EXPECT_EQ(icons.at(16).pixel(8, 8), qRgb(0xFF, 0, 0)) << "the theme's icon";
        } else {
            EXPECT_TRUE(icons.count(32)) << "no 32 px icon";
            EXPECT_EQ(icons.at(16), drawn) << "the built-in icon is the one drawn for 16 px";
        }
        request_close(window);
        const auto status = program.wait(15s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << program.stderr_text();
    }
}

// The frame the window manager put around a client window: its ancestor just under the root.
Window frame_of(Display* display, Window window) {
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return window;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == 0) return window;
        window = parent;
    }
}

// Bottom to top, the place of each of the root's children in the stacking order.
int stacking_index(Display* display, Window frame) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int index = -1;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == frame) index = static_cast<int>(i);
        }
    }
    if (children != nullptr) XFree(children);
    return index;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The help window opened from the keyboard (Tab to the Help button, Return): the window
// manager keeps it with the main window and above it, also after a click on the main
// window, and hides it with the main window.
TEST_F(WindowOnX11, TheHelpWindowIsTransientForTheMainWindowAndStaysAboveIt) {
    ChildProcess program(VANTOREL_EXECUTABLE,
                         {"--state-dir", (temp_.path() / "state").string(), "--port", "0", "--host", "192.0.2.10"},
                         program_environment(runtime_));
    const Window main = wait_for_window("Vantorel Receiver", program);
    for (int attempt = 0; attempt < 20 && vantorel::test::active_window() != main; ++attempt) {
        vantorel::test::request_activation(main);
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(vantorel::test::active_window(), main);
    // The receive button has the focus first; the Help button is second after it.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 2; ++i) press_key(XK_Tab);
    press_key(XK_Return);
    const Window help = wait_for_window("Help", program);
    const auto display = open_display();

    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(display.get(), help, &owner)) << "no WM_TRANSIENT_FOR";
    EXPECT_EQ(owner, main) << "WM_TRANSIENT_FOR names the main window";
    std::printf("WM_TRANSIENT_FOR of 0x%lx: 0x%lx (main window 0x%lx)\n", help, owner, main);

    // A click on a part of the main window that the help does not cover.
    std::this_thread::sleep_for(500ms);
    const Window main_frame = frame_of(display.get(), main);
    const Window help_frame = frame_of(display.get(), help);
    const QRect main_area = screen_rect(display.get(), main);
    const QRect help_area = screen_rect(display.get(), help_frame);
    std::optional<QPoint> free;
    for (int y = main_area.bottom() - 10; y > main_area.top() && !free; y -= 10) {
        for (int x = main_area.left() + 10; x < main_area.right() && !free; x += 10) {
            if (!help_area.contains(QPoint(x, y))) free = QPoint(x, y);
        }
    }
    ASSERT_TRUE(free.has_value()) << "the help covers the whole main window";
    const int below = stacking_index(display.get(), main_frame);
    const int above = stacking_index(display.get(), help_frame);
    std::printf("before the click: main frame at %d, help frame at %d (bottom to top)\n", below, above);
    click_at(*free);
    for (int attempt = 0; attempt < 20 && vantorel::test::active_window() != main; ++attempt) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(vantorel::test::active_window(), main) << "the click went to the main window";
    std::this_thread::sleep_for(300ms);
    const int main_after = stacking_index(display.get(), main_frame);
    const int help_after = stacking_index(display.get(), help_frame);
    std::printf("after a click at (%d, %d) on the main window: main frame at %d, help frame at %d\n", free->x(),
                free->y(), main_after, help_after);
    EXPECT_GT(help_after, main_after) << "the help stays above the main window";

    // Minimised together.
    XIconifyWindow(display.get(), main, DefaultScreen(display.get()));
    XSync(display.get(), False);
    bool hidden = false;
    for (int attempt = 0; attempt < 30 && !hidden; ++attempt) {
        std::this_thread::sleep_for(100ms);
        hidden = !viewable(display.get(), help);
    }
    EXPECT_TRUE(hidden) << "the help stays on screen when the main window is minimised";

    request_close(main);
    const auto status = program.wait(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << program.stderr_text();
}

// Started on the loopback fallback the window shows no pairing code.
TEST_F(WindowOnX11, LoopbackHostOpensTheWindowWithoutACode) {
    ChildProcess program(VANTOREL_EXECUTABLE,
                         {"--state-dir", (temp_.path() / "state").string(), "--port", "0", "--host", "127.0.0.1"},
                         program_environment(runtime_));
    const Window window = wait_for_window("Vantorel Receiver", program);
    // The absence of a code offers nothing to wait for, so the window gets a fixed second to draw
    // itself.
    std::this_thread::sleep_for(1s);
    screenshot(temp_.path() / "screen.png");
    for (const auto& code : decode_all(temp_.path() / "screen.png")) {
        EXPECT_THAT(code, testing::Not(StartsWith("vantorel://"))) << "a pairing code is shown";
    }
    request_close(window);
    const auto status = program.wait(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// A start-up failure in window mode: the error box under the product's name, dismissed
// with Return; the cause then also on standard error, and status 1.
TEST_F(WindowOnX11, StartupFailureShowsTheErrorBoxAndEndsWithStatusOne) {
    ChildProcess program(VANTOREL_EXECUTABLE,
                         {"--state-dir", (temp_.path() / "state").string(), "--port", "0", "--host", "localhost"},
                         program_environment(runtime_));
    const Window box = wait_for_window("Vantorel Receiver", program);
    EXPECT_EQ(window_name(open_display().get(), box), "Vantorel Receiver");
    EXPECT_FALSE(program.wait(500ms).has_value()) << "the box waits for the user";
    std::optional<int> status;
    for (int attempt = 0; attempt < 20 && !status; ++attempt) {
        vantorel::test::request_activation(box);
        std::this_thread::sleep_for(200ms);
        if (vantorel::test::active_window() == box) press_key(XK_Return);
        status = program.wait(500ms);
    }
    ASSERT_TRUE(status.has_value()) << "Return did not dismiss the box";
    EXPECT_EQ(*status, 1);
    EXPECT_THAT(program.stderr_text(), HasSubstr("'localhost' does not appear to be an IPv4 address"));
}

}  // namespace
