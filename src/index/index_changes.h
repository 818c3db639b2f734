// The changes between two crawls of one server held in the index: both are
// written out as JSON Lines reports and compared by the change report's own
// code, so the records are those a crawl's change report has.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "walk/changes.h"

struct sqlite3;

// A crawl's record.
struct CrawlRecord {
    int64_t id = 0;
    std::string host;
    int64_t port = 0;
    std::string root;
    int64_t started = 0;
    int64_t ended = 0;  // 0 while running, or when its process died
    std::string outcome;
    int64_t dirs = 0;
    int64_t entries = 0;
    int64_t bytes = 0;
    int64_t refused = 0;
};

// Completed, with or without refused directories: a whole tree to compare.
bool index_crawl_completed(const CrawlRecord& crawl);

// The crawls of a server (host without case; port 0: any), oldest first.
bool index_crawls_of(sqlite3* db, const std::string& host, int64_t port, std::vector<CrawlRecord>* out,
                     std::string* why);

enum class PickOutcome { PICKED, NONE, FAILED };
// The two crawls to compare: those named by id (both of the server), or the
// last two completed ones of it. NONE with why when there are no such two,
// FAILED when the index could not be read.
PickOutcome index_changes_pick(sqlite3* db, const std::string& host, int64_t port, int64_t first_id, int64_t second_id,
                        CrawlRecord* older, CrawlRecord* newer, std::string* why);

// The crawl as a JSON Lines report: its entries in the walk's order and the
// closing run object.
bool index_export_jsonl(sqlite3* db, const CrawlRecord& crawl, const std::string& out, std::string* why);

// The change report of newer against older into out (see changes_write),
// through two reports in a temporary directory.
ChangeCounts index_changes_write(sqlite3* db, const CrawlRecord& older, const CrawlRecord& newer,
                                 const std::string& out, std::string* why);
