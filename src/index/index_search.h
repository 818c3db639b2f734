// Finding entries in the index: a substring or glob on the name or the whole
// path, with filters on server, size, date and kind, over the latest completed
// crawl of every server (or every crawl), newest crawl first, each crawl in
// its walk's order.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct sqlite3;

struct SearchQuery {
    std::string pattern;  // "" matches every entry
    bool path = false;    // against the whole path (a scan) instead of the name
    bool glob = false;    // * ? [...] as the shell has them, instead of a substring
    std::string host;     // "" for every server; compared without case
    int64_t port = 0;     // 0 for any
    bool has_min_size = false;
    bool has_max_size = false;
    int64_t min_size = 0;
    int64_t max_size = 0;
    std::string newer;  // "YYYY-MM-DD": modified on that day or after
    std::string older;  // "YYYY-MM-DD": modified before that day
    std::string type;   // "" or file, dir, link, other
    bool all_crawls = false;
    int64_t limit = 0;  // 0: no limit
};

// One entry found, with the crawl it belongs to. Texts are the bytes the
// index holds (a path may be no valid UTF-8).
struct SearchHit {
    std::string host;
    int64_t port = 0;
    int64_t crawl = 0;
    int64_t started = 0;
    int64_t seq = 0;
    std::string path;
    std::string name;
    std::string type;
    bool has_size = false;
    int64_t size = 0;
    std::string modified;  // "" when unknown, as precision
    std::string precision;
    bool has_target = false;
    std::string target;
    bool has_perm = false;
    std::string perm;
};

// Calls found for each match in order until it returns false. The number of
// matches handed over, or -1 with why when the index could not be read.
int64_t index_search(sqlite3* db, const SearchQuery& query, const std::function<bool(const SearchHit&)>& found,
                     std::string* why);

// The text with every letter in its lower case (Unicode's simple mapping);
// bytes that are no valid UTF-8 stay as they are.
std::string index_fold(std::string_view text);
