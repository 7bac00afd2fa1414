// An armed receiver killed with SIGKILL at random moments while several phones send
// events, and started again on the same state directory each time. Across all the
// runs: no text is typed twice, the ledger passes SQLite's integrity check after
// every kill, every row is "received" or an outcome, and a repeated ID gets the
// status stored for it.
#include "localization/localization.hpp"
#include "receiver/identity/identity.hpp"
#include "receiver/service/receiver.hpp"
#include "support/recording_injector.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr int EVENTS = 1000;
constexpr int KILLS = 150;
constexpr int PHONES = 3;
const std::set<std::string> ROW_STATUSES = {"received", "input_sent", "input_confirmed", "input_unverified",
                                            "input_failed"};

std::string event_id(int run, int phone, int n) {
    char text[40];
    std::snprintf(text, sizeof text, "c0ffee00-%04x-4%03x-8000-%012x", run, phone, n);
    return text;
}

// What the ledger holds once the killed process is gone: integrity and every row.
struct LedgerState {
    std::string integrity;
    std::map<std::string, std::string> status_by_id;
};

LedgerState read_ledger(const fs::path& file) {
    LedgerState state;
    sqlite3* db = nullptr;
    // Read-write, as the next start opens it: a left-over write-ahead log is taken in.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        state.integrity = "cannot open";
        return state;
    }
    const auto each_row = [db](const char* sql, auto&& take) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
        while (sqlite3_step(statement) == SQLITE_ROW) take(statement);
        sqlite3_finalize(statement);
        return true;
    };
    const auto text = [](sqlite3_stmt* statement, int column) {
        const auto* value = sqlite3_column_text(statement, column);
        return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string("(null)");
    };
    each_row("PRAGMA integrity_check", [&](sqlite3_stmt* s) { state.integrity += text(s, 0); });
    // The table may not exist yet when the kill came during the first start's schema.
    each_row("SELECT id, status FROM event", [&](sqlite3_stmt* s) { state.status_by_id[text(s, 0)] = text(s, 1); });
    sqlite3_close(db);
    return state;
}

std::vector<std::string> typed_lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

json event(const std::string& id, const std::string& text) {
    return {{"v", 1}, {"type", "scan"}, {"id", id}, {"text", text}};
}

std::string status_of(const std::string& line) {
    try {
        return json::parse(line).value("status", "");
    } catch (const json::exception&) {
        return "";
    }
}

TEST(CrashConsistency, KilledAtRandomAndRestartedTheLedgerTypesNothingTwice) {
    vantorel::test::TempDir scratch;
    const fs::path home = scratch.path() / "state";
    const fs::path typed_file = scratch.path() / "typed.txt";
    vantorel::test::copy_test_identity(home);
    const auto identity = vantorel::receiver::ensure_identity(home);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    std::mutex lock;
    std::map<std::string, std::string> text_by_id;  // every event a phone sent
    std::set<std::string> answered_sent;            // IDs a phone was told "input_sent"
    std::map<std::string, std::string> stored;      // the ledger after the last kill
    int kills = 0;
    int repeats_checked = 0;

    for (int run = 0; static_cast<int>(text_by_id.size()) < EVENTS || kills < KILLS; ++run) {
        ASSERT_LT(run, 2000) << "too few events get through between kills";
        vantorel::test::ChildProcess receiver(ARMED_RECEIVER, {home.string(), typed_file.string()});

        // Now and then the kill lands during the start itself (the ledger being opened).
        if (run % 10 == 9) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        } else {
            const auto port_line = receiver.read_stdout_line(10s);
            ASSERT_TRUE(port_line) << "the receiver did not start: " << receiver.stderr_text();
            const int port = std::stoi(*port_line);

            // A repeat of an ID from an earlier run is answered with its stored status;
            // half the time one left at "received" by a kill, the case that must not type.
            if (!stored.empty()) {
                std::vector<std::pair<std::string, std::string>> pool;
                for (const auto& row : stored) {
                    if (row.second == "received") pool.push_back(row);
                }
                if (pool.empty() || random() % 2 == 0) pool.assign(stored.begin(), stored.end());
                const auto [id, status] = pool[random() % pool.size()];
                vantorel::test::TestPhone phone(port, identity.fingerprint);
                ASSERT_EQ(status_of(phone.hello(identity.token)), "ok");
                phone.send_json(event(id, text_by_id.at(id)));
                const std::string reply = phone.reply();
                ASSERT_EQ(status_of(reply), status) << id << ": " << reply;
                ASSERT_EQ(json::parse(reply).value("id", ""), id);
                ++repeats_checked;
            }

            std::vector<std::thread> phones;
            for (int p = 0; p < PHONES; ++p) {
                phones.emplace_back([&, p, run] {
                    try {
                        vantorel::test::TestPhone phone(port, identity.fingerprint);
                        if (status_of(phone.hello(identity.token)) != "ok") return;
                        for (int n = 0;; ++n) {
                            const std::string id = event_id(run, p, n);
                            // Every seventh text fails to type (the helper refuses "!").
                            const std::string text = id + (n % 7 == 6 ? "!" : "");
                            {
                                std::lock_guard guard(lock);
                                text_by_id[id] = text;
                            }
                            if (!phone.send_json(event(id, text))) return;
                            if (status_of(phone.reply()) != "received") return;
                            const std::string outcome = status_of(phone.reply());
                            if (outcome.empty()) return;
                            std::lock_guard guard(lock);
                            if (outcome == "input_sent") answered_sent.insert(id);
                        }
                    } catch (const std::exception&) {
                        // killed before the phone was connected
                    }
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 150));
            receiver.send_signal(SIGKILL);
            for (auto& phone : phones) phone.join();
        }
        receiver.send_signal(SIGKILL);
        ASSERT_TRUE(receiver.wait(10s));
        ASSERT_TRUE(receiver.signalled()) << "the receiver ended by itself: " << receiver.stderr_text();
        ++kills;

        if (!fs::exists(home / "events.sqlite")) continue;
        const LedgerState ledger = read_ledger(home / "events.sqlite");
        ASSERT_EQ(ledger.integrity, "ok") << "after kill " << kills;
        for (const auto& [id, status] : ledger.status_by_id) {
            ASSERT_TRUE(ROW_STATUSES.contains(status)) << id << ": " << status;
            ASSERT_TRUE(text_by_id.contains(id)) << "a row no phone sent: " << id;
            // A status once final never changes; a row once there never goes.
            if (const auto before = stored.find(id); before != stored.end() && before->second != "received") {
                ASSERT_EQ(status, before->second) << id;
            }
        }
        for (const auto& [id, status] : stored) ASSERT_TRUE(ledger.status_by_id.contains(id)) << "row lost: " << id;
        stored = ledger.status_by_id;
    }

    // Across every run: nothing typed twice, nothing typed that was not sent, every
    // confirmed text on record, and nothing typed that failed.
    std::set<std::string> texts_typed;
    std::map<std::string, std::string> id_by_text;
    for (const auto& [id, text] : text_by_id) id_by_text[text] = id;
    for (const std::string& line : typed_lines(typed_file)) {
        ASSERT_TRUE(texts_typed.insert(line).second) << "typed twice: " << line;
        ASSERT_TRUE(id_by_text.contains(line)) << "typed but never sent: " << line;
        ASSERT_TRUE(stored.contains(id_by_text[line])) << "typed without a ledger row: " << line;
        EXPECT_NE(stored[id_by_text[line]], "input_failed") << line;
    }
    for (const auto& id : answered_sent) EXPECT_TRUE(texts_typed.contains(text_by_id[id])) << id;
    for (const auto& [id, status] : stored) {
        if (status == "input_sent") {
            EXPECT_TRUE(texts_typed.contains(text_by_id[id])) << id;
        }
    }

    std::printf("%d kills, %zu events sent, %zu typed, %d repeats checked\n", kills, text_by_id.size(),
                texts_typed.size(), repeats_checked);
    EXPECT_GE(repeats_checked, kills / 2);
    EXPECT_GT(answered_sent.size(), static_cast<std::size_t>(EVENTS / 4));
}

// Killed in the middle of a text, the receiver leaves it half typed and without its
// suffix. The next start says so once (kind and length), types nothing extra, and a
// phone that sends the same event again is told "received" and nothing more.
TEST(CrashConsistency, ATextCutByAKillIsReportedOnceAfterTheRestart) {
    vantorel::test::TempDir scratch;
    const fs::path home = scratch.path() / "state";
    const fs::path typed_file = scratch.path() / "typed.txt";
    vantorel::test::copy_test_identity(home);
    const auto identity = vantorel::receiver::ensure_identity(home);
    const std::string id = "c0ffee00-0000-4000-8000-000000000140";
    const std::string text = "K140-\u00e9\u20ac\u0436-8ce87a~";  // 16 characters; "~" types it slowly
    {
        vantorel::test::ChildProcess receiver(ARMED_RECEIVER, {home.string(), typed_file.string()});
        const auto port_line = receiver.read_stdout_line(10s);
        ASSERT_TRUE(port_line) << receiver.stderr_text();
        vantorel::test::TestPhone phone(std::stoi(*port_line), identity.fingerprint);
        ASSERT_EQ(status_of(phone.hello(identity.token)), "ok");
        phone.send_json(event(id, text));
        ASSERT_EQ(status_of(phone.reply()), "received");
        // Half of it is in the target when the kill comes.
        for (int waited = 0; typed_lines(typed_file).empty() && waited < 1000; ++waited) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(typed_lines(typed_file), std::vector<std::string>{"K140-\u00e9\u20ac\u0436"});
        receiver.send_signal(SIGKILL);
        ASSERT_TRUE(receiver.wait(10s));
    }

    const auto injector = std::make_shared<vantorel::test::RecordingInjector>();
    const std::string told = "The receiver stopped while typing a scan (16 characters) and will not type it again. "
                             "Check the target field: it may hold only part of the text.";
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the start after the kill" : "a later start");
        vantorel::receiver::Receiver receiver(home, injector, 0);
        receiver.start();
        ASSERT_TRUE(receiver.set_armed(true));
        receiver.report_interrupted();
        std::vector<std::string> notices;
        while (auto notice = receiver.ui_events().try_pop()) notices.push_back(*notice);
        EXPECT_EQ(notices, start == 0 ? std::vector<std::string>{told} : std::vector<std::string>{});

        vantorel::test::TestPhone phone(receiver.port(), identity.fingerprint);
        ASSERT_EQ(status_of(phone.hello(identity.token)), "ok");
        phone.send_json(event(id, text));
        phone.send_json({{"v", 1}, {"type", "ping"}});
        EXPECT_EQ(status_of(phone.reply()), "received");
        EXPECT_EQ(json::parse(phone.reply()).value("type", ""), "pong") << "more than one reply to the repeat";
        receiver.close();
    }
    EXPECT_TRUE(injector->posts().empty()) << "typed again";
    EXPECT_EQ(typed_lines(typed_file), std::vector<std::string>{"K140-\u00e9\u20ac\u0436"});
}

}  // namespace
