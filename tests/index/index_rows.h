// Crawls and entries put into a test's index by SQL, as the writer leaves
// them: a crawl's name rows are added when its record is finished.
#pragma once
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "index/index_schema.h"

namespace vtest {

// The defaults let a test write {"/pub"} for a file of size 0 with no time and no target. A
// directory has to pass std::nullopt as its size, since leaving it out means 0.
struct RowEntry {
    RowEntry(std::string path_, std::string type_ = "file", std::optional<int64_t> size_ = 0,
             std::string modified_ = "", std::string precision_ = "", std::optional<std::string> target_ = {})
        : path(std::move(path_)), type(std::move(type_)), size(size_), modified(std::move(modified_)),
          precision(std::move(precision_)), target(std::move(target_)) {}
    std::string path;
    std::string type;
    std::optional<int64_t> size;  // nullopt: none, as for a directory
    std::string modified;         // "" for none
    std::string precision;
    std::optional<std::string> target;
};

// Binds by length, so bytes that are no valid UTF-8 go in unchanged. SQLITE_TRANSIENT makes SQLite
// take its own copy, which add_crawl needs: it passes the temporary of a substr that is gone
// before the statement is stepped.
inline void bind_text(sqlite3_stmt* st, int at, const std::string& text) {
    sqlite3_bind_text(st, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Adds a crawl and its entries in walk order; a crawl that is not running
// gets its name rows. Returns its id.
inline int64_t add_crawl(sqlite3* db, const std::string& host, int64_t port, int64_t started,
                         const std::string& outcome, const std::vector<RowEntry>& entries,
                         const std::string& root = "/") {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO crawls(host, port, root, started, ended, outcome, entries)"
                                 " VALUES(?, ?, ?, ?, ?, ?, ?)",
                                 -1, &st, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    bind_text(st, 1, host);
    sqlite3_bind_int64(st, 2, port);
    bind_text(st, 3, root);
    sqlite3_bind_int64(st, 4, started);
    // A running crawl leaves ended unbound and therefore NULL; another one ends ten after its
    // start.
    if (outcome != "running") sqlite3_bind_int64(st, 5, started + 10);
    bind_text(st, 6, outcome);
    sqlite3_bind_int64(st, 7, static_cast<int64_t>(entries.size()));
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
    // Has to be read before the entries go in, because each of those inserts changes the last
    // rowid.
    const int64_t crawl = sqlite3_last_insert_rowid(db);
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO entries(crawl, seq, path, name, type, size, modified, precision, target)"
                                 " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    int64_t seq = 0;
    for (const RowEntry& e : entries) {
        sqlite3_reset(st);
        // Bindings outlive a reset. Without clearing them, an entry with no size, time or target
        // would take over the value of the entry before it.
        sqlite3_clear_bindings(st);
        sqlite3_bind_int64(st, 1, crawl);
        // The position in the vector becomes seq, counted from 0.
        sqlite3_bind_int64(st, 2, seq++);
        bind_text(st, 3, e.path);
        // The name is what follows the last slash: "/pub/x" gives "x". With no slash, rfind
        // returns npos, npos + 1 wraps to 0 and the whole path is the name.
        bind_text(st, 4, e.path.substr(e.path.rfind('/') + 1));
        bind_text(st, 5, e.type);
        if (e.size) sqlite3_bind_int64(st, 6, *e.size);
        // Time and precision go in together or stay NULL together; a precision given without a
        // time is dropped.
        if (!e.modified.empty()) {
            bind_text(st, 7, e.modified);
            bind_text(st, 8, e.precision);
        }
        if (e.target) bind_text(st, 9, *e.target);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    std::string why;
    // Has to come after the entries, as the name rows are made from them. A running crawl goes
    // without, so a search must find its names another way.
    if (outcome != "running") {
        EXPECT_TRUE(index_fill_names(db, crawl, &why)) << why;
    }
    return crawl;
}

// Reads the first column of the first row. No row, or a statement that could not be prepared,
// gives -1, which no count(*) can return, so a broken query can't pass for an empty table.
inline int64_t query_count(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    int64_t v = -1;
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

}  // namespace vtest
