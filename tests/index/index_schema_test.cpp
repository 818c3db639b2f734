// The index file: a new or empty file gets the tables, a file of this
// version opens as it is, a newer one or another program's database is
// refused with the reason, and damage is reported rather than written over.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "index/index_schema.h"
#include "index/index_rows.h"
#include "support/test_util.h"

namespace {

int64_t query_int(sqlite3* db, const char* sql) { return vtest::query_count(db, sql); }

// A file changed behind the index's back, with plain SQLite.
void raw_exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    // These assertions end raw_exec alone. The calling test goes on and meets the unchanged file
    // in its own checks.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(IndexSchema, NewAndEmptyFilesGetTheTablesAndReopenAsThey) {
    vtest::TempDir dir;
    // The two names take different ways in: "new.sqlite" does not exist before index_open, while
    // "empty.sqlite" is a file of no bytes, which SQLite reads as a database without tables.
    for (const std::string name : {"new.sqlite", "empty.sqlite"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        if (name == "empty.sqlite") {
            ASSERT_TRUE(vtest::write_file(path, ""));  // version 0
        }
        std::string why;
        sqlite3* db = index_open(path, true, &why);
        ASSERT_NE(db, nullptr) << why;
        EXPECT_EQ(query_int(db, "PRAGMA user_version"), kIndexSchemaVersion);
        EXPECT_EQ(query_int(db, "PRAGMA application_id"), kIndexApplicationId);
        // Foreign keys are a setting of the connection and not stored in the file, so index_open
        // has to switch them on each time it opens one.
        EXPECT_EQ(query_int(db, "PRAGMA foreign_keys"), 1);
        // Counts the five names it asks for and nothing else, so the further tables SQLite keeps
        // behind a full-text table do not change the result.
        EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_schema WHERE name IN "
                                "('crawls', 'entries', 'entry_names', 'crawls_host', 'entries_crawl')"),
                  5);
        // This row is the mark for the second open: tables made anew would leave the count at 0.
        ASSERT_TRUE(index_exec(db, "INSERT INTO crawls(host, port, root, started, outcome)"
                                   " VALUES('h', 21, '/', 1, 'running')",
                               &why))
            << why;
        index_close(db);
        // Opened again: kept as it is, nothing created twice.
        db = index_open(path, false, &why);
        ASSERT_NE(db, nullptr) << why;
        EXPECT_EQ(query_int(db, "SELECT count(*) FROM crawls"), 1);
        index_close(db);
    }
}

TEST(IndexSchema, RefusesWhatItCannotReadOrMustNotWrite) {
    vtest::TempDir dir;
    // Each case makes its file in one of three ways: SQL when setup is given, raw bytes when setup
    // is null, and no file at all when bytes is empty too.
    struct Case {
        const char* name;
        const char* setup;  // SQL run on a fresh index, or nullptr for raw bytes
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"newer", "PRAGMA user_version = 2", "",
         ": an index of schema version 2; this vantrel reads version 1 and older"},
        {"foreign", "CREATE TABLE t(x)", "", ": not a vantrel index"},
        {"garbage", nullptr, std::string(8192, '\x5a'), ": file is not a database"},
        {"missing", nullptr, "", ": unable to open database file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".sqlite");
        if (c.setup) {
            // The newer file starts as a real index, so that its version is the one thing wrong
            // with it. The foreign one is created by raw_exec as a plain SQLite database.
            if (std::string(c.name) == "newer") {
                std::string why;
                sqlite3* db = index_open(path, true, &why);
                ASSERT_NE(db, nullptr) << why;
                index_close(db);
            }
            raw_exec(path, c.setup);
        } else if (!c.bytes.empty()) {
            ASSERT_TRUE(vtest::write_file(path, c.bytes));
        }
        // Taken after the setup has closed the file, so a difference later on can only come from
        // the index_open under test.
        const std::string before = vtest::file_exists(path) ? vtest::read_file(path) : "";
        std::string why;
        EXPECT_EQ(index_open(path, false, &why), nullptr);
        // The whole message is compared: the path comes first, then the reason.
        EXPECT_EQ(why, path + c.reason);
        if (vtest::file_exists(path)) {
            // Compared inside EXPECT_TRUE so that a failure prints the message and not thousands
            // of bytes.
            EXPECT_TRUE(vtest::read_file(path) == before) << "the file was written to";
        } else {
            // Having no file is right for the missing case alone, which also shows that index_open
            // with false did not create one.
            EXPECT_STREQ(c.name, "missing");
        }
    }
}

TEST(IndexSchema, DroppingACrawlTakesItsEntriesAndNameRowsOnly) {
    vtest::TempDir dir;
    std::string why;
    sqlite3* db = index_open(dir.file("i.sqlite"), true, &why);
    ASSERT_NE(db, nullptr) << why;
    // Both crawls hold the same path and name, so a drop that went by name instead of by crawl
    // would take rows from crawl 2 as well.
    ASSERT_TRUE(index_exec(db,
                           "INSERT INTO crawls(id, host, port, root, started, outcome) VALUES"
                           " (1, 'h', 21, '/', 1, 'completed'), (2, 'h', 21, '/', 2, 'completed');"
                           "INSERT INTO entries(crawl, seq, path, name, type) VALUES"
                           " (1, 0, '/readme.txt', 'readme.txt', 'file'), (2, 0, '/readme.txt', 'readme.txt', 'file'),"
                           " (2, 1, '/Ünïcode', 'Ünïcode', 'file')",
                           &why))
        << why;
    ASSERT_TRUE(index_fill_names(db, 1, &why)) << why;
    ASSERT_TRUE(index_fill_names(db, 2, &why)) << why;
    // The pattern lies in the middle of "readme.txt" and in the other case, so this checks both
    // substring matching and folding. Two rows match, one for each crawl.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM entry_names WHERE entry_names MATCH 'EADM'"), 2);
    // Folding has to reach beyond ASCII here: "üNÏ" matches the start of "Ünïcode".
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM entry_names WHERE entry_names MATCH 'üNÏ'"), 1);
    // The drop touches several tables, so the test runs it inside a transaction that it opens and
    // commits itself.
    ASSERT_TRUE(index_exec(db, "BEGIN", &why));
    ASSERT_TRUE(index_drop_crawl(db, 1, &why)) << why;
    ASSERT_TRUE(index_exec(db, "COMMIT", &why));
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM crawls"), 1);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM entries WHERE crawl = 1"), 0);
    // Of the two matches before the drop, the one of crawl 2 stays.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM entry_names WHERE entry_names MATCH 'eadm'"), 1);
    // Three name rows less the one of crawl 1 leave the two of crawl 2, the same number as its
    // entries.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM entry_names"), 2);
    index_close(db);
}

}  // namespace
