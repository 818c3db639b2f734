// The index is an extra beside the reports: any failure of it (a damaged or
// locked file, a full disk) is said once and the crawl goes on without it.
// What a failed transaction held is rolled back, so the file keeps whole
// batches only, and a crawl record whose finish did not commit stays
// 'running' with the batches written before.
#include "index/index_writer.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/entry.h"
#include "index/index_schema.h"
#include "platform/clock.h"
#include "walk/jsonl_report.h"

namespace {

// A prepared statement that goes with the scope that made it.
using Statement = IndexStatement;

// Puts the writer out of use and keeps the first reason only. Autocommit is 0 while a transaction
// is open; after some errors, such as a full disk, SQLite may have rolled back by itself, and then
// there is nothing left to undo.
void fail(IndexWriter* w, const std::string& why) {
    if (w->failed) return;
    w->failed = true;
    w->error = why;
    if (w->db != nullptr && sqlite3_get_autocommit(w->db) == 0)
        sqlite3_exec(w->db, "ROLLBACK", nullptr, nullptr, nullptr);
    w->rows.clear();
    w->arena.clear();
}

// The message is copied into a string before fail runs, since the rollback there would replace it.
bool fail_db(IndexWriter* w) {
    fail(w, sqlite3_errmsg(w->db));
    return false;
}

bool exec(IndexWriter* w, const char* sql) {
    std::string why;
    if (index_exec(w->db, sql, &why)) return true;
    fail(w, why);
    return false;
}

// Takes a null statement as a failed prepare, whose message is still the connection's latest, so
// call it before other work on the connection. The statement is not reset: it is meant to run
// once.
bool step_done(IndexWriter* w, sqlite3_stmt* st) {
    if (st == nullptr) return fail_db(w);
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail_db(w);
    return true;
}

// Returns an offset, not a pointer, because the arena may move as it grows. With 10 bytes held,
// adding "abc" returns 10 and sets the length to 3. Offsets are 32 bits wide, so one batch's text
// has to stay below 4 GiB.
uint32_t take_text(std::string& arena, std::string_view text, uint32_t* length) {
    const auto at = static_cast<uint32_t>(arena.size());
    arena.append(text);
    *length = static_cast<uint32_t>(text.size());
    return at;
}

// SQLITE_STATIC makes SQLite read the arena in place, so the arena must not change until the row
// has been stepped.
void bind_text(sqlite3_stmt* st, int column, const std::string& arena, uint32_t at, uint32_t length, bool present) {
    if (present) {
        sqlite3_bind_text(st, column, arena.data() + at, static_cast<int>(length), SQLITE_STATIC);
    } else {
        sqlite3_bind_null(st, column);
    }
}

// Inserts the buffered rows inside the transaction its caller has begun; with no rows it succeeds
// at once. A reset keeps the old bindings, so each absent value is bound to NULL explicitly, or a
// row would inherit it from the one before.
bool write_rows(IndexWriter* w) {
    sqlite3_stmt* st = w->insert;
    for (const IndexRow& row : w->rows) {
        sqlite3_bind_int64(st, 1, w->crawl);
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(row.seq));
        bind_text(st, 3, w->arena, row.path, row.path_length, true);
        // The name is the tail of the path's own bytes. For "/pub/a.txt" at offset 100,
        // path_length is 10 and name is 105, which leaves 100 + 10 - 105 = 5 bytes, "a.txt".
        bind_text(st, 4, w->arena, row.name, row.path + row.path_length - row.name, true);
        sqlite3_bind_text(st, 5, row.type, -1, SQLITE_STATIC);
        if (row.has_size) {
            sqlite3_bind_int64(st, 6, static_cast<sqlite3_int64>(row.size));
        } else {
            sqlite3_bind_null(st, 6);
        }
        // The precision decides for both columns: without one, the row's time was not filled in
        // and is stored as NULL.
        bind_text(st, 7, w->arena, row.modified, row.modified_length, row.precision != nullptr);
        if (row.precision != nullptr) {
            sqlite3_bind_text(st, 8, row.precision, -1, SQLITE_STATIC);
        } else {
            sqlite3_bind_null(st, 8);
        }
        bind_text(st, 9, w->arena, row.target, row.target_length, row.has_target);
        bind_text(st, 10, w->arena, row.perm, row.perm_length, row.has_perm);
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) {
            // The message first: the reset and the rollback would replace it.
            const std::string why = sqlite3_errmsg(w->db);
            sqlite3_reset(st);
            fail(w, why);
            return false;
        }
        sqlite3_reset(st);
    }
    w->rows.clear();
    w->arena.clear();
    // -1 marks that no batch is under way; the next entry starts the clock again.
    w->batch_since = -1;
    return true;
}

// Needs no cleanup of its own: a failure in one of the three steps has already gone through fail,
// which rolls back and empties the buffers.
void write_batch(IndexWriter* w) {
    if (w->rows.empty()) return;
    // IMMEDIATE: the write lock is waited for here, not found taken halfway.
    if (exec(w, "BEGIN IMMEDIATE") && write_rows(w)) exec(w, "COMMIT");
}

// Going on with the interrupted crawl's record: it must be the server's
// latest, of the same root, not finished, and hold every entry up to the
// point this run goes on from. What it has past that point comes again.
bool continue_record(IndexWriter* w, const IndexCrawl& crawl) {
    // False has two meanings for the caller: with w->failed set the database failed, without it
    // the record does not fit and a new one is needed.
    int64_t id = 0;
    {
        // The scope finalizes this query before the write transaction begins. A read left open
        // would hold its snapshot, and in write-ahead mode no write can start from it once another
        // connection has committed.
        Statement latest(w->db,
                         "SELECT id, root, outcome, (SELECT count(*) FROM entries WHERE crawl = c.id AND seq < ?3)"
                         " FROM crawls c WHERE host = ?1 AND port = ?2 ORDER BY started DESC, id DESC LIMIT 1");
        if (latest.st == nullptr) return fail_db(w);
        sqlite3_bind_text(latest.st, 1, crawl.host.data(), static_cast<int>(crawl.host.size()), SQLITE_STATIC);
        sqlite3_bind_int(latest.st, 2, crawl.port);
        sqlite3_bind_int64(latest.st, 3, static_cast<sqlite3_int64>(crawl.entries_before));
        const int rc = sqlite3_step(latest.st);
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? false : fail_db(w);
        const auto* root = reinterpret_cast<const char*>(sqlite3_column_text(latest.st, 1));
        const std::string_view outcome = reinterpret_cast<const char*>(sqlite3_column_text(latest.st, 2));
        // Numbers start at 0, so going on from 500 needs exactly 500 rows below that. If the
        // record holds 0 to 479, the count is 480 and it is refused; if it holds 0 to 519, it is
        // taken and 500 to 519 are cut below.
        if (root == nullptr || crawl.root != root || (outcome != "ended" && outcome != "running") ||
            static_cast<uint64_t>(sqlite3_column_int64(latest.st, 3)) != crawl.entries_before)
            return false;
        id = sqlite3_column_int64(latest.st, 0);
    }
    if (!exec(w, "BEGIN IMMEDIATE")) return false;
    Statement cut(w->db, "DELETE FROM entries WHERE crawl = ?1 AND seq >= ?2");
    Statement reopen(w->db, "UPDATE crawls SET outcome = 'running', ended = NULL WHERE id = ?1");
    // total() gives 0.0 where sum() would give NULL, as for a crawl without files; its result is a
    // floating-point number, hence the reads as double.
    Statement counts(w->db,
                     "SELECT count(*), total(type = 'dir'), total(CASE WHEN type = 'file' THEN size END)"
                     " FROM entries WHERE crawl = ?1");
    if (cut.st == nullptr || reopen.st == nullptr || counts.st == nullptr) return fail_db(w);
    sqlite3_bind_int64(cut.st, 1, id);
    sqlite3_bind_int64(cut.st, 2, static_cast<sqlite3_int64>(crawl.entries_before));
    sqlite3_bind_int64(reopen.st, 1, id);
    sqlite3_bind_int64(counts.st, 1, id);
    // Its names are made again, with the rest of its entries, when it ends.
    std::string why;
    // This has to come before the cut, because the name rows are found through the entries that
    // the cut deletes.
    if (!index_drop_names(w->db, id, &why)) {
        fail(w, why);
        return false;
    }
    if (!step_done(w, cut.st) || !step_done(w, reopen.st)) return false;
    // Counted after the cut, so the counters go on from exactly the entries kept and the totals
    // written at the end cover both runs.
    if (sqlite3_step(counts.st) != SQLITE_ROW) return fail_db(w);
    w->entries = static_cast<uint64_t>(sqlite3_column_int64(counts.st, 0));
    w->dirs = static_cast<uint64_t>(sqlite3_column_double(counts.st, 1));
    w->bytes = static_cast<uint64_t>(sqlite3_column_double(counts.st, 2));
    if (!exec(w, "COMMIT")) return false;
    // Set only once the commit has succeeded, so a record that was not reopened gets no entries.
    w->crawl = id;
    return true;
}

}  // namespace

// When a step after index_open fails, the connection stays open until index_writer_close, which
// also copes with a writer that never got one.
bool index_writer_open(IndexWriter* w, const std::string& path, int keep) {
    w->path = path;
    w->keep = keep;
    std::string why;
    w->db = index_open(path, true, &why);
    if (w->db == nullptr) {
        // The line names the file already.
        const std::string named = path + ": ";
        fail(w, why.compare(0, named.size(), named) == 0 ? why.substr(named.size()) : why);
        return false;
    }
    // A power cut may lose the last batch, never the file: the crawl's
    // reports are the record that must survive, the index follows them.
    if (!exec(w, "PRAGMA synchronous = NORMAL")) return false;
    // Prepared once and reused for each row until index_writer_close finalizes it.
    if (sqlite3_prepare_v2(w->db,
                           "INSERT INTO entries(crawl, seq, path, name, type, size, modified, precision, target, perm)"
                           " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &w->insert, nullptr) != SQLITE_OK)
        return fail_db(w);
    return true;
}

// Does nothing while a crawl is under way: w->crawl goes back to 0 only when index_writer_finish
// has committed.
void index_writer_begin(IndexWriter* w, const IndexCrawl& crawl) {
    if (w->db == nullptr || w->failed || w->crawl != 0) return;
    w->seq = crawl.resumed ? crawl.entries_before : 0;
    // Returns when the old record goes on or the database failed; only a record that does not fit
    // leads to a new one, which is then partial and keeps the resumed numbering.
    if (crawl.resumed && (continue_record(w, crawl) || w->failed)) return;
    w->partial = crawl.resumed;
    Statement add(w->db, "INSERT INTO crawls(host, port, root, started, outcome) VALUES(?, ?, ?, ?, 'running')");
    if (add.st == nullptr) {
        fail_db(w);
        return;
    }
    sqlite3_bind_text(add.st, 1, crawl.host.data(), static_cast<int>(crawl.host.size()), SQLITE_STATIC);
    sqlite3_bind_int(add.st, 2, crawl.port);
    sqlite3_bind_text(add.st, 3, crawl.root.data(), static_cast<int>(crawl.root.size()), SQLITE_STATIC);
    sqlite3_bind_int64(add.st, 4, static_cast<sqlite3_int64>(crawl.started));
    // No transaction is open here, so the insert commits by itself and the 'running' record exists
    // before its first batch. The id must be read before another insert on this connection.
    if (step_done(w, add.st)) w->crawl = sqlite3_last_insert_rowid(w->db);
}

// Buffers one entry and writes the batch when it is large or old enough. The path is copied into
// the arena, so the caller may reuse its buffer afterwards.
void index_writer_entry(IndexWriter* w, const DirNode* node, const char* path, size_t length) {
    if (w->crawl == 0 || w->failed) return;
    // The JSON report's own facts: the kind, the time and its precision
    // exactly as the report writes them.
    JsonlFacts facts;
    jsonl_entry_facts(node, &facts);
    IndexRow row;
    row.seq = w->seq++;
    // The type and the precision are kept as pointers, not copied, so they must stay valid until
    // the batch is written.
    row.type = facts.type;
    row.has_size = node->is_dir == 0;
    row.size = node->size;
    row.precision = facts.precision;
    if (row.precision != nullptr) {
        const std::string_view modified(facts.modified, facts.modified_length);
        row.modified = take_text(w->arena, modified, &row.modified_length);
    }
    row.has_target = facts.target != nullptr;
    if (row.has_target)
        row.target = take_text(w->arena, std::string_view(facts.target, facts.target_length), &row.target_length);
    row.has_perm = facts.perm != nullptr;
    if (row.has_perm) row.perm = take_text(w->arena, std::string_view(facts.perm, facts.perm_length), &row.perm_length);
    const std::string_view full(path, length);
    row.path = take_text(w->arena, full, &row.path_length);
    const size_t slash = full.rfind('/');
    // Without a slash the name is the whole path; after a final slash it is empty.
    row.name = row.path + static_cast<uint32_t>(slash == std::string_view::npos ? 0 : slash + 1);
    w->rows.push_back(row);

    ++w->entries;
    if (node->is_dir != 0) ++w->dirs;
    // Counts regular files only, as the query in continue_record does, so that a resumed crawl's
    // total stays consistent.
    if (row.type[0] == 'f') w->bytes += node->size;
    const int64_t now = pf_coarse_now_ms();
    // A batch's age counts from its first entry, and the test below runs only when an entry
    // arrives.
    if (w->batch_since < 0) w->batch_since = now;
    if (w->rows.size() >= w->batch_rows || now - w->batch_since >= w->batch_ms) write_batch(w);
}

// Writes out a batch that has grown old while no new entry came to trigger it. Rows in the buffer
// mean batch_since is set.
void index_writer_flush_stale(IndexWriter* w) {
    if (w->rows.empty() || w->failed) return;
    if (w->rows.size() >= w->batch_rows || pf_coarse_now_ms() - w->batch_since >= w->batch_ms) write_batch(w);
}

void index_writer_finish(IndexWriter* w, IndexOutcome outcome, uint64_t refused, time_t ended) {
    if (w->crawl == 0 || w->failed) return;
    // Without the entries before a resume the record is no whole tree.
    const char* const outcome_text = w->partial || outcome == INDEX_ENDED ? "ended"
                                     : outcome == INDEX_COMPLETED          ? "completed"
                                                                           : "completed-refused";
    // The rows are written directly, not through write_batch, so that they commit together with
    // the totals, the name rows and the pruning. A search takes a record that is no longer
    // 'running' to have its name rows.
    if (!exec(w, "BEGIN IMMEDIATE") || !write_rows(w)) return;
    Statement done(w->db,
                   "UPDATE crawls SET ended = ?, outcome = ?, dirs = ?, entries = ?, bytes = ?, refused = ?"
                   " WHERE id = ?");
    if (done.st == nullptr) {
        fail_db(w);
        return;
    }
    sqlite3_bind_int64(done.st, 1, static_cast<sqlite3_int64>(ended));
    sqlite3_bind_text(done.st, 2, outcome_text, -1, SQLITE_STATIC);
    sqlite3_bind_int64(done.st, 3, static_cast<sqlite3_int64>(w->dirs));
    sqlite3_bind_int64(done.st, 4, static_cast<sqlite3_int64>(w->entries));
    sqlite3_bind_int64(done.st, 5, static_cast<sqlite3_int64>(w->bytes));
    sqlite3_bind_int64(done.st, 6, static_cast<sqlite3_int64>(refused));
    sqlite3_bind_int64(done.st, 7, w->crawl);
    if (!step_done(w, done.st)) return;
    std::string why;
    if (!index_fill_names(w->db, w->crawl, &why)) {
        fail(w, why);
        return;
    }
    // A keep of 0 or less drops nothing.
    if (w->keep > 0) {
        // The server's older crawls past the newest `keep`, this one among them.
        Statement older(w->db,
                        "SELECT o.id FROM crawls o, crawls c WHERE c.id = ?1 AND o.host = c.host AND o.port = c.port"
                        " AND o.id <> c.id ORDER BY o.started DESC, o.id DESC LIMIT -1 OFFSET ?2");
        if (older.st == nullptr) {
            fail_db(w);
            return;
        }
        sqlite3_bind_int64(older.st, 1, w->crawl);
        // The query leaves this crawl out although it counts as one of those kept, hence the minus
        // one. With keep at 3, the two newest others are skipped and the rest are dropped; with 1,
        // the offset is 0 and every other crawl of the server goes.
        sqlite3_bind_int(older.st, 2, w->keep - 1);
        // The ids are collected first, because deleting from crawls while a query still steps
        // through it could change what the query returns.
        std::vector<int64_t> drop;
        int rc;
        while ((rc = sqlite3_step(older.st)) == SQLITE_ROW) drop.push_back(sqlite3_column_int64(older.st, 0));
        if (rc != SQLITE_DONE) {
            fail_db(w);
            return;
        }
        for (int64_t id : drop) {
            if (!index_drop_crawl(w->db, id, &why)) {
                fail(w, why);
                return;
            }
        }
    }
    if (exec(w, "COMMIT")) w->crawl = 0;
}

// Rows still buffered are discarded, so index_writer_finish has to come first. The statement is
// finalized before the connection closes, since sqlite3_close refuses while one is left.
void index_writer_close(IndexWriter* w) {
    sqlite3_finalize(w->insert);
    w->insert = nullptr;
    index_close(w->db);
    w->db = nullptr;
    w->rows.clear();
    w->arena.clear();
}

// fail only records the reason; this prints it, once however often it is called. It uses no
// connection, so it also works after index_writer_close.
void index_writer_say_failure(IndexWriter* w) {
    if (!w->failed || w->said) return;
    w->said = true;
    std::fprintf(stderr, "%sthe index %s could not be written: %s\n", w->prefix.c_str(), w->path.c_str(),
                 w->error.c_str());
}
