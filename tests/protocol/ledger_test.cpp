/*
 * Checks a ledger kept in an SQLite file that accepts each event ID once, remembers a digest of
 * its text and records one final outcome. A test drives a Ledger through reserve, then finish or
 * forget_unfinished, and compares what it answers with what a separate RawDb connection finds in
 * the same file. Tests of opening first prepare that file, by SQL, by raw bytes or by copying a
 * stored one, and expect either a working ledger or a DatabaseFailure that leaves the file alone.
 * Others measure the write-ahead log, and the last group races threads or holds locks from a
 * second connection.
 */
#include "protocol/ledger.hpp"

#include "common/errors.hpp"
#include "common/owned.hpp"
#include "support/rendezvous.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace vantorel::protocol {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* ID = "0b6e8f1c-3d2a-4f5b-9c7d-1e2f3a4b5c6d";
constexpr const char* OTHER_ID = "7f000001-0000-4000-8000-000000000001";

// A second, independent connection for looking at (and locking) the file the way
// another process would.
class RawDb {
public:
    // SQLite can hand back a handle even when opening fails, so db_ takes it before the result is
    // checked; the handle is then still valid for the message and is closed when the constructor
    // throws. A missing file is created, which the schema tests rely on.
    explicit RawDb(const fs::path& path) {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.string().c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        db_.reset(raw);
        if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(raw));
    }

    // Runs all statements of a text separated by semicolons, which rows() does not: that one
    // prepares the first statement only. Schemas with a trigger or an index therefore go through
    // here.
    void exec(const std::string& sql) {
        if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_.get()));
        }
    }

    // Every value of every row, NULL as nullopt.
    std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql,
                                                              const std::vector<std::string>& parameters = {}) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_.get()));
        }
        // Owned from here on, so the statement is finalized when a failing step throws and before
        // the connection can close.
        vantorel::Owned<sqlite3_stmt, sqlite3_finalize> stmt{raw};
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it take a copy of the text.
            sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), parameters[i].c_str(), -1, SQLITE_TRANSIENT);
        }
        std::vector<std::vector<std::optional<std::string>>> out;
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            auto& row = out.emplace_back();
            for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
                // The type is asked before the text, since sqlite3_column_text gives a null
                // pointer for NULL and a std::string cannot be built from that. Numbers arrive as
                // text: a page size of 1024 is "1024".
                if (sqlite3_column_type(stmt.get(), i) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i)));
                }
            }
        }
        // The loop also ends on errors such as a lock. Only SQLITE_DONE means the result is
        // complete, so a partial one is not returned.
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_.get()));
        return out;
    }

private:
    vantorel::Owned<sqlite3, sqlite3_close_v2> db_;
};

using Row = std::vector<std::optional<std::string>>;
using Listed = std::vector<std::tuple<std::string, std::string, std::size_t>>;

class LedgerTest : public ::testing::Test {
protected:
    // Flattens the events into tuples, which can be compared and printed as a whole, in the order
    // the ledger gives them.
    static Listed listed(Ledger& ledger) {
        Listed out;
        for (const auto& event : ledger.unfinished()) out.emplace_back(event.id, event.kind, event.length);
        return out;
    }

    // Column 0 is the kind, 1 the status and 2 the digest. An unknown ID gives an empty Row, so
    // index it only where the row must exist. The connection is new on each call and sees just
    // what has been committed.
    Row row(const std::string& id) {
        auto rows = RawDb{path_}.rows("SELECT kind,status,payload_hash FROM event WHERE id=?", {id});
        return rows.empty() ? Row{} : rows.front();
    }
    // The query throws if the table does not exist, so a count of 0 also shows that opening the
    // ledger has made the table.
    long long count() { return std::stoll(*RawDb{path_}.rows("SELECT count(*) FROM event")[0][0]); }

    // Declared before path_, whose initializer uses it; members are initialized in this order.
    // GoogleTest builds a new fixture for each test, so no file is shared between tests.
    vantorel::test::TempDir dir_;
    fs::path path_ = dir_.path() / "events.sqlite";
};

// Threads and connections sharing one file; the ThreadSanitizer stage runs these.
class LedgerConcurrency : public LedgerTest {};

TEST_F(LedgerTest, ReserveInsertsOnceAndThenReportsTheStoredStatus) {
    Ledger ledger{path_};
    auto first = ledger.reserve(ID, "scan", U"abc");
    EXPECT_EQ(first.status, "received");
    EXPECT_TRUE(first.fresh);
    // SHA-256("abc"), the kind and the status as stored.
    EXPECT_EQ(row(ID), (Row{"scan", "received", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));

    // Status is "received" both times, so only the fresh flag tells a first reservation from a
    // repeat.
    auto again = ledger.reserve(ID, "scan", U"abc");
    EXPECT_EQ(again.status, "received");
    EXPECT_FALSE(again.fresh);

    ledger.finish(ID, "input_sent");
    auto after = ledger.reserve(ID, "scan", U"abc");
    EXPECT_EQ(after.status, "input_sent");
    EXPECT_FALSE(after.fresh);

    EXPECT_EQ(ledger.status(ID), "input_sent");
    // An ID that was not reserved is an ordinary answer, not a failure.
    EXPECT_EQ(ledger.status(OTHER_ID), std::nullopt);
    EXPECT_EQ(count(), 1);
}

TEST_F(LedgerTest, DigestIsOfTheUtf8Bytes) {
    Ledger ledger{path_};
    // Seven characters that take 12 bytes in UTF-8: one each for G, r, e and the space, two each
    // for the umlaut and the sharp s, four for the emoji. A digest over 32-bit characters would
    // cover 28 bytes and differ.
    ledger.reserve(ID, "test", U"Gr\u00fc\u00dfe \U0001F600");
    EXPECT_EQ(row(ID)[2], "3436cf1c2f912923eb6c58432bc973f1e3bf57852f000822b53954e45e6c5be4");
}

TEST_F(LedgerTest, CreatedIsTheInsertTime) {
    // The precise clock, as SQLite reads it: time() may lag it by a tick at a second's turn.
    const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    const auto before = now();
    // The temporary ledger is gone at the end of this statement, so the row read below has to be
    // in the file already. The two clock readings bracket the insert, which keeps the test right
    // when a second turns in between.
    Ledger{path_}.reserve(ID, "scan", U"abc");
    const auto after = now();
    const auto created = std::stoll(*RawDb{path_}.rows("SELECT created FROM event")[0][0]);
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
}

TEST_F(LedgerTest, ReuseForAnotherPayloadFailsAndLeavesTheRow) {
    struct Case {
        std::optional<std::string> outcome;  // finished with this before the reuse
        std::string kind;
        std::u32string text;
    };
    // Each case changes either the kind or the text, not both. The texts differ from "abc" by a
    // letter, a missing letter, a trailing space or case alone, so trimming or case folding before
    // the digest would show up here.
    const std::vector<Case> cases{
        {std::nullopt, "scan", U"abd"},      {std::nullopt, "test", U"abc"},
        {"input_sent", "scan", U"ab"},       {"input_sent", "test", U"abc"},
        {"input_failed", "scan", U"abc "},   {"input_confirmed", "test", U"abc"},
        {"input_unverified", "scan", U"ABC"},
    };
    Ledger ledger{path_};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.outcome.value_or("received") + " / " + c.kind);
        // Each case has an ID of its own, so an earlier outcome cannot influence it and the row
        // count grows to i + 1.
        const std::string id = "event-" + std::to_string(i);
        ledger.reserve(id, "scan", U"abc");
        if (c.outcome) ledger.finish(id, *c.outcome);
        // Taken after finish, so the refused reuse is checked against the final status as well as
        // the kind and the digest.
        const Row stored = row(id);
        try {
            ledger.reserve(id, c.kind, c.text);
            ADD_FAILURE() << "reuse accepted";
        } catch (const InvalidInput& e) {
            EXPECT_STREQ(e.what(), "Event ID reused for another payload");
        }
        EXPECT_EQ(row(id), stored);
        EXPECT_EQ(count(), static_cast<long long>(i + 1));
    }
}

TEST_F(LedgerTest, OldTableGainsTheHashColumnAndItsRowsMatchAnyTextOfTheirKind) {
    {
        // The inner scope closes this connection before the ledger opens the file and alters the
        // table.
        RawDb old{path_};
        old.exec("CREATE TABLE event(id TEXT PRIMARY KEY, kind TEXT NOT NULL, status TEXT NOT NULL, "
                 "created INTEGER NOT NULL DEFAULT (unixepoch()))");
        old.rows("INSERT INTO event(id,kind,status) VALUES(?,'scan','input_sent')", {ID});
    }
    for (int open = 0; open < 2; ++open) {  // the second opening finds the column already there
        SCOPED_TRACE(open);
        Ledger ledger{path_};
        auto names = RawDb{path_}.rows("SELECT name FROM pragma_table_info('event') WHERE name='payload_hash'");
        EXPECT_EQ(names.size(), 1u);

        // A row without a digest cannot tell texts apart, so both count as repeats and get the
        // stored status back.
        for (const auto* text : {U"one text", U"another text"}) {
            auto r = ledger.reserve(ID, "scan", text);
            EXPECT_EQ(r.status, "input_sent");
            EXPECT_FALSE(r.fresh);
        }
        // The kind is still compared, because the old table did record it.
        EXPECT_THROW(ledger.reserve(ID, "test", U"one text"), InvalidInput);
        // The digest stays null: a repeat does not fill it in from the text it happened to bring,
        // which would make the other text fail afterwards.
        EXPECT_EQ(row(ID), (Row{"scan", "input_sent", std::nullopt}));

        // Fresh in the first round only; in the second the row from the first is found. New rows
        // get their digest even in a table that began without the column.
        EXPECT_EQ(ledger.reserve(OTHER_ID, "test", U"abc").fresh, open == 0);
        EXPECT_EQ(row(OTHER_ID)[2], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        ledger.finish(OTHER_ID, "input_failed");
    }
}

TEST_F(LedgerTest, FinishRecordsOneOutcomeOnlyFromReceived) {
    for (const std::string outcome : {"input_sent", "input_failed", "input_confirmed", "input_unverified"}) {
        SCOPED_TRACE(outcome);
        Ledger ledger{path_};
        const std::string id = "event-" + outcome;  // the ledger takes IDs as given
        ledger.reserve(id, "scan", U"abc");
        ledger.finish(id, outcome);
        EXPECT_EQ(ledger.status(id), outcome);
        // An outcome is final, whichever outcome comes next.
        ledger.finish(id, outcome == "input_sent" ? "input_failed" : "input_sent");
        EXPECT_EQ(ledger.status(id), outcome);
    }
    Ledger ledger{path_};
    // Finishing an unknown ID neither throws nor creates a row.
    EXPECT_NO_THROW(ledger.finish(OTHER_ID, "input_sent"));
    EXPECT_EQ(ledger.status(OTHER_ID), std::nullopt);
}

TEST_F(LedgerTest, FinishRefusesAnythingButAnOutcome) {
    Ledger ledger{path_};
    ledger.reserve(ID, "scan", U"abc");
    ledger.finish(OTHER_ID, "input_sent");  // no row: nothing to change, no failure
    // "received" is a status the ledger stores itself, yet finish refuses it, so an event cannot
    // be set back. Names are matched exactly: capitals, a trailing space and the empty string are
    // refused too.
    for (const std::string status : {"received", "junk", "", "INPUT_SENT", "input_sent ", "not_armed"}) {
        SCOPED_TRACE(status);
        try {
            ledger.finish(ID, status);
            ADD_FAILURE() << "status accepted";
        } catch (const InvalidInput& e) {
            EXPECT_STREQ(e.what(), "Invalid event status");
        }
        EXPECT_EQ(ledger.status(ID), "received");
    }
}

TEST_F(LedgerTest, UnfinishedEventStaysReceivedAcrossARestart) {
    {
        Ledger ledger{path_};
        ledger.reserve(ID, "scan", U"abc");
        // Closed explicitly, after which the destructor runs on a closed ledger as the scope ends.
        ledger.close();
    }
    Ledger reopened{path_};
    EXPECT_EQ(reopened.status(ID), "received");
    auto r = reopened.reserve(ID, "scan", U"abc");
    EXPECT_EQ(r.status, "received");
    // A restart does not make an unfinished event new again. A caller acting on fresh alone will
    // not repeat it.
    EXPECT_FALSE(r.fresh);
}

TEST_F(LedgerTest, LoneSurrogateIsRefusedBeforeAnyWrite) {
    Ledger ledger{path_};
    // One value from each end of the surrogate range, inside a text and alone. Surrogates have no
    // UTF-8 form, so there are no bytes to digest. They are given as numbers because a string
    // literal may not name them.
    for (const std::u32string& text : {std::u32string{U'a', char32_t{0xD800}, U'b'}, std::u32string{char32_t{0xDFFF}}}) {
        EXPECT_THROW(ledger.reserve(ID, "scan", text), InvalidInput);
    }
    EXPECT_EQ(ledger.status(ID), std::nullopt);
    EXPECT_EQ(count(), 0);
}

TEST_F(LedgerTest, ClosedLedgerFailsEveryOperation) {
    Ledger ledger{path_};
    ledger.reserve(ID, "scan", U"abc");
    ledger.close();
    // Closing twice is allowed and must not throw.
    ledger.close();
    EXPECT_THROW(ledger.reserve(OTHER_ID, "scan", U"abc"), DatabaseFailure);
    EXPECT_THROW(ledger.finish(ID, "input_sent"), DatabaseFailure);
    EXPECT_THROW(ledger.status(ID), DatabaseFailure);
    // Read through another connection: the refused finish has not reached the file.
    EXPECT_EQ(row(ID)[1], "received");
}

TEST_F(LedgerTest, UnusableFileFailsOpeningWithTheDatabaseMessage) {
    {
        std::ofstream junk{path_, std::ios::binary};
        // 4096 bytes that do not start with the SQLite header, so the file opens but is not
        // recognized as a database.
        junk << std::string(4096, 'x');
    }
    struct Case {
        fs::path path;
        std::string message;
    };
    // The first path lacks its parent directory, which the ledger is not expected to create.
    std::vector<Case> cases{
        {dir_.path() / "missing" / "events.sqlite", "unable to open database file"},
        {path_, "file is not a database"},
    };
    // A link is never followed: its target would be made elsewhere, with the log
    // files beside it. (Where links need a privilege, the case is left out.)
    const fs::path elsewhere = dir_.path() / "elsewhere.sqlite";
    const fs::path link = dir_.path() / "linked.sqlite";
    std::error_code no_link;
    // The link's target does not exist, so following it would create that file; the check after
    // the loop looks for it. The error_code overload reports a refusal without throwing.
    fs::create_symlink(elsewhere, link, no_link);
    if (!no_link) cases.push_back({link, "unable to open database file"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            Ledger ledger{c.path};
            ADD_FAILURE() << "opened";
        } catch (const DatabaseFailure& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_FALSE(fs::exists(elsewhere));
}

// The event table as the ledger writes it.
const std::string EVENT_TABLE = "CREATE TABLE event(id TEXT PRIMARY KEY, kind TEXT NOT NULL, status TEXT NOT NULL, "
                                "payload_hash TEXT, created INTEGER NOT NULL DEFAULT (unixepoch()))";

// Anything but the ledger's own tables could let one event be typed twice or break the
// record: the file is refused as damaged and left as it was.
TEST_F(LedgerTest, TamperedTablesAreRefusedAsDamagedAndLeftAsTheyWere) {
    // The schema is run before the ledger opens the file; difference is the exact text expected
    // inside the failure's reason.
    struct Case {
        const char* what;
        std::string schema;
        const char* difference;
    };
    // Each schema departs from the expected table in one respect, so the expected text shows which
    // check refused it. A key over two columns is reported at kind, the column that does not
    // belong in it. In the last case the event table is right and the separate table of unfinished
    // events is the one refused.
    const std::vector<Case> cases{
        {"no primary key",
         "CREATE TABLE event(id TEXT, kind TEXT NOT NULL, status TEXT NOT NULL, payload_hash TEXT, "
         "created INTEGER NOT NULL DEFAULT (unixepoch()))",
         "table event: column id is not TEXT PRIMARY KEY"},
        {"a key of two columns",
         "CREATE TABLE event(id TEXT, kind TEXT NOT NULL, status TEXT NOT NULL, payload_hash TEXT, "
         "created INTEGER NOT NULL DEFAULT (unixepoch()), PRIMARY KEY(id, kind))",
         "table event: column kind is not TEXT NOT NULL"},
        {"a key blind to case",
         "CREATE TABLE event(id TEXT PRIMARY KEY COLLATE NOCASE, kind TEXT NOT NULL, status TEXT NOT NULL, "
         "payload_hash TEXT, created INTEGER NOT NULL DEFAULT (unixepoch()))",
         "table event: the primary key is not the one the ledger writes"},
        {"a trigger that makes room",
         EVENT_TABLE + "; CREATE TRIGGER room BEFORE INSERT ON event BEGIN DELETE FROM event WHERE id = new.id; END",
         "table event has a trigger: room"},
        {"a kind that may be null",
         "CREATE TABLE event(id TEXT PRIMARY KEY, kind TEXT, status TEXT NOT NULL, payload_hash TEXT, "
         "created INTEGER NOT NULL DEFAULT (unixepoch()))",
         "table event: column kind is not TEXT NOT NULL"},
        {"no creation time by default",
         "CREATE TABLE event(id TEXT PRIMARY KEY, kind TEXT NOT NULL, status TEXT NOT NULL, payload_hash TEXT, "
         "created INTEGER NOT NULL)",
         "table event: column created is not INTEGER NOT NULL DEFAULT (unixepoch())"},
        {"a column of another type",
         "CREATE TABLE event(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, status TEXT NOT NULL, payload_hash TEXT, "
         "created INTEGER NOT NULL DEFAULT (unixepoch()))",
         "table event: column id is not TEXT PRIMARY KEY"},
        {"a column of its own",
         "CREATE TABLE event(id TEXT PRIMARY KEY, kind TEXT NOT NULL, status TEXT NOT NULL, payload_hash TEXT, "
         "created INTEGER NOT NULL DEFAULT (unixepoch()), note TEXT)",
         "table event has a column the ledger does not write: note"},
        {"no status column",
         "CREATE TABLE event(id TEXT PRIMARY KEY, kind TEXT NOT NULL, payload_hash TEXT, "
         "created INTEGER NOT NULL DEFAULT (unixepoch()))",
         "table event lacks the column status"},
        {"an index of its own", EVENT_TABLE + "; CREATE UNIQUE INDEX by_kind ON event(kind)",
         "table event has an index the ledger does not write: by_kind"},
        {"a check",
         "CREATE TABLE event(id TEXT PRIMARY KEY, kind TEXT NOT NULL, status TEXT NOT NULL "
         "CHECK (status <> 'input_sent'), payload_hash TEXT, created INTEGER NOT NULL DEFAULT (unixepoch()))",
         "table event has a constraint the ledger does not write: CHECK"},
        {"no rowid", EVENT_TABLE + " WITHOUT ROWID", "table event is not an ordinary table"},
        {"a view by the name",
         "CREATE TABLE rows(id TEXT, kind TEXT, status TEXT, payload_hash TEXT, created INTEGER); "
         "CREATE VIEW event AS SELECT * FROM rows",
         "\"event\" is a view"},
        {"a list of unfinished events without its key",
         EVENT_TABLE + "; CREATE TABLE unfinished(id TEXT, length INTEGER NOT NULL)",
         "table unfinished: column id is not TEXT PRIMARY KEY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path_);
        RawDb{path_}.exec(c.schema);
        // Types, names and statements of all schema objects, taken before the ledger sees the
        // file. Comparing them afterwards shows an added column, a dropped trigger or a new table.
        const auto schema = RawDb{path_}.rows("SELECT type, name, sql FROM sqlite_schema ORDER BY name");
        try {
            Ledger ledger{path_};
            int fresh = 0;
            // Reached only if the ledger wrongly opens. Sending one ID three times then shows the
            // harm: a count above 1 means the event would have been carried out more than once.
            for (int sent = 0; sent < 3; ++sent) fresh += ledger.reserve(ID, "scan", U"abc").fresh ? 1 : 0;
            ADD_FAILURE() << "opened; one ID sent three times was fresh " << fresh << " times";
        } catch (const DatabaseFailure& failure) {
            // The reason is a pointer and may be null; it is dereferenced on the next line, so the
            // test has to stop here.
            ASSERT_NE(failure.reason(), nullptr) << failure.what();
            EXPECT_EQ(*failure.reason(), Reason("T1172", {{"error", c.difference}}));
        }
        EXPECT_EQ(RawDb{path_}.rows("SELECT type, name, sql FROM sqlite_schema ORDER BY name"), schema);
    }
}

// The ledger's own tables, however their statement was spelled, and an older one
// without the hash column, open and work.
TEST_F(LedgerTest, TheLedgersOwnTablesOpenHoweverTheirStatementIsSpelled) {
    // The second spelling has a quoted name, lower case, blanks inside the default and a trailing
    // SQL comment with the words "check collate". A plain search of the statement for forbidden
    // words would refuse it wrongly.
    const std::vector<std::string> schemas{
        EVENT_TABLE,
        "create table \"event\" ( \"id\" text primary key, kind text not null, status text not null, "
        "payload_hash text, created integer not null default ( UNIXEPOCH( ) ) ) -- check collate",
        "CREATE TABLE event(id TEXT PRIMARY KEY, kind TEXT NOT NULL, status TEXT NOT NULL, "
        "created INTEGER NOT NULL DEFAULT (unixepoch()))",
    };
    for (const auto& schema : schemas) {
        SCOPED_TRACE(schema);
        fs::remove(path_);
        RawDb{path_}.exec(schema);
        Ledger ledger{path_};
        EXPECT_TRUE(ledger.reserve(ID, "scan", U"abc").fresh);
        // The repeat shows that the primary key works as well, not just that the file opens.
        EXPECT_FALSE(ledger.reserve(ID, "scan", U"abc").fresh);
    }
}

TEST_F(LedgerTest, AFileWithoutTheEventTableIsDamagedWhereALedgerWasMadeBefore) {
    struct Case {
        const char* what;
        std::function<void()> make;
        LedgerHistory history;
        const char* failure;  // the cause's message ID; null: opens as a new ledger
    };
    // Opening an ofstream creates the file or cuts it to 0 bytes, and the temporary closes it at
    // once.
    const auto empty_file = [this] { std::ofstream{path_, std::ios::binary}; };
    const auto other_tables = [this] { RawDb{path_}.exec("CREATE TABLE notes(text TEXT)"); };
    // The same file is judged by its history: empty or holding other tables, it is damage where a
    // ledger is expected and a new ledger elsewhere. An absent file opens in either case expected
    // here, even with LedgerHistory::expected.
    const std::vector<Case> cases{
        {"cut to 0 bytes", empty_file, LedgerHistory::expected, "T1170"},
        {"other tables only", other_tables, LedgerHistory::expected, "T1171"},
        {"no file", [] {}, LedgerHistory::expected, nullptr},
        {"an empty file in a new place", empty_file, LedgerHistory::may_be_new, nullptr},
        {"other tables in a new place", other_tables, LedgerHistory::may_be_new, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path_);
        c.make();
        const bool existed = fs::exists(path_);
        // Measured before the ledger is opened, since opening could already write. The 0 for an
        // absent file is not compared, as that case is meant to open.
        const auto size = existed ? fs::file_size(path_) : 0;
        try {
            // The timeout is spelled out only to reach the third argument.
            Ledger ledger{path_, 5s, c.history};
            // A null failure means that opening must succeed. The opposite mistake, an exception
            // where none is due, is caught by the first assertion in the handler.
            EXPECT_EQ(c.failure, nullptr) << "opened";
            EXPECT_TRUE(ledger.reserve(ID, "scan", U"abc").fresh);
        } catch (const DatabaseFailure& failure) {
            ASSERT_NE(c.failure, nullptr) << failure.what();
            ASSERT_NE(failure.reason(), nullptr) << failure.what();
            EXPECT_EQ(*failure.reason(), Reason(c.failure));
            EXPECT_EQ(fs::file_size(path_), size) << "the damaged file was written to";
        }
    }
}

// A fresh reservation is unfinished until its outcome is recorded, across a restart;
// a repeat never is; a forgotten one stays "received" and is not listed again.
TEST_F(LedgerTest, ReservationsAreUnfinishedUntilFinishedOrForgotten) {
    // The three characters after the first hyphen take 2, 3 and 2 bytes in UTF-8, so the text has
    // 19 bytes. A length counted in bytes would not match the 15 expected below.
    const std::u32string cut = U"K140-\u00e9\u20ac\u0436-8ce87a";  // 15 characters
    {
        Ledger ledger{path_};
        ledger.reserve(ID, "scan", cut);
        // One character, but two UTF-16 units and four UTF-8 bytes; the expected length of 1 shows
        // that characters are counted.
        ledger.reserve(OTHER_ID, "test", U"\U0001F600");
        // A repeat of an unfinished event adds no second entry to the list.
        ledger.reserve(ID, "scan", cut);
        EXPECT_EQ(listed(ledger), (Listed{{ID, "scan", 15}, {OTHER_ID, "test", 1}}));
        ledger.finish(OTHER_ID, "input_failed");
        EXPECT_EQ(listed(ledger), (Listed{{ID, "scan", 15}}));
    }
    Ledger reopened{path_};
    EXPECT_EQ(listed(reopened), (Listed{{ID, "scan", 15}}));
    reopened.forget_unfinished(ID);
    reopened.forget_unfinished(OTHER_ID);  // nothing to forget: no failure
    EXPECT_EQ(listed(reopened), Listed{});
    // Forgetting changes only the list. The ID stays taken, so reserving it again is not fresh and
    // does not bring the entry back.
    EXPECT_EQ(reopened.status(ID), "received");
    EXPECT_FALSE(reopened.reserve(ID, "scan", cut).fresh);
    EXPECT_EQ(listed(reopened), Listed{});
    // Once an event is no longer unfinished, its row keeps no trace of the text's length.
    EXPECT_EQ(RawDb{path_}.rows("SELECT unfinished_length FROM event"), (std::vector<Row>{{std::nullopt}, {std::nullopt}}));
    reopened.close();
    EXPECT_THROW(reopened.unfinished(), DatabaseFailure);
    EXPECT_THROW(reopened.forget_unfinished(ID), DatabaseFailure);
}

// A ledger file as the ledger wrote it while unfinished lengths had a table of their
// own: one event sent, one failed, two cut off while typed, one forgotten.
TEST_F(LedgerTest, ALedgerThatListedUnfinishedEventsApartKeepsItsEventsAndWhatWasCutOff) {
    // What was reserved for each row of the stored file. The file holds only digests of the texts,
    // so these must match exactly for the repeats below to be accepted.
    struct Event {
        std::string id;
        std::string kind;
        std::u32string text;
        std::string status;
    };
    // The positions matter: 0 and 1 are finished, 2 and 4 are still unfinished, and 3 is
    // "received" but forgotten. Status alone does not separate 3 from 2 and 4.
    const std::vector<Event> events{
        {"11111111-1111-4111-8111-111111111111", "scan", U"4006381333931", "input_sent"},
        {"22222222-2222-4222-8222-222222222222", "test", U"Gr\u00fc\u00dfe", "input_failed"},
        {"33333333-3333-4333-8333-333333333333", "scan", U"K140-\u00e9\u20ac\u0436-8ce87a", "received"},
        {"44444444-4444-4444-8444-444444444444", "test", U"never typed", "received"},
        {"55555555-5555-4555-8555-555555555555", "scan", U"\U0001F600 cut", "received"},
    };
    // The ledger changes the file when it opens it, so the test works on a copy and the stored
    // file stays usable for other runs.
    fs::copy_file(fs::path(VANTOREL_LEDGER_DATA_DIR) / "ledger-with-unfinished-table.sqlite", path_);
    // The columns are named because opening adds one for the unfinished length, and a SELECT *
    // would then differ. The rowid is included, so rebuilding the table with new row numbers would
    // be noticed.
    const std::string stored = "SELECT rowid, id, kind, status, payload_hash, created FROM event ORDER BY rowid";
    const auto before = RawDb{path_}.rows(stored);
    ASSERT_EQ(before.size(), events.size());
    for (int open = 0; open < 2; ++open) {  // the second opening finds the file moved over
        SCOPED_TRACE(open);
        Ledger ledger{path_};
        // The lengths come over from the separate table: 15 for the first text, and 5 for the
        // emoji, a space and "cut". The forgotten event must not appear just because its status is
        // "received".
        EXPECT_EQ(listed(ledger), (Listed{{events[2].id, "scan", 15}, {events[4].id, "scan", 5}}));
        EXPECT_EQ(RawDb{path_}.rows(stored), before);
        // Once the lengths have moved into the event table, neither the old table nor an index
        // named after it may remain.
        EXPECT_EQ(RawDb{path_}.rows("SELECT name FROM sqlite_schema WHERE name LIKE '%unfinished%'"),
                  std::vector<Row>{});
        for (const auto& event : events) {
            SCOPED_TRACE(event.id);
            const auto again = ledger.reserve(event.id, event.kind, event.text);
            EXPECT_EQ(again.status, event.status);
            EXPECT_FALSE(again.fresh);
            // The digests survived the move: the right text is recognized above, and another one
            // is refused here.
            EXPECT_THROW(ledger.reserve(event.id, event.kind, U"another text"), InvalidInput);
        }
    }
    Ledger ledger{path_};
    // An entry carried over is finished like one made by the current ledger, and this takes it off
    // the list.
    ledger.finish(events[2].id, "input_sent");
    EXPECT_EQ(listed(ledger), (Listed{{events[4].id, "scan", 5}}));
    EXPECT_EQ(ledger.status(events[3].id), "received");
}

// A reservation's frames in the log cover fewer blocks with small pages; a file made
// with larger pages before keeps them, since changing them would rewrite the whole file.
TEST_F(LedgerTest, ANewLedgerTakesSmallPagesAndOneMadeBeforeKeepsItsOwn) {
    // The expected page size is text because RawDb returns every value as text.
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* page_size;
    };
    // An empty file has no page size yet and is treated like a new one. The copied file brings its
    // 4096 bytes along.
    const std::vector<Case> cases{
        {"a new file", [] {}, "1024"},
        {"an empty file", [&] { std::ofstream{path_}; }, "1024"},
        {"a ledger with 4096-byte pages",
         [&] { fs::copy_file(fs::path(VANTOREL_LEDGER_DATA_DIR) / "ledger-with-unfinished-table.sqlite", path_); },
         "4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log and its index go together with the database. The ledger leaves its log behind,
        // and one from the previous case must not lie beside the next file.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path_.string() + suffix);
        c.make();
        {
            // The scope ends the ledger before the checks, so they cover what it leaves in the
            // file after closing.
            Ledger ledger{path_};
            EXPECT_EQ(ledger.reserve(ID, "scan", U"abc").status, "received");
            ledger.finish(ID, "input_sent");
        }
        RawDb raw{path_};
        EXPECT_EQ(raw.rows("PRAGMA page_size")[0][0], c.page_size);
        // SQLite answers with a single row "ok" when it finds no damage, so the page size was not
        // gained or kept at the expense of the contents.
        EXPECT_EQ(raw.rows("PRAGMA integrity_check")[0][0], "ok");
        EXPECT_EQ(row(ID)[1], "input_sent");
    }
}

// What each commit waits for grows with the pages it writes: a fresh event writes its
// row and its key, its outcome the row alone, and a call that changes nothing writes none.
TEST_F(LedgerTest, EachCommitWritesOnlyThePagesItsRowIsOn) {
    Ledger ledger{path_};
    const fs::path wal = path_.string() + "-wal";
    // A log starts with a 32-byte header, and each frame has one of 24 bytes. With 1024-byte pages
    // a frame is 1048 bytes, so a log of two frames has 32 + 2096 = 2128 bytes, and the integer
    // division below gives 2 and drops the file header.
    const auto page = std::stoll(*RawDb{path_}.rows("PRAGMA page_size")[0][0]);
    // Each page a commit writes is one frame, its header and the page, in the log.
    const auto frames = [&] { return static_cast<long long>(fs::file_size(wal)) / (page + 24); };
    // Counting starts with a few finished rows in place. A much longer warm-up could fill a page,
    // and the split would add frames to the counts; it could also reach a checkpoint, after which
    // the log is written over and its size stops telling anything.
    for (int n = 0; n < 5; ++n) {
        const std::string id = "event-warm-" + std::to_string(n);
        ledger.reserve(id, "scan", U"abc");
        ledger.finish(id, "input_sent");
    }
    struct Case {
        const char* what;
        std::function<void()> call;
        long long pages;
    };
    // The order matters, as each call builds on the state left by the ones before: the repeat
    // needs the reservation, and the second outcome needs the first. Reserving and forgetting
    // costs 3, two pages for the new row and its key and one for clearing the length.
    const std::vector<Case> cases{
        {"a fresh reservation", [&] { ledger.reserve(ID, "scan", U"abc"); }, 2},
        {"its repeat", [&] { ledger.reserve(ID, "scan", U"abc"); }, 0},
        {"its outcome", [&] { ledger.finish(ID, "input_sent"); }, 1},
        {"another outcome", [&] { ledger.finish(ID, "input_failed"); }, 0},
        {"a reservation forgotten", [&] { ledger.reserve(OTHER_ID, "test", U"abc"); ledger.forget_unfinished(OTHER_ID); }, 3},
        {"forgotten again", [&] { ledger.forget_unfinished(OTHER_ID); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = frames();
        c.call();
        // Zero is as important as the larger numbers: a repeat that rewrote its row with the same
        // values would still make the caller wait for a commit.
        EXPECT_EQ(frames() - before, c.pages);
    }
}

// A log that grows makes every commit pay the file system for the new size as well.
// Once the log has been through a checkpoint, commits write over it, and a restart
// keeps it at its size.
TEST_F(LedgerTest, ARestartedLedgerWritesOverItsLogInsteadOfGrowingIt) {
    const fs::path wal = path_.string() + "-wal";
    // A reservation writes two frames and its outcome one, as the test before this one counts
    // them.
    const auto pairs = [](Ledger& ledger, const std::string& prefix, int count) {
        for (int n = 0; n < count; ++n) {
            const std::string id = prefix + std::to_string(n);
            ledger.reserve(id, "scan", U"4006381333931");
            ledger.finish(id, "input_sent");
        }
    };
    {
        // Three pages a pair: well past the checkpoint at a thousand.
        Ledger ledger{path_};
        // 400 pairs make 1200 frames.
        pairs(ledger, "first-", 400);
    }
    // SQLite normally deletes the log when the last connection closes. The ledger must leave it,
    // or the next start would have to grow a new one.
    ASSERT_TRUE(fs::exists(wal));
    const auto size = fs::file_size(wal);
    Ledger ledger{path_};
    // 20 pairs are 60 frames, far fewer than the log has room for, so any growth means they were
    // appended and not written over old frames.
    pairs(ledger, "second-", 20);
    EXPECT_EQ(fs::file_size(wal), size);
    // The last event of the first run, since numbering starts at 0. Reusing the log must not lose
    // what was committed through it.
    EXPECT_EQ(ledger.status("first-399"), "input_sent");
}

TEST_F(LedgerConcurrency, TwoThreadsReservingOneNewIdGetExactlyOneFresh) {
    Ledger ledger{path_};
    constexpr int ROUNDS = 100;
    // Both threads meet here before each round, so their calls for the same ID start as close
    // together as possible.
    test::Rendezvous start{2};
    // Sized before the threads start. Each thread writes only its own side of a round, and the
    // results are read after both joins, so no lock is needed.
    std::vector<std::array<Ledger::Reservation, 2>> results(ROUNDS);
    auto worker = [&](int side) {
        for (int round = 0; round < ROUNDS; ++round) {
            // The number keeps twelve digits, so the ID keeps its usual shape: round 7 ends in
            // 100000000007. It is too large for a 32-bit integer, hence the LL.
            const std::string id = "00000000-0000-4000-8000-" + std::to_string(100000000000LL + round);
            start.arrive_and_wait();
            results[round][side] = ledger.reserve(id, "scan", U"same text");
        }
    };
    std::thread a{worker, 0};
    std::thread b{worker, 1};
    a.join();
    b.join();
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        // The two flags must differ: if both were true the event would run twice, if both were
        // false not at all.
        EXPECT_NE(results[round][0].fresh, results[round][1].fresh);
        EXPECT_EQ(results[round][0].status, "received");
        EXPECT_EQ(results[round][1].status, "received");
    }
    EXPECT_EQ(count(), ROUNDS);
}

TEST_F(LedgerConcurrency, LockHeldElsewhereFailsAfterTheBusyTimeoutAndNotAfterRelease) {
    constexpr auto TIMEOUT = 200ms;
    Ledger ledger{path_, TIMEOUT};
    ledger.reserve(ID, "scan", U"abc");

    RawDb other{path_};
    // Takes the write lock at once, without writing anything, and holds it until the COMMIT below.
    other.exec("BEGIN EXCLUSIVE");
    // Checks two things about a blocked call: it fails with SQLite's own message, and it does so
    // only after the full timeout, not at the first refusal. The steady clock is not moved by
    // changes of the system time.
    auto expect_busy = [&](auto operation) {
        const auto start = std::chrono::steady_clock::now();
        try {
            operation();
            ADD_FAILURE() << "ran through a held lock";
        } catch (const DatabaseFailure& e) {
            EXPECT_EQ(std::string(e.what()), "database is locked");
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, TIMEOUT);
    };
    expect_busy([&] { ledger.reserve(OTHER_ID, "scan", U"abc"); });
    expect_busy([&] { ledger.finish(ID, "input_sent"); });
    other.exec("COMMIT");

    // Still fresh, so the attempt that timed out left no row behind. The same ledger also goes on
    // working after its failures.
    EXPECT_TRUE(ledger.reserve(OTHER_ID, "scan", U"abc").fresh);
    ledger.finish(ID, "input_sent");
    EXPECT_EQ(ledger.status(ID), "input_sent");
}

TEST_F(LedgerConcurrency, OperationWaitsForALockReleasedWithinTheTimeout) {
    Ledger ledger{path_};  // the default 5 s
    RawDb other{path_};
    other.exec("BEGIN EXCLUSIVE");
    // Atomic because the holder thread writes it while this thread reads it.
    std::atomic<bool> released{false};
    std::thread holder{[&] {
        std::this_thread::sleep_for(150ms);
        // Set before the COMMIT. Done the other way round, the waiting reservation could get
        // through and the flag be read before it was set.
        released = true;
        other.exec("COMMIT");
    }};
    const auto r = ledger.reserve(ID, "scan", U"abc");
    // Read before the join, after which it would be true in any case. Here it shows that reserve
    // returned only once the holder was about to let go.
    const bool waited = released;
    holder.join();
    EXPECT_TRUE(r.fresh);
    EXPECT_TRUE(waited);
}

}  // namespace
}  // namespace vantorel::protocol
