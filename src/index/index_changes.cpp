// The index holds what a crawl's JSON Lines report holds, so a crawl is
// written back out in that form and the change report's own comparison runs
// on two such files: one set of rules for what counts as a change.
#include "index/index_changes.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "index/index_schema.h"
#include "walk/jsonl_report.h"

namespace {

using Statement = IndexStatement;

const char* const CRAWL_COLUMNS =
    "SELECT id, host, port, root, started, ended, outcome, dirs, entries, bytes, refused FROM crawls ";


void read_crawl(sqlite3_stmt* st, CrawlRecord* c) {
    c->id = sqlite3_column_int64(st, 0);
    c->host = index_column_text(st, 1);
    c->port = sqlite3_column_int64(st, 2);
    c->root = index_column_text(st, 3);
    c->started = sqlite3_column_int64(st, 4);
    c->ended = sqlite3_column_int64(st, 5);
    c->outcome = index_column_text(st, 6);
    c->dirs = sqlite3_column_int64(st, 7);
    c->entries = sqlite3_column_int64(st, 8);
    c->bytes = sqlite3_column_int64(st, 9);
    c->refused = sqlite3_column_int64(st, 10);
}

bool failed(sqlite3* db, std::string* why) {
    if (why) *why = sqlite3_errmsg(db);
    return false;
}

std::string server_name(const std::string& host, int64_t port) {
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != 0) out += ":" + std::to_string(port);
    return out;
}

bool crawl_by_id(sqlite3* db, int64_t id, CrawlRecord* out, bool* found, std::string* why) {
    Statement s;
    const std::string sql = std::string(CRAWL_COLUMNS) + "WHERE id = ?";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) return failed(db, why);
    sqlite3_bind_int64(s.st, 1, id);
    const int rc = sqlite3_step(s.st);
    *found = rc == SQLITE_ROW;
    if (*found) read_crawl(s.st, out);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? true : failed(db, why);
}

struct TempDirectory {
    std::string path;
    std::vector<std::string> files;
    ~TempDirectory() {
        for (const std::string& f : files) unlink(f.c_str());
        if (!path.empty()) rmdir(path.c_str());
    }
    std::string file(const char* name) {
        files.push_back(path + "/" + name);
        return files.back();
    }
};

}  // namespace

bool index_crawl_completed(const CrawlRecord& crawl) {
    return crawl.outcome == "completed" || crawl.outcome == "completed-refused";
}

bool index_crawls_of(sqlite3* db, const std::string& host, int64_t port, std::vector<CrawlRecord>* out,
                     std::string* why) {
    out->clear();
    Statement s;
    const std::string sql =
        std::string(CRAWL_COLUMNS) + "WHERE host = ?1 COLLATE NOCASE AND (?2 = 0 OR port = ?2) ORDER BY started, id";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) return failed(db, why);
    sqlite3_bind_text(s.st, 1, host.data(), static_cast<int>(host.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s.st, 2, port);
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) read_crawl(s.st, &out->emplace_back());
    return rc == SQLITE_DONE ? true : failed(db, why);
}

PickOutcome index_changes_pick(sqlite3* db, const std::string& host, int64_t port, int64_t first_id, int64_t second_id,
                        CrawlRecord* older, CrawlRecord* newer, std::string* why) {
    if (first_id != 0) {
        CrawlRecord* picked[2] = {older, newer};
        const int64_t ids[2] = {first_id, second_id};
        for (int i = 0; i < 2; ++i) {
            bool found = false;
            if (!crawl_by_id(db, ids[i], picked[i], &found, why)) return PickOutcome::FAILED;
            if (!found || strcasecmp(picked[i]->host.c_str(), host.c_str()) != 0 ||
                (port != 0 && picked[i]->port != port)) {
                if (why) *why = "no crawl " + std::to_string(ids[i]) + " of " + server_name(host, port) + " in the index";
                return PickOutcome::NONE;
            }
            if (!index_crawl_completed(*picked[i])) {
                if (why) *why = "crawl " + std::to_string(ids[i]) + " did not complete: its tree is not whole";
                return PickOutcome::NONE;
            }
        }
        return PickOutcome::PICKED;
    }
    std::vector<CrawlRecord> crawls;
    if (!index_crawls_of(db, host, port, &crawls, why)) return PickOutcome::FAILED;
    std::vector<const CrawlRecord*> completed;
    for (const CrawlRecord& c : crawls) {
        if (!index_crawl_completed(c)) continue;
        // Two servers on one host are two trees: the port must say which.
        if (!completed.empty() && completed.front()->port != c.port) {
            if (why) *why = "crawls of " + host + " on more than one port: name one as HOST:PORT";
            return PickOutcome::NONE;
        }
        completed.push_back(&c);
    }
    // A crawl of another start directory is another tree: the one before
    // the latest is the latest of the same root.
    if (!completed.empty()) {
        const std::string root = completed.back()->root;
        std::erase_if(completed, [&](const CrawlRecord* c) { return c->root != root; });
    }
    if (completed.size() < 2) {
        if (why)
            *why = server_name(host, port) + " has " + std::to_string(completed.size()) +
                   " completed crawl" + (completed.size() == 1 ? "" : "s") + " of its latest root in the index: two are needed";
        return PickOutcome::NONE;
    }
    *older = *completed[completed.size() - 2];
    *newer = *completed.back();
    return PickOutcome::PICKED;
}

bool index_export_jsonl(sqlite3* db, const CrawlRecord& crawl, const std::string& out, std::string* why) {
    Statement s;
    if (sqlite3_prepare_v2(db,
                           "SELECT path, type, size, modified, precision, target, perm FROM entries"
                           " WHERE crawl = ? ORDER BY seq",
                           -1, &s.st, nullptr) != SQLITE_OK)
        return failed(db, why);
    sqlite3_bind_int64(s.st, 1, crawl.id);
    FILE* file = fopen(out.c_str(), "we");
    if (file == nullptr) {
        if (why) *why = out + ": " + strerror(errno);
        return false;
    }
    std::string line;
    JsonlRun run;
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        line.assign("{\"path\":");
        json_append_string(line, index_column_text(s.st, 0));
        const std::string_view type = index_column_text(s.st, 1);
        line.append(",\"type\":\"").append(type).append("\"");
        if (sqlite3_column_type(s.st, 2) != SQLITE_NULL) {
            line.append(",\"size\":").append(std::to_string(sqlite3_column_int64(s.st, 2)));
        }
        if (sqlite3_column_type(s.st, 3) != SQLITE_NULL) {
            line.append(",\"modified\":\"").append(index_column_text(s.st, 3));
            line.append("\",\"precision\":\"").append(index_column_text(s.st, 4)).append("\"");
        }
        if (sqlite3_column_type(s.st, 5) != SQLITE_NULL) {
            line.append(",\"target\":");
            json_append_string(line, index_column_text(s.st, 5));
        }
        if (sqlite3_column_type(s.st, 6) != SQLITE_NULL) {
            line.append(",\"perm\":");
            json_append_string(line, index_column_text(s.st, 6));
        }
        line.append("}\n");
        fwrite(line.data(), 1, line.size(), file);
        JsonlCounts& counts = run.counts;
        if (type == "dir") ++counts.dirs;
        else if (type == "link") ++counts.links;
        else if (type == "file") ++counts.files;
        else ++counts.others;
        if (type == "file") counts.bytes += static_cast<uint64_t>(sqlite3_column_int64(s.st, 2));
    }
    run.host = crawl.host;
    run.address = crawl.host;
    run.port = static_cast<uint16_t>(crawl.port);
    run.root = crawl.root;
    run.start = static_cast<time_t>(crawl.started);
    run.end = static_cast<time_t>(crawl.ended);
    run.completed = index_crawl_completed(crawl);
    line.clear();
    jsonl_append_run(line, run);
    fwrite(line.data(), 1, line.size(), file);
    const bool written = ferror(file) == 0;
    const int error = errno;
    if (fclose(file) != 0 || !written) {
        if (why) *why = out + ": " + strerror(error);
        return false;
    }
    return rc == SQLITE_DONE ? true : failed(db, why);
}

ChangeCounts index_changes_write(sqlite3* db, const CrawlRecord& older, const CrawlRecord& newer,
                                 const std::string& out, std::string* why) {
    ChangeCounts counts;
    counts.outcome = ChangesOutcome::FAILED;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantrel-changes-XXXXXX";
    TempDirectory dir;
    if (mkdtemp(pattern.data()) == nullptr) {
        if (why) *why = pattern + ": " + strerror(errno);
        return counts;
    }
    dir.path = pattern;
    const std::string previous = dir.file("previous.jsonl"), current = dir.file("current.jsonl");
    if (!index_export_jsonl(db, older, previous, why) || !index_export_jsonl(db, newer, current, why)) return counts;
    return changes_write(previous, current, out, why);
}
