// Searching the index: name and path, substring and glob, case folded beyond
// ASCII whichever way a pattern is served (full-text rows or a scan), each
// filter, and which crawls count: the latest completed one of each server,
// never one that ended early or is still marked running.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "index/index_search.h"
#include "index/index_rows.h"
#include "support/test_util.h"

namespace {

using vtest::RowEntry;

// Two servers, each with a crawl that is newer than its latest completed one: a.example has an
// ended crawl at 200 after 100, b.example a running one at 300 after 150. A search that simply
// took the newest start would pick the wrong crawl on both.
class IndexSearch : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        db = index_open(dir.file("i.sqlite"), true, &why);
        ASSERT_NE(db, nullptr) << why;
        // Completed but older than the crawl at 100, so its entry may turn up only when all crawls
        // are asked for.
        older_a = vtest::add_crawl(db, "a.example", 21, 50, "completed", {{"/pub/old-report"}});
        // The outcome "completed-refused" has to count as completed. The entries are picked for
        // the filters: a directory without size, times of day, minute and second precision, a link
        // without time, a size beyond 32 bits and a name that is no valid UTF-8.
        latest_a = vtest::add_crawl(
            db, "a.example", 21, 100, "completed-refused",
            {{"/pub", "dir", std::nullopt, "2022-05-05T00:00:00Z", "second"},
             {"/pub/Report-2024.PDF", "file", 5000000, "2024-03-01T10:00:00Z", "second"},
             {"/pub/caf\xc3\xa9 \xc3\x9cn\xc3\xaf" "code.txt", "file", 10, "2023-01-01", "day"},
             {"/pub/x", "file", 1, "2023-06-01T12:30", "minute"},
             {"/pub/link", "link", 7, "", "", std::string("Report-2024.PDF")},
             {"/pub/big.iso", "file", 5368709120, "2024-06-01T00:00:00Z", "second"},
             {"/pub/lat\xe9n", "file", 3}});
        ended_a = vtest::add_crawl(db, "a.example", 21, 200, "ended",
                                   {{"/pub/Report-2024.PDF"}, {"/pub/only-ended"}});
        latest_b = vtest::add_crawl(db, "b.example", 2121, 150, "completed",
                                    {{"/docs", "dir", std::nullopt}, {"/docs/report.txt", "file", 2},
                                     {"/docs/\xce\x91\xce\x92\xce\x93.md", "file", 4}});
        // add_crawl gives a running crawl no name rows, so a search over all crawls can't find
        // this entry through the full-text table.
        running_b = vtest::add_crawl(db, "b.example", 2121, 300, "running", {{"/docs/report.txt"}});
    }
    // Runs before the members are destroyed, so the database is closed by the time dir goes away.
    void TearDown() override { index_close(db); }

    // "crawl path" of each match, in the order given.
    std::vector<std::string> search(const std::function<void(SearchQuery&)>& set) {
        // Each search starts from a default query and set changes just the fields it is about, so
        // nothing carries over from one case to the next.
        SearchQuery q;
        set(q);
        std::vector<std::string> out;
        std::string why;
        const int64_t n = index_search(db, q, [&](const SearchHit& h) {
            out.push_back(std::to_string(h.crawl) + " " + h.path);
            return true;
        }, &why);
        // The number returned must equal the number of calls to the callback. A failed search
        // would show here with its reason.
        EXPECT_EQ(n, static_cast<int64_t>(out.size())) << why;
        return out;
    }
    // Builds an expected match in the same form that search gives, crawl id first, so the same
    // path in two crawls can be told apart.
    std::string in(int64_t crawl, const std::string& path) { return std::to_string(crawl) + " " + path; }

    vtest::TempDir dir;
    sqlite3* db = nullptr;
    int64_t older_a = 0, latest_a = 0, ended_a = 0, latest_b = 0, running_b = 0;
};

TEST_F(IndexSearch, NamesByFullTextRowsAndByScanAgreeOnCaseBeyondAscii) {
    // The literal is split before "code" because a hex escape takes in every hex digit that
    // follows, and the c would become part of it.
    const std::string cafe = "/pub/caf\xc3\xa9 \xc3\x9cn\xc3\xaf" "code.txt";
    struct Case {
        std::string pattern;
        bool glob;
        std::vector<std::string> want;
    };
    // Within one crawl the matches come in walk order. The pattern "x" is a substring search, so
    // it finds the names ending in ".txt" as well as "/pub/x"; the glob "[lx]*" asks for the first
    // letter and so finds "x", "link" and the "lat" name.
    const std::vector<Case> cases = {
        // Newest crawl first: b's latest (150) before a's (100); the older,
        // the ended and the running crawls are left out.
        {"report", false, {in(latest_b, "/docs/report.txt"), in(latest_a, "/pub/Report-2024.PDF")}},
        {"REPORT-", false, {in(latest_a, "/pub/Report-2024.PDF")}},
        {"CAF\xc3\x89", false, {in(latest_a, cafe)}},     // "CAFÉ": full-text rows
        {"\xc3\x9cN", false, {in(latest_a, cafe)}},       // "ÜN": too short for them, a scan
        {"\xc3\xbcn\xc3\x8f", false, {in(latest_a, cafe)}},  // "ünÏ"
        {"\xce\xb1\xce\xb2", false, {in(latest_b, "/docs/\xce\x91\xce\x92\xce\x93.md")}},  // "αβ" finds "ΑΒΓ"
        {"x", false, {in(latest_b, "/docs/report.txt"), in(latest_a, cafe), in(latest_a, "/pub/x")}},
        {"lat\xe9", false, {in(latest_a, "/pub/lat\xe9n")}},  // no UTF-8: bytes as they are
        {"nothing-like-it", false, {}},
        {"*.pdf", true, {in(latest_a, "/pub/Report-2024.PDF")}},
        {"R?PORT*", true, {in(latest_b, "/docs/report.txt"), in(latest_a, "/pub/Report-2024.PDF")}},
        {"*.md", true, {in(latest_b, "/docs/\xce\x91\xce\x92\xce\x93.md")}},  // no run of three: a scan
        {"[lx]*", true, {in(latest_a, "/pub/x"), in(latest_a, "/pub/link"), in(latest_a, "/pub/lat\xe9n")}},
        {"report", true, {}},  // a glob is the whole name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + (c.glob ? " (glob)" : ""));
        // The vectors are compared whole, so a wrong order fails just as a missing or an extra
        // match does.
        EXPECT_EQ(search([&](SearchQuery& q) {
                      q.pattern = c.pattern;
                      q.glob = c.glob;
                  }),
                  c.want);
    }
}

TEST_F(IndexSearch, EachFilterAndTheChoiceOfCrawls) {
    const std::string cafe = "/pub/caf\xc3\xa9 \xc3\x9cn\xc3\xaf" "code.txt";
    struct Case {
        const char* what;
        // A case that sets no pattern depends on the empty default matching every name, as the
        // size, time and type cases do.
        std::function<void(SearchQuery&)> set;
        std::vector<std::string> want;
    };
    // Both size limits include the number itself: 5000000 finds the file of just that size, and 3
    // finds the one of 3. For times, the day given belongs to newer and not to older: "/pub/x" of
    // 2023-06-01T12:30 is not older than 2023-06-01. Entries without a size or time fail such a
    // filter. The host is matched without regard to case, and a.example with port 2121 finds
    // nothing, though the host and the port each occur.
    const std::vector<Case> cases = {
        {"path substring", [](SearchQuery& q) { q.pattern = "PUB/CAF"; q.path = true; }, {in(latest_a, cafe)}},
        {"path glob", [](SearchQuery& q) { q.pattern = "/docs/*"; q.path = true; q.glob = true; },
         {in(latest_b, "/docs/report.txt"), in(latest_b, "/docs/\xce\x91\xce\x92\xce\x93.md")}},
        {"host", [](SearchQuery& q) { q.pattern = "report"; q.host = "B.Example"; },
         {in(latest_b, "/docs/report.txt")}},
        {"host and port", [](SearchQuery& q) { q.pattern = "report"; q.host = "a.example"; q.port = 2121; }, {}},
        {"min size", [](SearchQuery& q) { q.has_min_size = true; q.min_size = 5000000; },
         {in(latest_a, "/pub/Report-2024.PDF"), in(latest_a, "/pub/big.iso")}},
        {"max size: no directory", [](SearchQuery& q) { q.has_max_size = true; q.max_size = 3; },
         {in(latest_b, "/docs/report.txt"), in(latest_a, "/pub/x"), in(latest_a, "/pub/lat\xe9n")}},
        {"newer: the day itself", [](SearchQuery& q) { q.newer = "2024-03-01"; },
         {in(latest_a, "/pub/Report-2024.PDF"), in(latest_a, "/pub/big.iso")}},
        {"older: before the day", [](SearchQuery& q) { q.older = "2023-06-01"; },
         {in(latest_a, "/pub"), in(latest_a, cafe)}},
        {"type", [](SearchQuery& q) { q.type = "link"; }, {in(latest_a, "/pub/link")}},
        {"type dir", [](SearchQuery& q) { q.type = "dir"; q.host = "b.example"; }, {in(latest_b, "/docs")}},
        {"all crawls, newest first, running ones too",
         [](SearchQuery& q) { q.pattern = "report"; q.all_crawls = true; },
         {in(running_b, "/docs/report.txt"), in(ended_a, "/pub/Report-2024.PDF"),
          in(latest_b, "/docs/report.txt"), in(latest_a, "/pub/Report-2024.PDF"), in(older_a, "/pub/old-report")}},
        {"limit", [](SearchQuery& q) { q.pattern = "report"; q.limit = 1; }, {in(latest_b, "/docs/report.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With all crawls the starts run 300, 200, 150, 100, 50. The limit of 1 cuts after the
        // ordering, so it leaves the match of the newest crawl that counts.
        EXPECT_EQ(search(c.set), c.want);
    }
}

TEST(IndexFold, LowersLettersBeyondAsciiAndKeepsOtherBytes) {
    // The bytes e9 and ff are no valid UTF-8 and must come through as they are, and the Z after
    // them shows that folding goes on past them. The letters are Latin, Greek and Cyrillic, each
    // two bytes long before and after.
    EXPECT_EQ(index_fold("AbC \xc3\x89\xc3\x9c \xce\x91 \xd0\x96 \xe9\xff Z"), "abc \xc3\xa9\xc3\xbc \xce\xb1 \xd0\xb6 \xe9\xff z");
}

}  // namespace
