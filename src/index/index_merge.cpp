// Each input is attached to the output's connection, so its crawls and
// entries are copied by statements inside SQLite, never row by row through
// this program.
#include "index/index_merge.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "index/index_schema.h"

namespace {

using Statement = IndexStatement;

bool prepare(sqlite3* db, Statement* s, const char* sql, std::string* why) {
    if (sqlite3_prepare_v2(db, sql, -1, &s->st, nullptr) == SQLITE_OK) return true;
    if (why) *why = sqlite3_errmsg(db);
    return false;
}

bool step_done(sqlite3* db, sqlite3_stmt* st, std::string* why) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc == SQLITE_DONE) return true;
    if (why) *why = sqlite3_errmsg(db);
    return false;
}

// Copies the crawls of the attached "src" the output lacks; the caller holds
// the transaction.
bool copy_crawls(sqlite3* db, MergeCounts* counts, std::string* why) {
    Statement crawls, same, insert_crawl, insert_entries;
    if (!prepare(db, &crawls, "SELECT id, host, port, root, started, ended FROM src.crawls ORDER BY id", why) ||
        !prepare(db, &same,
                 "SELECT 1 FROM main.crawls WHERE host = ?1 AND port = ?2 AND root = ?3 AND started = ?4"
                 " AND ended IS ?5",
                 why) ||
        !prepare(db, &insert_crawl,
                 "INSERT INTO main.crawls(host, port, root, started, ended, outcome, dirs, entries, bytes, refused)"
                 " SELECT host, port, root, started, ended, outcome, dirs, entries, bytes, refused"
                 " FROM src.crawls WHERE id = ?",
                 why) ||
        !prepare(db, &insert_entries,
                 "INSERT INTO main.entries(crawl, seq, path, name, type, size, modified, precision, target, perm)"
                 " SELECT ?1, seq, path, name, type, size, modified, precision, target, perm"
                 " FROM src.entries WHERE crawl = ?2 ORDER BY seq",
                 why))
        return false;
    int rc;
    while ((rc = sqlite3_step(crawls.st)) == SQLITE_ROW) {
        for (int i = 1; i <= 5; ++i) sqlite3_bind_value(same.st, i, sqlite3_column_value(crawls.st, i));
        const int found = sqlite3_step(same.st);
        sqlite3_reset(same.st);
        if (found == SQLITE_ROW) {
            ++counts->skipped;
            continue;
        }
        if (found != SQLITE_DONE) break;
        const int64_t source = sqlite3_column_int64(crawls.st, 0);
        sqlite3_bind_int64(insert_crawl.st, 1, source);
        if (!step_done(db, insert_crawl.st, why)) return false;
        const int64_t crawl = sqlite3_last_insert_rowid(db);
        sqlite3_bind_int64(insert_entries.st, 1, crawl);
        sqlite3_bind_int64(insert_entries.st, 2, source);
        if (!step_done(db, insert_entries.st, why)) return false;
        counts->entries += sqlite3_changes64(db);
        if (!index_fill_names(db, crawl, why)) return false;
        ++counts->added;
    }
    if (rc != SQLITE_DONE) {
        if (why) *why = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

bool merge_one(sqlite3* db, const std::string& input, MergeCounts* counts, std::string* why) {
    Statement attach;
    if (!prepare(db, &attach, "ATTACH DATABASE ? AS src", why)) return false;
    sqlite3_bind_text(attach.st, 1, input.c_str(), -1, SQLITE_STATIC);
    if (!step_done(db, attach.st, why)) return false;
    std::string err;
    bool ok = index_exec(db, "BEGIN IMMEDIATE", &err);
    if (ok) {
        MergeCounts these;
        ok = copy_crawls(db, &these, &err) && index_exec(db, "COMMIT", &err);
        if (ok) {
            counts->added += these.added;
            counts->skipped += these.skipped;
            counts->entries += these.entries;
        } else {
            index_exec(db, "ROLLBACK", nullptr);
        }
    }
    index_exec(db, "DETACH DATABASE src", nullptr);
    if (!ok && why) *why = input + ": " + err;
    return ok;
}

}  // namespace

bool index_merge(const std::vector<std::string>& inputs, const std::string& output, MergeCounts* counts,
                 std::string* why) {
    *counts = MergeCounts{};
    struct stat out_stat {};
    const bool output_exists = stat(output.c_str(), &out_stat) == 0;
    // Every input is checked before the output is touched: opening one also
    // brings an older schema up to this version.
    for (const std::string& input : inputs) {
        struct stat in_stat {};
        if (stat(input.c_str(), &in_stat) != 0) {
            if (why) *why = input + ": " + strerror(errno);
            return false;
        }
        if (output_exists && in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino) {
            if (why) *why = input + ": the output is one of the inputs; merge into a new file";
            return false;
        }
        sqlite3* db = index_open(input, false, why);
        if (db == nullptr) return false;
        index_close(db);
    }
    sqlite3* db = index_open(output, true, why);
    if (db == nullptr) return false;
    bool ok = true;
    for (const std::string& input : inputs) {
        ok = merge_one(db, input, counts, why);
        if (!ok) break;
    }
    index_close(db);
    return ok;
}
