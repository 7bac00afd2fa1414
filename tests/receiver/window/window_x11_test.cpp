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
#include <map>
#include <memory>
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

TEST_F(WindowOnX11, PairFromTheScreenArmWithAClickAndScanIntoAnotherApplication) {
    // Port 0 lets the system choose a free port; the test learns the real number from the pairing
    // code.
    ChildProcess program(VANTOREL_EXECUTABLE,
                         {"--state-dir", (temp_.path() / "state").string(), "--port", "0", "--host", "192.0.2.10"},
                         program_environment(runtime_));
    const Window window = wait_for_window("Vantorel Receiver", program);
    vantorel::test::request_activation(window);

    // The code as a phone's camera sees it on the screen.
    std::string uri;
    // Keeps the last picture taken, the one the code was read from. The button is looked up in it
    // later, so the window must not move in between.
    QImage screen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (uri.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(300ms);
        screen = screenshot(temp_.path() / "screen.png");
        for (const auto& code : decode_all(temp_.path() / "screen.png")) {
            if (code.starts_with("vantorel://pair?")) uri = code;
        }
    }
    // An assertion, because the lookups below would throw if the code had never appeared.
    ASSERT_THAT(uri, StartsWith("vantorel://pair?v=1&host=192.0.2.10&port="));
    const auto query = uri_query(uri);
    const int port = std::stoi(query.at("port"));
    ASSERT_GT(port, 0);

    // The phone needs nothing but what the code says (on loopback: the address is a test one).
    vantorel::test::TestPhone phone(port, query.at("fp"));
    ASSERT_EQ(phone.hello(query.at("token"), "X11 phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    // A scan sent before the button is clicked must be answered with not_armed.
    const std::string early = "5d0c7e1a-2b3c-4d5e-8f60-000000000001";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", early}, {"text", "too early"}}));
    EXPECT_EQ(phone.reply(), status_line(early, "not_armed"));

    // A real click on the blue button, then Tab to the chooser and Down to "Enter".
    const auto button = centre_of(screen, qRgb(0x17, 0x58, 0xC8));
    ASSERT_TRUE(button.has_value()) << "no receive button on the screen";
    click_at(*button);
    // The pointer still rests on the button after the click, so the button may show either of two
    // reds. Their counts are added, and one pixel of either shade ends the loop.
    int red = 0;
    for (auto until = std::chrono::steady_clock::now() + 10s; red == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(200ms);
        const QImage armed = screenshot(temp_.path() / "armed.png");
        int hovered = 0;
        centre_of(armed, qRgb(0x92, 0x1C, 0x16), &hovered);
        centre_of(armed, qRgb(0xB4, 0x23, 0x18), &red);
        red += hovered;
    }
    ASSERT_GT(red, 0) << "the button did not turn red";
    press_key(XK_Tab);
    press_key(XK_Down);
    // Lets the program handle both keys before the focus moves to the other application.
    std::this_thread::sleep_for(300ms);

    vantorel::test::TypeTarget target(VANTOREL_TYPE_TARGET);
    target.activate();
    // Digits only, then mixed case with punctuation, then characters outside ASCII.
    const std::vector<std::string> scans = {"4006381333931", "AB-12.x", "Grüße €"};
    std::string field;
    std::string keys;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        // The loop index completes the last group to twelve digits, 000000000100 to 000000000102,
        // all different from the early scan's id.
        const std::string id = "5d0c7e1a-2b3c-4d5e-8f60-00000000010" + std::to_string(i);
        ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", scans[i]}}));
        EXPECT_EQ(phone.reply(), status_line(id, "received"));
        // Waiting for input_sent before the next scan keeps the typed texts from overlapping;
        // typing gets a longer limit than the first reply.
        EXPECT_EQ(phone.reply(30s), status_line(id, "input_sent"));
        // The field is expected to hold the texts run together, while the key presses show a line
        // end after each, from the chosen Enter.
        field += scans[i];
        keys += scans[i] + "\n";
    }
    const auto typed = target.finish();
    EXPECT_EQ(vantorel::test::first_difference(field, typed.field), "") << "in the field";
    EXPECT_EQ(vantorel::test::first_difference(keys, typed.keys), "") << "in the key presses";

    request_close(window);
    const auto status = program.wait(15s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after its window closed";
    EXPECT_EQ(*status, 0) << program.stderr_text();
    // Checked after the exit, with the port taken from the code.
    EXPECT_FALSE(vantorel::test::tcp_port_open(port)) << "the listener is gone";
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

// A start-up failure in window mode: the error box, dismissed with Return, then success.
TEST_F(WindowOnX11, StartupFailureShowsTheErrorBoxAndEndsWithSuccess) {
    ChildProcess program(VANTOREL_EXECUTABLE,
                         {"--state-dir", (temp_.path() / "state").string(), "--port", "0", "--host", "localhost"},
                         program_environment(runtime_));
    const Window box = wait_for_window("Vantorel", program);
    // The search matched only a prefix, which "Vantorel Receiver" would satisfy too; the exact
    // title tells the box from the main window.
    EXPECT_EQ(window_name(open_display().get(), box), "Vantorel");
    EXPECT_FALSE(program.wait(500ms).has_value()) << "the box waits for the user";
    std::optional<int> status;
    // Activation can take a moment, so it is asked for again in each round. Twenty rounds of 200
    // and 500 ms give the box about 14 seconds.
    for (int attempt = 0; attempt < 20 && !status; ++attempt) {
        vantorel::test::request_activation(box);
        std::this_thread::sleep_for(200ms);
        // Return is sent only while the box is active, so it cannot land in another window.
        if (vantorel::test::active_window() == box) press_key(XK_Return);
        status = program.wait(500ms);
    }
    ASSERT_TRUE(status.has_value()) << "Return did not dismiss the box";
    EXPECT_EQ(*status, 0);
    // The rejected host value must not be repeated in the error output.
    EXPECT_THAT(program.stderr_text(), testing::Not(HasSubstr("localhost")));
}

}  // namespace
