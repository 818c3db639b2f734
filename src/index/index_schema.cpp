#include "index/index_schema.h"

#include <sqlite3.h>

#include <string>

namespace {

// Each step takes a file from version i to i + 1; a file of version v runs
// steps v .. kIndexSchemaVersion - 1, all in one transaction.
const char* const kSteps[kIndexSchemaVersion] = {
    // 0 -> 1: the first tables.
    "CREATE TABLE crawls(id INTEGER PRIMARY KEY, host TEXT NOT NULL, port INTEGER NOT NULL, root TEXT NOT NULL,"
    " started INTEGER NOT NULL, ended INTEGER, outcome TEXT NOT NULL,"
    " dirs INTEGER NOT NULL DEFAULT 0, entries INTEGER NOT NULL DEFAULT 0, bytes INTEGER NOT NULL DEFAULT 0,"
    " refused INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX crawls_host ON crawls(host, port, started);"
    "CREATE TABLE entries(id INTEGER PRIMARY KEY, crawl INTEGER NOT NULL REFERENCES crawls(id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL, path TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL, size INTEGER,"
    " modified TEXT, precision TEXT, target TEXT, perm TEXT);"
    "CREATE INDEX entries_crawl ON entries(crawl, seq);"
    "CREATE VIRTUAL TABLE entry_names USING fts5(name, tokenize = 'trigram');",
};

bool fail(sqlite3* db, const std::string& path, std::string* why) {
    if (why) *why = path + ": " + sqlite3_errmsg(db);
    return false;
}

bool int_pragma(sqlite3* db, const char* sql, int64_t* value) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
    bool ok = sqlite3_step(st) == SQLITE_ROW;
    if (ok) *value = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return ok;
}

// Whether the file is an index this build can read, before anything is
// written to it (switching the journal mode already writes its header).
bool check_file(sqlite3* db, const std::string& path, std::string* why) {
    int64_t version = 0, app = 0, objects = 0;
    // SQLite reads the file's content only now, not at open, so a file that is no database fails
    // here. A new file gives 0 for the three values and passes.
    if (!int_pragma(db, "PRAGMA user_version", &version) || !int_pragma(db, "PRAGMA application_id", &app) ||
        !int_pragma(db, "SELECT count(*) FROM sqlite_schema", &objects))
        return fail(db, path, why);
    // Version 0 with tables, or another program's id: some other database,
    // which the index must not write into.
    if ((app != 0 && app != kIndexApplicationId) || (version == 0 && objects != 0)) {
        if (why) *why = path + ": not a vantrel index";
        return false;
    }
    // upgrade relies on this test: for a higher version its loop would run no step, yet it would
    // still write the lower number.
    if (version > kIndexSchemaVersion) {
        if (why)
            *why = path + ": an index of schema version " + std::to_string(version) + "; this vantrel reads version " +
                   std::to_string(kIndexSchemaVersion) + " and older";
        return false;
    }
    return true;
}

// Brings the file to kIndexSchemaVersion.
bool upgrade(sqlite3* db, const std::string& path, std::string* why) {
    int64_t version = 0;
    if (!int_pragma(db, "PRAGMA user_version", &version)) return fail(db, path, why);
    // A current file is done here without taking the write lock.
    if (version == kIndexSchemaVersion) return true;
    std::string err;
    // IMMEDIATE: two crawls opening a new file at once must not both create it.
    if (!index_exec(db, "BEGIN IMMEDIATE", &err)) {
        if (why) *why = path + ": " + err;
        return false;
    }
    // Another connection may have upgraded it while this one waited.
    if (!int_pragma(db, "PRAGMA user_version", &version)) {
        index_exec(db, "ROLLBACK", nullptr);
        return fail(db, path, why);
    }
    bool ok = true;
    // From version 0 this runs kSteps[0] and stops at 1. If another connection did the work
    // meanwhile, the version read is 1 and no step runs.
    for (int64_t v = version; ok && v < kIndexSchemaVersion; ++v) ok = index_exec(db, kSteps[v], &err);
    if (ok) {
        // Both values live in the database header and belong to the transaction, so a rollback
        // takes them back together with the tables.
        std::string set = "PRAGMA user_version = " + std::to_string(kIndexSchemaVersion) +
                          "; PRAGMA application_id = " + std::to_string(kIndexApplicationId);
        ok = index_exec(db, set.c_str(), &err) && index_exec(db, "COMMIT", &err);
    }
    if (!ok) {
        // A failed COMMIT can leave the transaction open, so that case is rolled back too; err
        // already holds its own copy of the message.
        index_exec(db, "ROLLBACK", nullptr);
        if (why) *why = path + ": " + err;
    }
    return ok;
}

bool exec_with_crawl(sqlite3* db, const char* sql, int64_t crawl, std::string* why) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        if (why) *why = sqlite3_errmsg(db);
        return false;
    }
    sqlite3_bind_int64(st, 1, crawl);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE && why) *why = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

}  // namespace

sqlite3* index_open(const std::string& path, bool create, std::string* why) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        if (why) *why = path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        // A failed open can still hand out a handle that has to be closed, and the message above
        // must be read from it first.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 2000);
    std::string err;
    bool ok = check_file(db, path, why);
    if (ok) {
        // foreign_keys holds for this connection only, and neither setting can be changed inside a
        // transaction, so both come before upgrade begins one.
        ok = index_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON", &err);
        if (!ok && why) *why = path + ": " + err;
    }
    if (ok) ok = upgrade(db, path, why);
    if (!ok) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

void index_close(sqlite3* db) {
    sqlite3_close(db);
}

IndexStatement::IndexStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }

IndexStatement::~IndexStatement() { sqlite3_finalize(st); }

std::string_view index_column_text(sqlite3_stmt* st, int column) {
    // The text is asked for before its byte count, because fetching it may convert the value and
    // change the length.
    const unsigned char* text = sqlite3_column_text(st, column);
    if (text == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(st, column)));
}

// Runs statements separated by semicolons and stops at the first failure; outside a transaction,
// those before it stay in effect.
bool index_exec(sqlite3* db, const char* sql, std::string* why) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    if (why) *why = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return false;
}

// A name row takes its entry's id as rowid, so a full-text match leads straight back to the entry.
bool index_fill_names(sqlite3* db, int64_t crawl, std::string* why) {
    return exec_with_crawl(db, "INSERT INTO entry_names(rowid, name) SELECT id, name FROM entries WHERE crawl = ?",
                           crawl, why);
}

bool index_drop_names(sqlite3* db, int64_t crawl, std::string* why) {
    return exec_with_crawl(db, "DELETE FROM entry_names WHERE rowid IN (SELECT id FROM entries WHERE crawl = ?)",
                           crawl, why);
}

// The chain stops at the first failure and leaves what is already deleted to the caller's
// rollback.
bool index_drop_crawl(sqlite3* db, int64_t crawl, std::string* why) {
    // The full-text table knows no foreign key: its rows go first, while the
    // entries that name them are still there.
    return index_drop_names(db, crawl, why) && exec_with_crawl(db, "DELETE FROM entries WHERE crawl = ?", crawl, why) &&
           exec_with_crawl(db, "DELETE FROM crawls WHERE id = ?", crawl, why);
}
