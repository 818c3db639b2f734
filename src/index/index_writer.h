// One crawl's part in the index: its crawl record, made at the login and
// finished with the outcome, and its entries, kept in memory and written in
// batches of one transaction each, so the write lock is held only briefly
// and several crawls (each with its own writer) can share one file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct DirNode;
struct sqlite3;
struct sqlite3_stmt;

// What the crawl record says of the crawl when it logs in.
struct IndexCrawl {
    std::string host;  // as Host names it, without the port
    uint16_t port = 0;
    std::string root;
    time_t started = 0;
    // Going on with an interrupted crawl: the entries it had reported by the
    // point it goes on from. The interrupted crawl's record, when it is the
    // server's latest, is continued from there; otherwise the record holds
    // only what this run finds and never counts as completed.
    bool resumed = false;
    uint64_t entries_before = 0;
};

enum IndexOutcome {
    INDEX_COMPLETED,
    INDEX_COMPLETED_REFUSED,  // the walk went through, some directories could not be listed
    INDEX_ENDED,              // the crawl ended early
};

// An entry waiting for its batch: its texts are in the writer's arena.
struct IndexRow {
    uint64_t seq = 0;
    uint64_t size = 0;
    uint32_t path = 0, path_length = 0;
    uint32_t name = 0;  // where the last part of the path starts
    uint32_t modified = 0, modified_length = 0;
    uint32_t target = 0, target_length = 0;
    uint32_t perm = 0, perm_length = 0;
    const char* type = nullptr;       // "file", "dir", "link", "other"
    const char* precision = nullptr;  // nullptr without a time
    bool has_size = false;
    bool has_target = false;
    bool has_perm = false;
};

struct IndexWriter {
    // Set before index_writer_open.
    std::string prefix = "vantrel: ";  // the failure line's start (the crawl's label after it)
    uint32_t batch_rows = 10000;       // a batch is written at this many entries...
    int64_t batch_ms = 200;            // ...or once its first entry is this old

    // The rest belongs to the functions below.
    std::string path;
    int keep = 0;
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    int64_t crawl = 0;  // the crawl record's id, 0 before the login
    bool partial = false;
    uint64_t seq = 0;
    uint64_t entries = 0, dirs = 0, bytes = 0;
    std::vector<IndexRow> rows;
    std::string arena;
    int64_t batch_since = -1;
    // Set at the first failure: nothing more is written, the line is said once.
    bool failed = false;
    bool said = false;
    std::string error;
};

// Opens (or creates) the index at start-up. On failure the writer is left
// failed, with the reason for index_writer_say_failure, and false returned:
// the crawl goes on without the index.
bool index_writer_open(IndexWriter* w, const std::string& path, int keep);
// The login: the crawl record, as 'running', committed at once.
void index_writer_begin(IndexWriter* w, const IndexCrawl& crawl);
// One entry in the walk's order (path: its full path, length bytes).
void index_writer_entry(IndexWriter* w, const DirNode* node, const char* path, size_t length);
// Writes the batch when it is full or old enough: for the quiet moments
// between listings, when no next entry comes to do it.
void index_writer_flush_stale(IndexWriter* w);
// The end of the crawl: the last batch, the record's outcome and counts,
// the names for the name search and IndexKeep's clean-up, in one transaction.
void index_writer_finish(IndexWriter* w, IndexOutcome outcome, uint64_t refused, time_t ended);
// Closes the file; entries not yet written are dropped (a crawl that never
// logged in has no record).
void index_writer_close(IndexWriter* w);
// "vantrel: the index FILE could not be written: WHY" on standard error,
// once, when the index failed.
void index_writer_say_failure(IndexWriter* w);
