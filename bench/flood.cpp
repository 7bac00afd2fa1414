// A paired phone against a flood from eight addresses, as a hostile network would send
// it: the headless receiver (the real program, pinned to one CPU) is attacked from
// 127.0.0.2 to 127.0.0.9 (all loopback on Linux) by peers that open connections and
// hold them without a word, peers that open and reset connections as fast as they
// can, and peers that finish the TLS handshake only to send a wrong token. Meanwhile a
// phone reconnects again and again, retrying every 50 ms when it is turned away.
//
//   flood PROGRAM [--seconds N] [--held N] [--resetting N] [--guessing N] [--rate N]
//                 [--receiver-cpu C] [--phone-cpu C] [--attacker-cpus A-B]
//
// --held, --resetting and --guessing are peers per address (default 2, 1, 1); --rate
// caps the new connections all attackers open per second together (default 10,000;
// 0: as fast as they can), so that the receiver's CPU is measured against a known
// flood rather than against the attackers' own speed. CPUs
// default to the last allowed one for the receiver, the one before for the phone and
// the rest for the attackers. Prints each reconnection's worst time to its accepted
// hello, the phone's refusals and the receiver's CPU over the flood (from /proc).
// Linux only; loopback only.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int ADDRESSES = 8;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "flood: %s\n", what.c_str());
    std::exit(1);
}

std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) die("sched_getaffinity");
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

void pin(pid_t pid, const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    if (sched_setaffinity(pid, sizeof set, &set) != 0) die("sched_setaffinity");
}

void pin_thread(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// A non-blocking TCP connection from `source` to 127.0.0.1:`port`, or -1.
int open_from(const std::string& source, int port, Clock::time_point deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd entry{fd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0))) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void close_with_reset(int fd) {
    linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd);
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, static_cast<int>(left)) == 1;
}

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

SSL_CTX* client_context() {
    static SSL_CTX* context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        if (made == nullptr) die("SSL_CTX_new");
        SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
        // Every connection pays a full handshake, as a stranger's would.
        SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_OFF);
        return made;
    }();
    return context;
}

// A TLS session over a connected socket, driven by hand so that every step has the
// deadline. The line read is the first reply, or nothing when the session ended.
class Tls {
public:
    Tls(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline), ssl_(SSL_new(client_context())) {
        if (!ssl_) die("SSL_new");
        SSL_set_fd(ssl_.get(), fd_);
    }

    bool handshake() {
        return drive([&] { return SSL_connect(ssl_.get()); });
    }

    bool send(const std::string& line) {
        std::size_t done = 0;
        return drive([&] { return SSL_write_ex(ssl_.get(), line.data(), line.size(), &done); });
    }

    std::optional<std::string> line() {
        std::string got;
        for (;;) {
            const auto lf = got.find('\n');
            if (lf != std::string::npos) return got.substr(0, lf + 1);
            char buffer[512];
            std::size_t size = 0;
            if (!drive([&] { return SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &size); })) return std::nullopt;
            got.append(buffer, size);
        }
    }

private:
    template <typename Step>
    bool drive(Step step) {
        for (;;) {
            ERR_clear_error();
            const int result = step();
            if (result == 1) return true;
            const int error = SSL_get_error(ssl_.get(), result);
            short events = 0;
            if (error == SSL_ERROR_WANT_READ) {
                events = POLLIN;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                events = POLLOUT;
            } else {
                ERR_clear_error();
                return false;
            }
            if (!wait_for(fd_, events, deadline_)) return false;
        }
    }

    int fd_;
    Clock::time_point deadline_;
    std::unique_ptr<SSL, SslFree> ssl_;
};

std::string hello_line(const std::string& token) {
    return R"({"v":1,"type":"hello","token":")" + token + R"(","device":"flood"})" "\n";
}

// The attackers' shared allowance of new connections: one token each, refilled at
// `rate` per second (0: no limit).
class Pace {
public:
    explicit Pace(double rate) : rate_(rate) {}
    void take(const std::atomic<bool>& stop) {
        if (rate_ <= 0) return;
        for (;;) {
            Clock::time_point next;
            {
                std::lock_guard guard(lock_);
                const auto now = Clock::now();
                if (next_ < now - 1ms) next_ = now - 1ms;  // bursts of at most 1 ms
                if (next_ <= now) {
                    next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate_));
                    return;
                }
                next = next_;
            }
            if (stop) return;
            std::this_thread::sleep_until(next);
        }
    }

private:
    const double rate_;
    std::mutex lock_;
    Clock::time_point next_ = Clock::now();
};

struct Counters {
    std::atomic<long> opened{0};    // TCP connections the receiver's system accepted
    std::atomic<long> guesses{0};   // wrong hellos that got to the receiver and were answered
    std::atomic<long> refused{0};   // connections that could not even be opened
    Pace* pace = nullptr;
};

// Holds one connection at a time without a word until the receiver drops it, then
// opens the next at once.
void hold(const std::string& source, int port, const std::atomic<bool>& stop, Counters& counters) {
    while (!stop) {
        counters.pace->take(stop);
        const int fd = open_from(source, port, Clock::now() + 1s);
        if (fd < 0) {
            ++counters.refused;
            continue;
        }
        ++counters.opened;
        while (!stop) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 100) == 1) {
                char byte;
                if (::recv(fd, &byte, 1, 0) <= 0) break;
            }
        }
        ::close(fd);
    }
}

// Opens connections and resets each at once.
void reset(const std::string& source, int port, const std::atomic<bool>& stop, Counters& counters) {
    while (!stop) {
        counters.pace->take(stop);
        const int fd = open_from(source, port, Clock::now() + 1s);
        if (fd < 0) {
            ++counters.refused;
            continue;
        }
        ++counters.opened;
        close_with_reset(fd);
    }
}

// Completes the handshake and sends a token of the right form that is not the token.
void guess(const std::string& source, int port, const std::atomic<bool>& stop, Counters& counters) {
    const std::string wrong = hello_line(std::string(43, 'A'));
    while (!stop) {
        counters.pace->take(stop);
        const int fd = open_from(source, port, Clock::now() + 1s);
        if (fd < 0) {
            ++counters.refused;
            continue;
        }
        ++counters.opened;
        {
            Tls tls(fd, Clock::now() + 2s);
            if (tls.handshake() && tls.send(wrong) && tls.line()) ++counters.guesses;
        }
        ::close(fd);
    }
}

// One reconnection of the phone: tries every 50 ms until its hello is accepted.
struct Reconnection {
    Clock::duration took;
    int refusals;
};

Reconnection reconnect(int port, const std::string& token, Clock::time_point give_up) {
    const auto began = Clock::now();
    int refusals = 0;
    for (;;) {
        const int fd = open_from("127.0.0.1", port, Clock::now() + 2s);
        bool served = false;
        if (fd >= 0) {
            Tls tls(fd, Clock::now() + 2s);
            served = tls.handshake() && tls.send(hello_line(token)) &&
                     tls.line().value_or("").find(R"("status":"ok")") != std::string::npos;
            ::close(fd);
        }
        if (served) return {Clock::now() - began, refusals};
        ++refusals;
        if (Clock::now() > give_up) return {Clock::duration::max(), refusals};
        std::this_thread::sleep_for(50ms);
    }
}

struct Options {
    std::string program;
    int seconds = 20;
    int held = 2;
    int resetting = 1;
    int guessing = 1;
    double rate = 10000;
    std::vector<int> receiver_cpu;
    std::vector<int> phone_cpu;
    std::vector<int> attacker_cpus;
};

std::vector<int> cpu_list(const std::string& text) {
    std::vector<int> cpus;
    std::stringstream parts(text);
    for (std::string part; std::getline(parts, part, ',');) {
        const auto dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
    }
    return cpus;
}

Options parse(int argc, char** argv) {
    if (argc < 2) die("usage: flood PROGRAM [--seconds N] [--held N] [--resetting N] [--guessing N] "
                      "[--rate N] [--receiver-cpu C] [--phone-cpu C] [--attacker-cpus A-B]");
    Options options;
    options.program = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--seconds") options.seconds = std::stoi(value);
        else if (name == "--held") options.held = std::stoi(value);
        else if (name == "--resetting") options.resetting = std::stoi(value);
        else if (name == "--guessing") options.guessing = std::stoi(value);
        else if (name == "--rate") options.rate = std::stod(value);
        else if (name == "--receiver-cpu") options.receiver_cpu = cpu_list(value);
        else if (name == "--phone-cpu") options.phone_cpu = cpu_list(value);
        else if (name == "--attacker-cpus") options.attacker_cpus = cpu_list(value);
        else die("unknown option " + name);
    }
    const auto allowed = allowed_cpus();
    if (allowed.size() < 3) die("needs at least three CPUs");
    if (options.receiver_cpu.empty()) options.receiver_cpu = {allowed.back()};
    if (options.phone_cpu.empty()) options.phone_cpu = {allowed[allowed.size() - 2]};
    if (options.attacker_cpus.empty()) options.attacker_cpus.assign(allowed.begin(), allowed.end() - 2);
    return options;
}

// The headless receiver on a fresh state directory: its process and the pairing URI's
// port and token.
struct Started {
    pid_t pid;
    int port;
    std::string token;
};

Started start_receiver(const Options& options, const std::filesystem::path& state) {
    int out[2];
    if (::pipe(out) != 0) die("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        pin(0, options.receiver_cpu);
        const std::string state_text = state.string();
        // The host is only written into the URI; the listener takes every address.
        ::execl(options.program.c_str(), options.program.c_str(), "--no-ui", "--port", "0", "--host", "10.0.0.2",
                "--state-dir", state_text.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string uri;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') uri += c;
    ::close(out[0]);
    std::map<std::string, std::string> query;
    std::stringstream rest(uri.substr(uri.find('?') + 1));
    for (std::string pair; std::getline(rest, pair, '&');) {
        const auto eq = pair.find('=');
        query[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    if (!query.count("port") || !query.count("token")) die("the receiver printed no pairing URI: " + uri);
    return {pid, std::stoi(query.at("port")), query.at("token")};
}

// User and system time of `pid` so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::stringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    if (values.size() < 13) die("cannot read /proc/" + std::to_string(pid) + "/stat");
    return (std::stod(values[11]) + std::stod(values[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double millis(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    OPENSSL_init_ssl(0, nullptr);

    char pattern[] = "/tmp/vantorel-flood-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) die("mkdtemp");
    const std::filesystem::path scratch = pattern;
    const Started receiver = start_receiver(options, scratch / "state");

    std::atomic<bool> stop{false};
    Pace pace(options.rate);
    Counters counters;
    counters.pace = &pace;
    std::vector<std::thread> attackers;
    for (int a = 0; a < ADDRESSES; ++a) {
        const std::string source = "127.0.0." + std::to_string(2 + a);
        const auto add = [&](int count, void (*body)(const std::string&, int, const std::atomic<bool>&, Counters&)) {
            for (int i = 0; i < count; ++i) {
                attackers.emplace_back([&, source, body] {
                    pin_thread(options.attacker_cpus);
                    body(source, receiver.port, stop, counters);
                });
            }
        };
        add(options.held, hold);
        add(options.resetting, reset);
        add(options.guessing, guess);
    }
    std::this_thread::sleep_for(1s);  // the flood at full strength before anything is measured

    pin_thread(options.phone_cpu);
    const double cpu_before = cpu_seconds(receiver.pid);
    const long opened_before = counters.opened;
    const long guesses_before = counters.guesses;
    const auto began = Clock::now();
    const auto end = began + std::chrono::seconds(options.seconds);
    std::vector<Reconnection> tries;
    while (Clock::now() < end) {
        tries.push_back(reconnect(receiver.port, receiver.token, Clock::now() + 30s));
        std::this_thread::sleep_for(200ms);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    const double cpu = (cpu_seconds(receiver.pid) - cpu_before) / elapsed;
    const double opened = static_cast<double>(counters.opened - opened_before) / elapsed;
    const double guesses = static_cast<double>(counters.guesses - guesses_before) / elapsed;

    stop = true;
    for (auto& attacker : attackers) attacker.join();
    ::kill(receiver.pid, SIGINT);
    ::waitpid(receiver.pid, nullptr, 0);
    std::filesystem::remove_all(scratch);

    std::vector<double> times;
    int refusals = 0;
    int never = 0;
    for (const auto& t : tries) {
        refusals += t.refusals;
        if (t.took == Clock::duration::max()) ++never;
        else times.push_back(millis(t.took));
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double fraction) {
        return times.empty() ? 0.0 : times[static_cast<std::size_t>(fraction * static_cast<double>(times.size() - 1))];
    };
    std::printf("flood: %d addresses x (%d held, %d resetting, %d guessing), at most %.0f new connections/s, for %.0f s\n",
                ADDRESSES, options.held, options.resetting, options.guessing, options.rate, elapsed);
    std::printf("attackers: %.0f connections/s opened, %.0f wrong tokens/s answered\n", opened, guesses);
    std::printf("phone: %zu reconnections, %d never served in 30 s, %d refusals\n", tries.size(), never, refusals);
    std::printf("phone: time to an accepted hello: median %.1f ms, 95th %.1f ms, worst %.1f ms\n", at(0.5), at(0.95),
                times.empty() ? 0.0 : times.back());
    std::printf("receiver: %.2f cores (user + system), on CPU %d\n", cpu, options.receiver_cpu.front());
    return 0;
}
