// Real crawls with Index set: the index holds exactly the JSON Lines report's
// entries (names of every byte, UTF-8, links, MLSD's times) under a record of
// the crawl's outcome; IndexKeep keeps the last crawls; crawls of one --jobs
// run share the file; a crawl interrupted and resumed is one record of the
// whole tree; and a damaged or locked index costs the crawl nothing but one
// line on standard error, and is left as it was.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "index/index_rows.h"
#include "support/real_servers.h"
#include "support/json_lines.h"
#include "support/test_util.h"
#include "walk/jsonl_report.h"

namespace fs = std::filesystem;
using vtest::TempDir;

namespace {

// A relative name: the crawl resolves it in its working directory, the tests reach the same file
// through work.file, and the program's error line repeats it just as it was given.
const char* const INDEX = "idx.sqlite";

using vtest::lines_of;
using vtest::make_file;
using vtest::set_mtime;

// What one run left behind. The jsonl lines stay empty when the run wrote no such report, and the
// test of resumed crawls fills in nothing else, as the comparison needs only them.
struct Crawl {
    vtest::ProcessResult result;
    std::string base;  // the text report's path
    std::vector<std::string> jsonl;
};

// Runs one crawl to its end in the given directory. Calling it again with the same directory
// rewrites the settings but adds to the same index, which is how the tests build up several
// crawls. The extra settings must each end with CR LF, because the next one follows directly.
Crawl crawl(const TempDir& work, const vtest::RealServer& server, const std::string& extra) {
    vtest::write_file(work.file("site.VTR"), "[General]\r\nHost=" + server.host() + "\r\nIndex=" + INDEX + "\r\n" +
                                                 extra + "MyRootIs=/\r\nTimeout=20\r\nTls=0\r\n");
    Crawl c;
    vtest::ProcessOptions options;
    options.cwd = work.path();
    options.timeout_ms = 60000;
    c.result = vtest::run_process({vtest::vantrel_binary(), "-q", "site.VTR"}, options);
    c.base = work.file("DAVIR/" + server.host());
    if (vtest::file_exists(c.base + ".jsonl")) c.jsonl = lines_of(vtest::read_file(c.base + ".jsonl"));
    return c;
}

// A connection of the test's own to the index, closed when it goes out of scope. The tests put it
// in a block of its own where another crawl follows, so that no connection stays open beside the
// program's.
struct Index {
    sqlite3* db = nullptr;
    // SQLite also opens a path where no file exists yet, so an index that was never written shows
    // up as a failed query, not here.
    explicit Index(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK); }
    ~Index() { sqlite3_close(db); }
    int64_t count(const std::string& sql) const { return vtest::query_count(db, sql); }
    // Each row's columns as texts ("-" for none), joined by TABs.
    std::vector<std::string> rows(const std::string& sql) const {
        // If the SQL cannot be prepared the statement stays null; stepping it then gives no row,
        // and the caller gets an empty list beside the reported failure.
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::vector<std::string> out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i > 0) row += '\t';
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                // The length comes from SQLite and not from a terminating zero, so every byte of a
                // name is kept. It is asked for after the text, when it counts the bytes of that
                // same text.
                row += text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(st, i))) : "-";
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }
};

// The order must match the columns selected in index_rows, since the two are compared as joined
// lines.
const char* const FIELDS[] = {"path", "type", "size", "modified", "precision", "target", "perm"};

// The report's entries as the index's rows would show them.
std::vector<std::string> report_rows(const std::vector<std::string>& jsonl) {
    std::vector<std::string> out;
    for (const std::string& line : jsonl) {
        // The run's own record is no entry and has no row in the index.
        if (line.empty() || !json_field(line, "run").empty()) continue;
        std::string row;
        for (const char* key : FIELDS) {
            const std::string_view value = json_field(line, key);
            std::string text;
            size_t at = 0;
            // A key the line does not have gives an empty value and becomes "-", just as rows
            // shows a NULL. An empty JSON string still has its quotes, so it takes the next branch
            // and gives an empty text instead.
            if (value.empty()) {
                text = "-";
            } else if (value[0] == '"') {
                // Decoded, because the index holds the plain bytes where the report has JSON
                // escapes.
                EXPECT_TRUE(json_read_string(value, &at, &text)) << line;
            } else {
                text = std::string(value);
            }
            // The tab is left out only while the row is empty, which works because the path comes
            // first and is never empty for an entry.
            row += (row.empty() ? "" : "\t") + text;
        }
        out.push_back(row);
    }
    return out;
}

// Sorted by seq, so that comparing with the report checks the order as well as the entries.
std::vector<std::string> index_rows(const Index& index, int64_t crawl) {
    return index.rows("SELECT path, type, size, modified, precision, target, perm FROM entries WHERE crawl = " +
                      std::to_string(crawl) + " ORDER BY seq");
}

// The index's one crawl is the report's, entry for entry and in its order.
void expect_index_is_report(const TempDir& work, const Crawl& c, const vtest::RealServer& server,
                            const std::string& outcome) {
    Index index(work.file(INDEX));
    const std::vector<std::string> crawls =
        index.rows("SELECT id, host, port, root, outcome, entries, ended >= started FROM crawls");
    // Exactly one record: a second one left by a resumed crawl, or by one that IndexKeep should
    // have dropped, fails here.
    ASSERT_EQ(crawls.size(), 1u);
    const std::vector<std::string> want = report_rows(c.jsonl);
    // An empty report would equal an empty index and prove nothing.
    ASSERT_FALSE(want.empty());
    // The id is read from the row, as it need not be 1 once earlier crawls have been dropped.
    const std::string id = crawls[0].substr(0, crawls[0].find('\t'));
    // The last column is the comparison of the two times, so 1 says that the crawl did not end
    // before it started.
    EXPECT_EQ(crawls[0], id + "\t" + server.address() + "\t" + std::to_string(server.port) + "\t/\t" + outcome +
                             "\t" + std::to_string(want.size()) + "\t1");
    EXPECT_EQ(index_rows(index, std::stoll(id)), want);
    // The search table has to keep step with the entries; names left over from a dropped or
    // repeated crawl would make this count too high.
    EXPECT_EQ(index.count("SELECT count(*) FROM entry_names"), static_cast<int64_t>(want.size()));
}

TEST(IndexCrawl, HoldsTheReportsEntriesWithNamesOfEveryByteAndLinks) {
    TempDir served;
    const std::string root = served.file("root");
    vtest::make_every_byte_tree(root);
    vtest::RealServer server = vtest::start_vsftpd(root);
    VTEST_REQUIRE_SERVER(server);

    TempDir work;
    const Crawl c = crawl(work, server, "Mlsd=0\r\nConnections=2\r\n");
    ASSERT_EQ(c.result.exit_code, 0) << c.result.err;
    // A problem with the index is reported on standard error without changing the exit code, so an
    // empty one has to be checked for by itself.
    EXPECT_EQ(c.result.err, "");
    expect_index_is_report(work, c, server, "completed");
    Index index(work.file(INDEX));
    EXPECT_EQ(index.rows("SELECT target FROM entries WHERE name = 'link'"), std::vector<std::string>{"sub/deeper"});
    // The path is given as hex and cast to text, because its lone byte could not stand in a UTF-8
    // SQL string. The match is on the exact bytes.
    EXPECT_EQ(index.count("SELECT count(*) FROM entries"
                          " WHERE path = CAST(X'2F7375622F6465657065722F623233332DE92D' AS TEXT)"),
              1)
        << "a byte of no UTF-8 sequence, kept as it came";
    // MLSD is off here, and the listing dates the file to the day only, which the precision column
    // has to admit.
    EXPECT_EQ(index.rows("SELECT modified || ' ' || precision FROM entries WHERE name = 'big'"),
              std::vector<std::string>{"2001-01-01 day"});
    // The name search finds UTF-8 names in any case.
    EXPECT_EQ(index.rows("SELECT e.path FROM entry_names n JOIN entries e ON e.id = n.rowid"
                         " WHERE entry_names MATCH '\"CAFÉ\"'"),
              std::vector<std::string>{"/caf\xc3\xa9 \xe6\x97\xa5"});
}

TEST(IndexCrawl, MlsdTimesAndAnEndedCrawlAndIndexKeep) {
    TempDir served;
    const std::string root = served.file("root");
    fs::create_directories(root + "/dir");
    make_file(root + "/dir/f", 9);
    make_file(root + "/dir/g", 10);
    make_file(root + "/dir/h", 12);  // past the cap below, which the root's two are not
    make_file(root + "/top", 11);
    set_mtime(root + "/dir/f", 1614834367);  // 2021-03-04 05:06:07 UTC
    vtest::RealServer server = vtest::start_pyftpdlib(root);
    VTEST_REQUIRE_SERVER(server);

    TempDir work;
    const Crawl c = crawl(work, server, "Mlsd=1\r\n");
    ASSERT_EQ(c.result.exit_code, 0) << c.result.err;
    expect_index_is_report(work, c, server, "completed");
    {
        // The time now has its seconds and the precision says so, where the listing of the test
        // above gave only a day.
        Index index(work.file(INDEX));
        EXPECT_EQ(index.rows("SELECT modified || ' ' || precision FROM entries WHERE name = 'f'"),
                  std::vector<std::string>{"2021-03-04T05:06:07Z second"});
    }

    // Cut short by the cap on a listing's lines: recorded as ended, with
    // what it had found.
    const Crawl capped = crawl(work, server, "Mlsd=1\r\nMaxEntries=2\r\n");
    EXPECT_EQ(capped.result.exit_code, 1);
    {
        Index index(work.file(INDEX));
        const std::vector<std::string> crawls = index.rows("SELECT id, outcome, entries FROM crawls ORDER BY id");
        ASSERT_EQ(crawls.size(), 2u);
        // The rows are sorted by id, so the second one is the capped crawl.
        const std::string id = crawls[1].substr(0, crawls[1].find('\t'));
        const std::vector<std::string> want = report_rows(capped.jsonl);
        EXPECT_EQ(crawls[1], id + "\tended\t" + std::to_string(want.size()));
        // The root's two entries are within the cap. How many more were kept is not fixed here;
        // the index must simply agree with the report.
        EXPECT_GE(want.size(), 2u) << "what it found before the cap";
        EXPECT_EQ(index_rows(index, std::stoll(id)), want);
    }

    // Keeping one crawl has to remove both earlier ones, the completed and the ended, with their
    // entries and names; the shared check accepts only a single record.
    const Crawl kept = crawl(work, server, "Mlsd=1\r\nIndexKeep=1\r\n");
    ASSERT_EQ(kept.result.exit_code, 0) << kept.result.err;
    expect_index_is_report(work, kept, server, "completed");
}

TEST(IndexCrawl, CrawlsOfOneRunShareTheIndex) {
    TempDir served;
    std::vector<vtest::RealServer> servers;
    for (int i = 0; i < 2; ++i) {
        const std::string root = served.file("root" + std::to_string(i));
        fs::create_directories(root + "/d");
        // Enough entries for each server that the two crawls have a good deal to write to the one
        // file.
        for (int f = 0; f < 300; ++f) make_file(root + "/d/f" + std::to_string(f), static_cast<uint64_t>(f));
        servers.push_back(vtest::start_pyftpdlib(root));
        VTEST_REQUIRE_SERVER(servers.back());
    }
    TempDir work;
    vtest::ProcessOptions options;
    options.cwd = work.path();
    options.timeout_ms = 60000;
    // The settings come from the command line here, so both jobs get the same index without a
    // settings file.
    std::vector<std::string> argv = {vtest::vantrel_binary(), "-q", "--jobs", "2", "--set", "Tls=0",
                                     "--set", std::string("Index=") + INDEX};
    for (const vtest::RealServer& s : servers) argv.push_back("ftp://" + s.host() + "/");
    const vtest::ProcessResult run = vtest::run_process(argv, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Neither crawl may have given up on the index because the other was writing to it.
    EXPECT_EQ(run.err, "");
    Index index(work.file(INDEX));
    // 301 is the directory d and its 300 files. Both rows read the same, so it does not matter
    // which crawl was recorded first.
    EXPECT_EQ(index.rows("SELECT outcome || ' ' || entries FROM crawls"),
              (std::vector<std::string>{"completed 301", "completed 301"}));
    EXPECT_EQ(index.count("SELECT count(*) FROM entries"), 602);
}

TEST(IndexCrawl, ADamagedOrLockedIndexCostsTheCrawlNothingAndIsLeftAsItWas) {
    TempDir served;
    const std::string root = served.file("root");
    fs::create_directories(root + "/d");
    make_file(root + "/d/f", 3);
    vtest::RealServer server = vtest::start_pyftpdlib(root);
    VTEST_REQUIRE_SERVER(server);

    // The reason is SQLite's own wording, which the program passes on in its line on standard
    // error.
    struct Case {
        const char* name;
        const char* why;
    };
    for (const Case& k : {Case{"damaged", "file is not a database"}, Case{"locked", "database is locked"}}) {
        SCOPED_TRACE(k.name);
        TempDir work;
        const std::string path = work.file(INDEX);
        std::string garbage;
        sqlite3* holder = nullptr;
        std::vector<std::string> before;
        if (std::string(k.name) == "damaged") {
            // Filler without SQLite's header, kept in a string so that the file can be compared
            // with it afterwards.
            garbage.assign(16384, '\x5a');
            ASSERT_TRUE(vtest::write_file(path, garbage));
        } else {
            // The locked case needs a good index first, with one crawl in it that must come
            // through unharmed.
            ASSERT_EQ(crawl(work, server, "").result.exit_code, 0);
            ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
            // This connection is a temporary and closes at the end of the line, before the lock is
            // taken.
            before = Index(path).rows("SELECT * FROM crawls");
            ASSERT_EQ(before.size(), 1u);
            // Another program writing to it for longer than the crawl waits.
            ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        const Crawl c = crawl(work, server, "");
        EXPECT_EQ(c.result.exit_code, 0) << c.result.err;
        // The whole of standard error is compared, so the trouble is told once and nothing else
        // is.
        EXPECT_EQ(c.result.err, std::string("vantrel: the index ") + INDEX + " could not be written: " + k.why + "\n");
        ASSERT_FALSE(c.jsonl.empty());
        EXPECT_EQ(json_field(json_field(c.jsonl.back(), "run"), "completed"), "true") << "the reports are whole";
        EXPECT_NE(vtest::read_file(c.base).find("*** END WRITE DIRECTORY WITH NO ERROR"), std::string::npos)
            << vtest::read_file(c.base);
        if (holder != nullptr) {
            // The lock has to go before the index is read again, as it would keep this test out
            // too.
            ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(holder);
            Index index(path);
            EXPECT_EQ(index.rows("SELECT * FROM crawls"), before) << "no half crawl";
            // The directory and its file from the first crawl; the second one added none.
            EXPECT_EQ(index.count("SELECT count(*) FROM entries"), 2);
        } else {
            // Compared inside EXPECT_TRUE, so that a failure does not print two texts of 16384
            // bytes.
            EXPECT_TRUE(vtest::read_file(path) == garbage) << "the damaged file was written to";
        }
    }
}

// Killed or stopped halfway and resumed, the crawl is one record again, of
// exactly the entries its reports end with, and its names once each.
TEST(IndexCrawl, AResumedCrawlIsOneRecordOfTheWholeTree) {
    TempDir served;
    const std::string root = served.file("root");
    // 20 directories of 100 each, with one file in each of those: large enough that a crawl over
    // one connection is still busy when the signal comes.
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 100; ++b) {
            const std::string dir = root + "/a" + std::to_string(a) + "/b" + std::to_string(b);
            fs::create_directories(dir);
            make_file(dir + "/f" + std::to_string(b), 1);
        }
    }
    vtest::RealServer server = vtest::start_pyftpdlib(root);
    VTEST_REQUIRE_SERVER(server);
    // The delays differ so that the crawl is caught at different depths, and each case starts over
    // in a directory of its own.
    const struct {
        int after_ms;
        int number;
    } cases[] = {{300, SIGKILL}, {900, SIGKILL}, {600, SIGINT}};
    int interrupted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.number << " after " << c.after_ms << " ms");
        TempDir work;
        vtest::write_file(work.file("site.VTR"), "[General]\r\nHost=" + server.host() + "\r\nIndex=" + INDEX +
                                                     "\r\nMyRootIs=/\r\nTimeout=20\r\nTls=0\r\nMlsd=0\r\n"
                                                     "Connections=1\r\n");
        // Started without waiting for it, unlike the other crawls here, so that it can be
        // signalled while it works.
        const pid_t pid =
            vtest::spawn_process({vtest::vantrel_binary(), "-q", "site.VTR"}, work.file("first.log"), work.path());
        ASSERT_GT(pid, 0);
        usleep(static_cast<useconds_t>(c.after_ms) * 1000);
        const bool running = vtest::process_running(pid) == 1;
        if (running) kill(pid, c.number);
        int status = 0;
        // Waits up to 10 seconds, 200 times 50 ms, for the process to be gone. Its files are
        // looked at only after that, as an interrupted crawl still writes while it closes down.
        for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) != pid; ++i) usleep(50 * 1000);
        // This machine crawled faster, or the walk was over and only the
        // index's finish was left: no journal to go on with.
        if (!running || !vtest::file_exists(work.file("DAVIR/" + server.host() + ".state"))) continue;
        {
            Index index(work.file(INDEX));
            // SIGKILL leaves the program no chance to finish its record, which still says running;
            // on SIGINT it closes the record as ended.
            EXPECT_EQ(index.rows("SELECT outcome FROM crawls"),
                      std::vector<std::string>{c.number == SIGKILL ? "running" : "ended"});
        }
        ++interrupted;
        vtest::ProcessOptions options;
        options.cwd = work.path();
        options.timeout_ms = 120000;
        // The same settings and working directory as the first run, so that it finds the journal
        // and the index left there.
        const vtest::ProcessResult resumed =
            vtest::run_process({vtest::vantrel_binary(), "-q", "--resume", "site.VTR"}, options);
        ASSERT_EQ(resumed.exit_code, 0) << resumed.err << vtest::read_file(work.file("first.log"));
        const std::vector<std::string> jsonl =
            lines_of(vtest::read_file(work.file("DAVIR/" + server.host() + ".jsonl")));
        Crawl whole;
        whole.jsonl = jsonl;
        expect_index_is_report(work, whole, server, "completed");
        // 4020 entries: 20 outer directories, 2000 inner ones and 2000 files. It shows that the
        // report itself is whole, not only that the index agrees with it.
        EXPECT_EQ(report_rows(jsonl).size(), 20u + 2000u + 2000u);
    }
    // Cases that finished too early are skipped, so at least one must really have been interrupted
    // and resumed for the test to mean anything.
    EXPECT_GT(interrupted, 0);
}

}  // namespace
