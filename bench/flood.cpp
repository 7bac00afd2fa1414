// A paired phone against a flood from many addresses, as a hostile network would send
// it: the headless receiver (the real program, pinned to one CPU) is attacked from
// 127.0.0.2 onwards (127.0.x.y, all loopback on Linux) by peers that open connections
// and hold them without a word, peers that open and reset connections as fast as they
// can, and peers that finish the TLS handshake only to send a wrong token; and,
// optionally, by a device at the phone's own address that holds silent connections.
// Meanwhile a phone reconnects again and again, retrying every 50 ms when it is turned
// away.
//
//   flood PROGRAM [--addresses N] [--seconds N] [--held N] [--resetting N] [--guessing N]
//                 [--shared N] [--rate N] [--between MS] [--fail-over MS]
//                 [--receiver-cpu C] [--phone-cpu C] [--attacker-cpus A-B]
//
// --addresses is how many attacking addresses (default 8); --held, --resetting and
// --guessing are peers per address (default 2, 1, 1); --shared is how many silent
// connections a device at the phone's address holds (default 0); --rate caps the new
// connections all attackers open per second together (default 10,000; 0: as fast as
// they can), so that the receiver's CPU is measured against a known flood rather than
// against the attackers' own speed; --between is the phone's time between reconnections
// (default 200). CPUs default to the last allowed one for the
// receiver, the one before for the phone and the rest for the attackers (on fewer than
// three, the attackers share them all). Prints each reconnection's worst time to its
// accepted hello, the phone's refusals, whether the receiver lived through it and its
// CPU over the flood (from /proc). With --fail-over the status is 1 when the receiver
// died or a reconnection was not served within MS milliseconds. Linux only; loopback
// only.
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
#include <sys/resource.h>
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

// Threads that reset or guess, each kind, whatever the number of addresses: each
// works through its share of the peers in turn.
constexpr int WORKERS = 8;

// The n-th attacking address: 127.0.0.2, 127.0.0.3, ... on through 127.0.x.y.
std::string attacker_address(int n) {
    const int host = 2 + n;
    return "127." + std::to_string(host >> 16) + "." + std::to_string((host >> 8) & 255) + "." + std::to_string(host & 255);
}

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

// A non-blocking TCP connection from `source` to 127.0.0.1:`port` on its way, or -1.
int start_connect(const std::string& source, int port) {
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
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool connected(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// A non-blocking TCP connection from `source` to 127.0.0.1:`port`, or -1.
int open_from(const std::string& source, int port, Clock::time_point deadline) {
    const int fd = start_connect(source, port);
    if (fd < 0) return -1;
    pollfd entry{fd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0))) != 1 || !connected(fd)) {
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
        for (;;) {
            const std::optional<Clock::time_point> next = try_take();
            if (!next || stop) return;
            std::this_thread::sleep_until(*next);
        }
    }
    // None when a token was taken; otherwise when the next one comes.
    std::optional<Clock::time_point> try_take() {
        if (rate_ <= 0) return std::nullopt;
        std::lock_guard guard(lock_);
        const auto now = Clock::now();
        if (next_ < now - 1ms) next_ = now - 1ms;  // bursts of at most 1 ms
        if (next_ > now) return next_;
        next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate_));
        return std::nullopt;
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

// Every silent peer at once, on one thread: each holds one connection without a word
// until the receiver drops it, then opens the next as soon as the pace allows.
void hold(const std::vector<std::string>& sources, int port, const std::atomic<bool>& stop, Counters& counters) {
    struct Held {
        std::string source;
        int fd = -1;
        bool connecting = false;
    };
    std::vector<Held> peers;
    for (const auto& source : sources) peers.push_back({source});
    std::vector<pollfd> entries;
    std::vector<std::size_t> owners;
    while (!stop) {
        bool waiting_for_pace = false;
        for (auto& peer : peers) {
            if (peer.fd >= 0) continue;
            if (counters.pace->try_take().has_value()) {
                waiting_for_pace = true;
                break;
            }
            peer.fd = start_connect(peer.source, port);
            peer.connecting = peer.fd >= 0;
            if (peer.fd < 0) ++counters.refused;
        }
        entries.clear();
        owners.clear();
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (peers[i].fd < 0) continue;
            entries.push_back({peers[i].fd, static_cast<short>(peers[i].connecting ? POLLOUT : POLLIN), 0});
            owners.push_back(i);
        }
        if (::poll(entries.data(), entries.size(), waiting_for_pace ? 1 : 50) <= 0) continue;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (entries[e].revents == 0) continue;
            Held& peer = peers[owners[e]];
            if (peer.connecting) {
                peer.connecting = false;
                if ((entries[e].revents & POLLOUT) != 0 && connected(peer.fd)) {
                    ++counters.opened;
                    continue;
                }
                ++counters.refused;
            } else {
                char byte;
                if (::recv(peer.fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
            }
            ::close(peer.fd);
            peer.fd = -1;
        }
    }
    for (const auto& peer : peers) {
        if (peer.fd >= 0) ::close(peer.fd);
    }
}

// Opens a connection and resets it at once, from each of `sources` in turn.
void reset(const std::vector<std::string>& sources, int port, const std::atomic<bool>& stop, Counters& counters) {
    for (std::size_t next = 0; !stop; next = (next + 1) % sources.size()) {
        counters.pace->take(stop);
        const int fd = open_from(sources[next], port, Clock::now() + 1s);
        if (fd < 0) {
            ++counters.refused;
            continue;
        }
        ++counters.opened;
        close_with_reset(fd);
    }
}

// Completes the handshake and sends a token of the right form that is not the token,
// from each of `sources` in turn.
void guess(const std::vector<std::string>& sources, int port, const std::atomic<bool>& stop, Counters& counters) {
    const std::string wrong = hello_line(std::string(43, 'A'));
    for (std::size_t next = 0; !stop; next = (next + 1) % sources.size()) {
        counters.pace->take(stop);
        const int fd = open_from(sources[next], port, Clock::now() + 1s);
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

// The receiver's process, watched by the phone between its tries.
class Watched {
public:
    explicit Watched(pid_t pid) : pid_(pid) {}
    bool alive() {
        if (ended_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            status_ = status;
        }
        return !ended_;
    }
    // Asks it to end; kills it when it does not within 10 s.
    void stop() {
        if (!alive()) return;
        ::kill(pid_, SIGINT);
        const auto deadline = Clock::now() + 10s;
        while (alive() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
        if (alive()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    pid_t pid() const { return pid_; }
    std::string how_it_ended() const {
        if (WIFSIGNALED(status_)) return "killed by signal " + std::to_string(WTERMSIG(status_));
        return "exit status " + std::to_string(WEXITSTATUS(status_));
    }

private:
    pid_t pid_;
    bool ended_ = false;
    int status_ = 0;
};

// One reconnection of the phone: tries every 50 ms until its hello is accepted.
struct Reconnection {
    Clock::duration took;
    int refusals;
};

Reconnection reconnect(int port, const std::string& token, Clock::time_point give_up, Watched& receiver) {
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
        if (Clock::now() > give_up || !receiver.alive()) return {Clock::duration::max(), refusals};
        std::this_thread::sleep_for(50ms);
    }
}

struct Options {
    std::string program;
    int addresses = 8;
    int shared = 0;
    int between = 200;  // milliseconds
    std::optional<int> fail_over;  // milliseconds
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
    if (argc < 2) die("usage: flood PROGRAM [--addresses N] [--seconds N] [--held N] [--resetting N] [--guessing N] "
                      "[--shared N] [--rate N] [--between MS] [--fail-over MS] [--receiver-cpu C] [--phone-cpu C] [--attacker-cpus A-B]");
    Options options;
    options.program = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--addresses") options.addresses = std::stoi(value);
        else if (name == "--shared") options.shared = std::stoi(value);
        else if (name == "--between") options.between = std::stoi(value);
        else if (name == "--fail-over") options.fail_over = std::stoi(value);
        else if (name == "--seconds") options.seconds = std::stoi(value);
        else if (name == "--held") options.held = std::stoi(value);
        else if (name == "--resetting") options.resetting = std::stoi(value);
        else if (name == "--guessing") options.guessing = std::stoi(value);
        else if (name == "--rate") options.rate = std::stod(value);
        else if (name == "--receiver-cpu") options.receiver_cpu = cpu_list(value);
        else if (name == "--phone-cpu") options.phone_cpu = cpu_list(value);
        else if (name == "--attacker-cpus") options.attacker_cpus = cpu_list(value);
        else die("unknown option " + name);
    }
    if (options.addresses < 0 || options.addresses > 60000) die("--addresses must be between 0 and 60000");
    const auto allowed = allowed_cpus();
    if (allowed.size() < 2) die("needs at least two CPUs");
    if (options.receiver_cpu.empty()) options.receiver_cpu = {allowed.back()};
    if (options.phone_cpu.empty()) options.phone_cpu = {allowed[allowed.size() - 2]};
    if (options.attacker_cpus.empty()) {
        if (allowed.size() >= 3) options.attacker_cpus.assign(allowed.begin(), allowed.end() - 2);
        else options.attacker_cpus = allowed;
    }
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

// Room for every held connection and more: the soft limit is often 1,024.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    OPENSSL_init_ssl(0, nullptr);

    char pattern[] = "/tmp/vantorel-flood-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) die("mkdtemp");
    const std::filesystem::path scratch = pattern;
    const Started started = start_receiver(options, scratch / "state");
    Watched receiver(started.pid);

    std::atomic<bool> stop{false};
    Pace pace(options.rate);
    Counters counters;
    counters.pace = &pace;
    std::vector<std::string> held;
    std::vector<std::string> resetting;
    std::vector<std::string> guessing;
    for (int a = 0; a < options.addresses; ++a) {
        const std::string source = attacker_address(a);
        held.insert(held.end(), static_cast<std::size_t>(options.held), source);
        resetting.insert(resetting.end(), static_cast<std::size_t>(options.resetting), source);
        guessing.insert(guessing.end(), static_cast<std::size_t>(options.guessing), source);
    }
    // The device behind the phone's router: its connections come from the phone's address.
    held.insert(held.end(), static_cast<std::size_t>(options.shared), std::string("127.0.0.1"));
    std::vector<std::thread> attackers;
    const auto add = [&](const std::vector<std::string>& sources, int threads,
                         void (*body)(const std::vector<std::string>&, int, const std::atomic<bool>&, Counters&)) {
        for (int t = 0; t < threads; ++t) {
            std::vector<std::string> share;
            for (std::size_t i = static_cast<std::size_t>(t); i < sources.size(); i += static_cast<std::size_t>(threads)) {
                share.push_back(sources[i]);
            }
            if (share.empty()) continue;
            attackers.emplace_back([&, share = std::move(share), body] {
                pin_thread(options.attacker_cpus);
                body(share, started.port, stop, counters);
            });
        }
    };
    add(held, 1, hold);
    add(resetting, WORKERS, reset);
    add(guessing, WORKERS, guess);
    std::this_thread::sleep_for(1s);  // the flood at full strength before anything is measured

    pin_thread(options.phone_cpu);
    const double cpu_before = cpu_seconds(receiver.pid());
    const long opened_before = counters.opened;
    const long guesses_before = counters.guesses;
    const auto began = Clock::now();
    const auto end = began + std::chrono::seconds(options.seconds);
    const auto patience = options.fail_over ? std::chrono::milliseconds(*options.fail_over) : std::chrono::milliseconds(30s);
    std::vector<Reconnection> tries;
    while (Clock::now() < end && receiver.alive()) {
        tries.push_back(reconnect(started.port, started.token, Clock::now() + patience, receiver));
        std::this_thread::sleep_for(std::chrono::milliseconds(options.between));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    const bool alive = receiver.alive();
    const double cpu = alive ? (cpu_seconds(receiver.pid()) - cpu_before) / elapsed : 0.0;
    const double opened = static_cast<double>(counters.opened - opened_before) / elapsed;
    const double guesses = static_cast<double>(counters.guesses - guesses_before) / elapsed;

    stop = true;
    for (auto& attacker : attackers) attacker.join();
    receiver.stop();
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
    const double worst = times.empty() ? 0.0 : times.back();
    std::printf("flood: %d addresses x (%d held, %d resetting, %d guessing), %d held at the phone's address, "
                "at most %.0f new connections/s, for %.0f s\n",
                options.addresses, options.held, options.resetting, options.guessing, options.shared, options.rate,
                elapsed);
    std::printf("attackers: %.0f connections/s opened, %.0f wrong tokens/s answered\n", opened, guesses);
    std::printf("phone: %zu reconnections, %zu served, %d never served in %.1f s, %d refusals\n", tries.size(),
                times.size(), never, std::chrono::duration<double>(patience).count(), refusals);
    std::printf("phone: time to an accepted hello: median %.1f ms, 95th %.1f ms, worst %.1f ms\n", at(0.5), at(0.95),
                worst);
    if (alive) {
        std::printf("receiver: alive, %.2f cores (user + system) on CPU %d; then %s on SIGINT\n", cpu,
                    options.receiver_cpu.front(), receiver.how_it_ended().c_str());
    } else {
        std::printf("receiver: DIED during the flood (%s)\n", receiver.how_it_ended().c_str());
    }
    if (!options.fail_over) return 0;
    const bool held_up = alive && never == 0 && !tries.empty() && worst <= *options.fail_over;
    std::printf("flood: %s (the receiver alive, every reconnection served within %d ms)\n", held_up ? "passed" : "FAILED",
                *options.fail_over);
    return held_up ? 0 : 1;
}
