// The writer: entries land in whole batches, each row says what the JSON
// Lines report says of the entry, the record ends with its outcome, counts and
// name rows; IndexKeep drops a server's older crawls; a resumed crawl goes on
// with its record; a failure stops the writing and leaves whole batches only.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/entry.h"
#include "index/index_schema.h"
#include "index/index_writer.h"
#include "index/index_rows.h"
#include "support/test_util.h"
#include "walk/jsonl_report.h"

namespace {

// A short way to write down an entry; make_node turns it into the DirNode that the writer takes.
// The date and time pointers are not copied, so they must outlive the Node, as string literals do.
struct Node {
    Node(std::string name_, char kind_ = 'f', uint64_t size_ = 0, const char* date_ = "01/02/2003",
         const char* time_ = "04:05", std::string target_ = "", std::string perm_ = "", uint8_t facts_ = 0,
         uint8_t second_ = 0)
        : name(std::move(name_)), kind(kind_), size(size_), date(date_), time(time_), target(std::move(target_)),
          perm(std::move(perm_)), facts(facts_), second(second_) {}
    std::string name;
    char kind;  // 'f' file, 'd' directory, 'l' link, 'o' other
    uint64_t size;
    const char* date;
    const char* time;
    std::string target;
    std::string perm;
    // Flag bits passed on to the DirNode. In these tests second is given together with
    // NODE_SECOND.
    uint8_t facts;
    uint8_t second;
};

// Packs the texts one after another into node.name, each with its ending zero, and notes where
// they begin. For "ln" with the target "sub/a b", the target starts at 3 and the permissions at 3
// + 8 = 11. The three texts together must fit node.name, since the copies do not check its size.
DirNode make_node(const Node& n) {
    // Zeroed first, so target_at and perm_at stay 0 for an entry that has no such text.
    DirNode node{};
    std::snprintf(node.name, sizeof node.name, "%s", n.name.c_str());
    std::snprintf(node.date_text, sizeof node.date_text, "%s", n.date);
    std::snprintf(node.time_text, sizeof node.time_text, "%s", n.time);
    node.is_dir = n.kind == 'd';
    node.size = n.size;
    // A directory and a link have marks of their own; any other special entry is told by the
    // NODE_OTHER bit among the facts.
    node.facts = static_cast<uint8_t>(n.facts | (n.kind == 'o' ? NODE_OTHER : 0));
    node.second = n.second;
    size_t at = n.name.size() + 1;
    if (n.kind == 'l') {
        node.flags = NODE_LINK;
        node.target_at = static_cast<uint16_t>(at);
        std::memcpy(node.name + at, n.target.c_str(), n.target.size() + 1);
        at += n.target.size() + 1;
    }
    // at still points just behind the name when there is no link, so permissions follow the name
    // directly: for "old" they start at 4.
    if (!n.perm.empty()) {
        node.perm_at = static_cast<uint16_t>(at);
        std::memcpy(node.name + at, n.perm.c_str(), n.perm.size() + 1);
    }
    return node;
}

// A reader of the file beside the writer, as another process would be.
struct Reader {
    sqlite3* db = nullptr;
    // A connection of its own sees what the writer has committed and nothing of an open batch. The
    // tests depend on that to count finished batches.
    explicit Reader(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK); }
    ~Reader() { sqlite3_close(db); }
    int64_t number(const std::string& sql) const { return vtest::query_count(db, sql); }
    // The row's columns as texts ("NULL" for none), joined by '|'.
    std::string row(const std::string& sql) const {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::string out;
        // Reads the first row only; no row gives an empty string, which differs from a row of one
        // NULL.
        if (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i > 0) out += '|';
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                // The text is fetched before its length, as sqlite3_column_bytes should report the
                // size of the converted text. Using that length keeps bytes after an embedded
                // zero.
                out += text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(st, i))) : "NULL";
            }
        }
        sqlite3_finalize(st);
        return out;
    }
};

// The defaults name one server and root, so two calls that differ only in started stand for crawls
// of the same server.
IndexCrawl crawl_of(const char* host = "h.example", uint16_t port = 21, time_t started = 1000) {
    IndexCrawl c;
    c.host = host;
    c.port = port;
    c.root = "/";
    c.started = started;
    return c;
}

// node and path are gone when this returns, while the entry may still wait in a batch, so the
// writer can't hold on to pointers to them.
void add(IndexWriter* w, const Node& n, const std::string& dir = "") {
    const DirNode node = make_node(n);
    const std::string path = dir + "/" + n.name;
    index_writer_entry(w, &node, path.c_str(), path.size());
}

// One crawl of `count` plain files, finished with the outcome.
void whole_crawl(const std::string& path, const IndexCrawl& crawl, int count, IndexOutcome outcome, int keep = 0) {
    // Sizes run from 0 to count - 1, so five files make 0 + 1 + 2 + 3 + 4 = 10 bytes, a sum the
    // resume test builds on. With keep at 0 no older crawl is dropped.
    IndexWriter w;
    ASSERT_TRUE(index_writer_open(&w, path, keep)) << w.error;
    index_writer_begin(&w, crawl);
    for (int i = 0; i < count; ++i) add(&w, {"f" + std::to_string(i), 'f', static_cast<uint64_t>(i)});
    index_writer_finish(&w, outcome, 0, crawl.started + 5);
    // Checked after the finish, because entries still waiting are first written there and a
    // failure may show up no sooner.
    EXPECT_FALSE(w.failed) << w.error;
    index_writer_close(&w);
}

TEST(IndexWriter, RowsSayWhatTheJsonReportSays) {
    vtest::TempDir dir;
    const std::string path = dir.file("i.sqlite");
    // Between them the entries cover a size beyond 32 bits, a date without a time, a link target
    // with a space, a special file, a time exact to the second in UTC, and a name with an invalid
    // byte and a control character whose date can't be read.
    const Node nodes[] = {
        {"plain.txt", 'f', 5000000000ull, "01/02/2003", "04:05", "", "-rw-r--r--"},
        {"old", 'd', 4096, "12/31/1999", "  :  ", "", "drwxr-xr-x"},
        {"ln", 'l', 7, "01/02/2003", "04:05", "sub/a b", "lrwxrwxrwx"},
        {"fifo", 'o', 0, "01/02/2003", "04:05"},
        {"exact", 'f', 9, "03/04/2021", "05:06", "", "r", NODE_ZONE_UTC | NODE_SECOND, 7},
        {"caf\xe9 \xe2\x82\xac\x01", 'f', 1, "nodate", ""},
    };
    IndexWriter w;
    ASSERT_TRUE(index_writer_open(&w, path, 0)) << w.error;
    index_writer_begin(&w, crawl_of());
    for (const Node& n : nodes) add(&w, n, "/pub");
    index_writer_finish(&w, INDEX_COMPLETED, 2, 1005);
    ASSERT_FALSE(w.failed) << w.error;
    index_writer_close(&w);

    Reader r(path);
    ASSERT_EQ(r.number("SELECT count(*) FROM entries"), 6);
    for (size_t i = 0; i < std::size(nodes); ++i) {
        SCOPED_TRACE(nodes[i].name);
        const DirNode node = make_node(nodes[i]);
        const std::string full = "/pub/" + nodes[i].name;
        // The room asked for is an upper bound. jsonl_put_entry returns the end of what it wrote,
        // and the resize cuts the string there.
        std::string json(jsonl_entry_room(&node, full.size()), '\0');
        json.resize(static_cast<size_t>(jsonl_put_entry(json.data(), &node, full.c_str(), full.size()) - json.data()));
        // Each column as the report's field reads back ("NULL" when it has none).
        std::string want;
        // The keys stand in the order of the columns in the SELECT below, since both sides are
        // joined into one string.
        for (const char* key : {"path", "type", "size", "modified", "precision", "target", "perm"}) {
            const std::string_view value = json_field(json, key);
            std::string text = "NULL";
            size_t at = 0;
            // A quoted value is decoded, so escapes are undone before comparing. A number is taken
            // as it is written, and a field the report leaves out stays "NULL", as Reader::row
            // writes a NULL column.
            if (!value.empty() && value[0] == '"') {
                text.clear();
                EXPECT_TRUE(json_read_string(value, &at, &text));
            } else if (!value.empty()) {
                text = std::string(value);
            }
            want += (want.empty() ? "" : "|") + text;
        }
        // Entries were added in the order of nodes, so the index i is also the seq.
        EXPECT_EQ(r.row("SELECT path, type, size, modified, precision, target, perm FROM entries WHERE seq = " +
                        std::to_string(i)),
                  want);
        // Compared with the name as given and not with the report, so the invalid byte and the
        // control character must be stored unchanged.
        EXPECT_EQ(r.row("SELECT name FROM entries WHERE seq = " + std::to_string(i)), nodes[i].name);
    }
    // The bytes are those of plain files: 5000000000 + 9 + 1. The 4096 of the directory and the 7
    // of the link are left out, while dirs counts the one directory and entries all six.
    EXPECT_EQ(r.row("SELECT host, port, root, started, ended, outcome, dirs, entries, bytes, refused FROM crawls"),
              "h.example|21|/|1000|1005|completed|1|6|5000000010|2");
    // An invalid byte follows "caf" in the name, and the full-text row must still be found by the
    // letters before it.
    EXPECT_EQ(r.number("SELECT count(*) FROM entry_names WHERE entry_names MATCH '\"CAF\"'"), 1);
}

TEST(IndexWriter, BatchesAreWholeAndTheOutcomeComesLast) {
    vtest::TempDir dir;
    const std::string path = dir.file("i.sqlite");
    IndexWriter w;
    // The limits are set before the writer is opened and hold for its whole run.
    w.batch_rows = 3;
    w.batch_ms = 3600 * 1000;  // by count only
    ASSERT_TRUE(index_writer_open(&w, path, 0)) << w.error;
    index_writer_begin(&w, crawl_of());
    Reader r(path);
    // Seen through the other connection, so index_writer_begin must have committed the record
    // before any entry came.
    EXPECT_EQ(r.row("SELECT outcome, ended FROM crawls"), "running|NULL") << "the record is there from the login";
    for (int i = 0; i < 7; ++i) add(&w, {"f" + std::to_string(i)});
    EXPECT_EQ(r.number("SELECT count(*) FROM entries"), 6) << "two batches of three, the seventh waiting";
    index_writer_flush_stale(&w);
    EXPECT_EQ(r.number("SELECT count(*) FROM entries"), 6) << "not full, not old";
    EXPECT_EQ(r.number("SELECT count(*) FROM entry_names"), 0) << "names come with the finish";
    // The finish writes the seventh entry that was still waiting, then the name rows and the
    // outcome.
    index_writer_finish(&w, INDEX_ENDED, 0, 1010);
    EXPECT_EQ(r.row("SELECT outcome, ended, entries FROM crawls"), "ended|1010|7");
    EXPECT_EQ(r.number("SELECT count(*) FROM entry_names"), 7);
    // Numbering goes on from batch to batch: seven entries have the seq 0 to 6.
    EXPECT_EQ(r.number("SELECT max(seq) FROM entries"), 6);
    index_writer_close(&w);

    // An old batch is written by the quiet moment that finds it.
    IndexWriter aged;
    // With no time allowed, a waiting row is old at once, and the limit of 1000 rows is out of
    // reach. Only the call to flush_stale can therefore have written the entry.
    aged.batch_ms = 0;
    aged.batch_rows = 1000;
    ASSERT_TRUE(index_writer_open(&aged, path, 0)) << aged.error;
    index_writer_begin(&aged, crawl_of("other.example"));
    add(&aged, {"a"});
    index_writer_flush_stale(&aged);
    EXPECT_EQ(r.number("SELECT count(*) FROM entries e JOIN crawls c ON c.id = e.crawl WHERE host = 'other.example'"),
              1);
    // Closing does not stand in for finishing: a record that never got an outcome stays as begun.
    index_writer_close(&aged);
    EXPECT_EQ(r.row("SELECT outcome FROM crawls WHERE host = 'other.example'"), "running") << "never finished";
}

TEST(IndexWriter, KeepDropsTheServersOlderCrawlsOnly) {
    vtest::TempDir dir;
    const std::string path = dir.file("i.sqlite");
    whole_crawl(path, crawl_of("h.example", 21, 100), 3, INDEX_COMPLETED);
    whole_crawl(path, crawl_of("h.example", 2121, 150), 2, INDEX_COMPLETED);  // another port: another server
    whole_crawl(path, crawl_of("other.example", 21, 160), 2, INDEX_COMPLETED);
    whole_crawl(path, crawl_of("h.example", 21, 200), 4, INDEX_ENDED);
    // Keeping 2 leaves the starts 200 and 300 of h.example on port 21, although the one at 200
    // only ended, and drops the one at 100 with its three entries. Port 2121 and the other host
    // have fewer crawls than that and are counted apart.
    whole_crawl(path, crawl_of("h.example", 21, 300), 5, INDEX_COMPLETED, 2);
    Reader r(path);
    // Sorted in the inner query, because group_concat joins the rows in the order it gets them.
    EXPECT_EQ(r.row("SELECT group_concat(started, ',') FROM (SELECT started FROM crawls ORDER BY started)"),
              "150,160,200,300");
    EXPECT_EQ(r.number("SELECT count(*) FROM entries"), 2 + 2 + 4 + 5);
    EXPECT_EQ(r.number("SELECT count(*) FROM entry_names"), 2 + 2 + 4 + 5);
    // The rowid of a name row is the id of its entry. A row without an entry would be left over
    // from the dropped crawl.
    EXPECT_EQ(r.number("SELECT count(*) FROM entry_names WHERE rowid NOT IN (SELECT id FROM entries)"), 0);
}

TEST(IndexWriter, AResumedCrawlGoesOnWithItsRecordWhenItCan) {
    vtest::TempDir dir;
    const std::string path = dir.file("i.sqlite");
    // Ended and not completed, which is what allows a later run to take the record up again.
    whole_crawl(path, crawl_of(), 5, INDEX_ENDED);
    Reader r(path);
    const int64_t first = r.number("SELECT id FROM crawls");

    // The journal's point was after three entries: the last two come again.
    IndexCrawl resumed = crawl_of("h.example", 21, 2000);
    resumed.resumed = true;
    // Entries with a seq of 3 or more are dropped at the start, so f3 and f4 are not stored twice
    // when the walk comes by them again.
    resumed.entries_before = 3;
    IndexWriter w;
    ASSERT_TRUE(index_writer_open(&w, path, 0)) << w.error;
    index_writer_begin(&w, resumed);
    EXPECT_EQ(r.row("SELECT outcome, ended FROM crawls"), "running|NULL");
    EXPECT_EQ(r.number("SELECT count(*) FROM entries"), 3);
    // The name rows were made by the first finish and have to go while the crawl runs, as the next
    // finish makes them for the whole crawl.
    EXPECT_EQ(r.number("SELECT count(*) FROM entry_names"), 0);
    for (int i = 3; i < 6; ++i) add(&w, {"again" + std::to_string(i), 'f', 10});
    index_writer_finish(&w, INDEX_COMPLETED, 0, 2100);
    index_writer_close(&w);
    // The id and the start of 1000 are those of the first run, not the 2000 of the resume. The
    // bytes are 0 + 1 + 2 from the entries kept and 3 * 10 from the new ones, 33 in all.
    EXPECT_EQ(r.row("SELECT id, started, outcome, entries, bytes FROM crawls"),
              std::to_string(first) + "|1000|completed|6|33");
    EXPECT_EQ(r.row("SELECT group_concat(seq || ':' || name, ',') FROM (SELECT seq, name FROM entries ORDER BY seq)"),
              "0:f0,1:f1,2:f2,3:again3,4:again4,5:again5");
    EXPECT_EQ(r.number("SELECT count(*) FROM entry_names"), 6);

    // Completed now: a second resume has nothing to go on with. Its record
    // holds only this run's entries and is never taken for a whole crawl.
    IndexWriter again;
    ASSERT_TRUE(index_writer_open(&again, path, 0)) << again.error;
    index_writer_begin(&again, resumed);
    add(&again, {"late"});
    // Finished as completed but recorded as ended: the three entries before it are not in this
    // record, and a search for completed crawls must not take it for the full listing.
    index_writer_finish(&again, INDEX_COMPLETED, 0, 2200);
    index_writer_close(&again);
    EXPECT_EQ(r.number("SELECT count(*) FROM crawls"), 2);
    EXPECT_EQ(r.row("SELECT outcome, entries FROM crawls WHERE id <> " + std::to_string(first)), "ended|1");
    // The first seq is entries_before, even though the new record holds no earlier rows.
    EXPECT_EQ(r.row("SELECT seq FROM entries WHERE name = 'late'"), "3") << "the report's line number";
}

// Another program's lock held past the wait, and a disk that fills up in the
// middle of a batch: the writer stops, the batch is rolled back, the batches
// before it stay and the record is left running.
TEST(IndexWriter, AFailureStopsTheWritingAndLeavesWholeBatches) {
    // cause brings the failure about after one good batch, and release undoes it, so the test can
    // see that the writer does not start again.
    struct Case {
        const char* name;
        const char* error;
        std::function<void(IndexWriter*, Reader*)> cause;
        std::function<void(Reader*)> release;
    };
    const Case cases[] = {
        {"locked", "database is locked",
         [](IndexWriter*, Reader* r) {
             // The reader's connection takes the lock, so the writer's next batch can't begin
             // until release, and its wait runs out.
             ASSERT_EQ(sqlite3_exec(r->db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
         },
         [](Reader* r) { ASSERT_EQ(sqlite3_exec(r->db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }},
        {"full", "database or disk is full",
         [](IndexWriter* w, Reader*) {
             // Capping the file at its present size keeps it from growing, which SQLite reports
             // like a full disk. The limit belongs to the connection, so it must be set on the
             // writer's own.
             const int64_t pages = vtest::query_count(w->db, "PRAGMA page_count");
             const std::string full = "PRAGMA max_page_count = " + std::to_string(pages);
             ASSERT_EQ(sqlite3_exec(w->db, full.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
         },
         [](Reader*) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        const std::string path = dir.file("i.sqlite");
        IndexWriter w;
        w.batch_rows = 100;
        ASSERT_TRUE(index_writer_open(&w, path, 0)) << w.error;
        index_writer_begin(&w, crawl_of());
        Reader r(path);
        const auto batch = [&w](int from) {
            // One hundred entries fill a batch exactly. The names of 200 letters make it too big
            // for the free space left in the present pages, so the capped file must fail.
            for (int i = from; i < from + 100; ++i) add(&w, {std::string(200, 'n') + std::to_string(i)});
        };
        batch(0);
        c.cause(&w, &r);
        batch(100);
        // The hundredth entry sets off the write, so the failure is known here without a finish.
        EXPECT_TRUE(w.failed);
        EXPECT_EQ(w.error, c.error);
        // The lock is gone from here on and writing would work again. The batch and the finish
        // that follow must still do nothing, or the index would hold a crawl with a gap.
        c.release(&r);
        batch(200);
        index_writer_finish(&w, INDEX_COMPLETED, 0, 1005);
        index_writer_close(&w);
        EXPECT_EQ(r.row("SELECT outcome, ended FROM crawls"), "running|NULL");
        // Nothing of the second batch is left, not even rows inserted before the failure, and the
        // third was never written: 100 rows, seq 0 to 99.
        EXPECT_EQ(r.row("SELECT count(*), min(seq), max(seq) FROM entries"), "100|0|99") << "the first batch only";
    }
}

// The writer's error is the bare reason, while index_open puts the path before it. After the
// failed open the other calls must do nothing and not crash, so a crawl can go on without asking
// about the index at each step.
TEST(IndexWriter, AFileThatCannotBeAnIndexLeavesTheWriterFailed) {
    vtest::TempDir dir;
    const std::string garbage(4096, '\x7f');
    ASSERT_TRUE(vtest::write_file(dir.file("bad.sqlite"), garbage));
    IndexWriter w;
    EXPECT_FALSE(index_writer_open(&w, dir.file("bad.sqlite"), 0));
    EXPECT_TRUE(w.failed);
    EXPECT_EQ(w.error, "file is not a database");
    index_writer_begin(&w, crawl_of());
    add(&w, {"a"});
    index_writer_finish(&w, INDEX_COMPLETED, 0, 1);
    index_writer_close(&w);
    // The bad file may be someone's data, so it has to be byte for byte what it was after the
    // whole run of calls.
    EXPECT_TRUE(vtest::read_file(dir.file("bad.sqlite")) == garbage);
}

}  // namespace
