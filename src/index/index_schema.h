// The index file: opening an SQLite database of crawls, creating its tables
// or bringing an older file up to this version, and the few statements the
// writer and the readers share (a crawl's name rows, dropping a crawl).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// The version this build writes; a file of a higher one is refused.
constexpr int kIndexSchemaVersion = 1;
// PRAGMA application_id of an index ('VTIX'), so a stray database is not taken for one.
constexpr int32_t kIndexApplicationId = 0x56544958;

// Opens path (creating it when create is set and it is missing), waits up to
// 2 s for another connection's lock, switches to write-ahead logging (so
// several crawls of one process, each with its own connection, can share the
// file) and turns on foreign keys. A file of schema version 0 (empty) gets the
// tables; an older version is upgraded in place inside one transaction.
// nullptr on failure, why = "<path>: <reason>"; a newer file's reason is
// "an index of schema version N; this vantrel reads version 1 and older".
sqlite3* index_open(const std::string& path, bool create, std::string* why);
void index_close(sqlite3* db);

// A prepared statement, finalized when it goes out of scope; st stays
// nullptr when the statement could not be prepared.
struct IndexStatement {
    sqlite3_stmt* st = nullptr;
    IndexStatement() = default;
    IndexStatement(sqlite3* db, const char* sql);
    ~IndexStatement();
    IndexStatement(const IndexStatement&) = delete;
    IndexStatement& operator=(const IndexStatement&) = delete;
};
// A text column's bytes, empty for NULL; valid until the statement steps on.
std::string_view index_column_text(sqlite3_stmt* st, int column);

// Runs statements that return no rows; why = SQLite's message on failure.
bool index_exec(sqlite3* db, const char* sql, std::string* why);

// Adds the name rows (the full-text table) of every entry of the crawl: done
// once, when its record is finished or merged in, not entry by entry.
bool index_fill_names(sqlite3* db, int64_t crawl, std::string* why);
// Deletes the name rows of the crawl's entries (before the entries go).
bool index_drop_names(sqlite3* db, int64_t crawl, std::string* why);
// Deletes a crawl, its entries and their name rows (call inside a transaction).
bool index_drop_crawl(sqlite3* db, int64_t crawl, std::string* why);
