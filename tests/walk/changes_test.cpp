// The change report: two crawls of a small tree compared give exactly the
// entries added, removed and changed, whatever order each server listed a
// directory in; directories not listed whole give no false removals; and
// only a completed crawl of the same server and root is compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_util.h"
#include "walk/changes.h"
#include "walk/jsonl_report.h"

namespace {

struct E {
    const char* path;
    const char* type;  // "file", "dir", "link"
    long long size;    // -1: none (a directory)
    const char* modified;
};

std::string entry(const E& e) {
    std::string line = "{\"path\":";
    json_append_string(line, e.path);
    line.append(",\"type\":\"").append(e.type).append("\"");
    if (e.size >= 0) line.append(",\"size\":").append(std::to_string(e.size));
    line.append(",\"modified\":\"").append(e.modified).append("\",\"precision\":\"minute\"}\n");
    return line;
}

std::string crawl(const std::vector<E>& entries, bool completed = true, std::vector<std::string> refused = {},
                  const char* root = "/") {
    std::string text;
    for (const E& e : entries) text += entry(e);
    JsonlRun run;
    run.host = "archive";
    run.root = root;
    run.port = 2121;
    run.start = 1000;
    run.end = 2000;
    run.refused = std::move(refused);
    run.completed = completed;
    jsonl_append_run(text, run);
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

struct ChangesTest : ::testing::Test {
    vtest::TempDir dir;
    std::string previous = dir.file("old.jsonl"), current = dir.file("new.jsonl"), out = dir.file("changes.jsonl");

    ChangeCounts compare(const std::string& old_text, const std::string& new_text) {
        EXPECT_TRUE(vtest::write_file(previous, old_text));
        EXPECT_TRUE(vtest::write_file(current, new_text));
        std::string why;
        ChangeCounts counts = changes_write(previous, current, out, &why);
        EXPECT_NE(counts.outcome, ChangesOutcome::FAILED) << why;
        return counts;
    }
    // The change lines, without the closing summary.
    std::vector<std::string> changes() const {
        std::vector<std::string> lines = lines_of(vtest::read_file(out));
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) {
            EXPECT_EQ(lines.back().rfind("{\"changes\":", 0), 0u) << lines.back();
            lines.pop_back();
        }
        return lines;
    }
};

// A tree of two levels, listed breadth first.
const std::vector<E> BEFORE = {
    {"/a.txt", "file", 10, "2023-04-05T06:15"},
    {"/docs", "dir", -1, "2023-01-01T00:00"},
    {"/gone", "dir", -1, "2023-01-01T00:00"},
    {"/old.txt", "file", 5, "2023-01-22T08:15"},
    {"/docs/read.me", "file", 100, "2023-04-05T06:15"},
    {"/docs/keep", "file", 1, "2023-04-05T06:15"},
    {"/gone/x", "file", 1, "2023-04-05T06:15"},
    {"/gone/sub", "dir", -1, "2023-04-05T06:15"},
    {"/gone/sub/y", "file", 2, "2023-04-05T06:15"},
};

TEST_F(ChangesTest, ExactlyTheEntriesAddedRemovedAndChanged) {
    // Each directory listed in another order; read.me resized, a.txt
    // touched, old.txt aged from a time of day to its year only (no change),
    // gone replaced by a file, a new directory with a file in it.
    const std::vector<E> after = {
        {"/new", "dir", -1, "2023-05-01T00:00"},
        {"/old.txt", "file", 5, "2023-01-22"},
        {"/gone", "file", 3, "2023-05-01T00:00"},
        {"/docs", "dir", -1, "2023-01-01T00:00"},
        {"/a.txt", "file", 10, "2023-05-05T06:15"},
        {"/new/n1", "file", 7, "2023-05-01T00:00"},
        {"/docs/keep", "file", 1, "2023-04-05T06:15"},
        {"/docs/read.me", "file", 200, "2023-04-05T06:15"},
    };
    const ChangeCounts counts = compare(crawl(BEFORE), crawl(after));
    EXPECT_EQ(counts.outcome, ChangesOutcome::COMPARED);
    EXPECT_EQ(changes(), (std::vector<std::string>{
        R"({"change":"added","path":"/new","type":"dir","modified":"2023-05-01T00:00","precision":"minute"})",
        R"({"change":"changed","path":"/gone","fields":["type","modified"],"old":{"path":"/gone","type":"dir","modified":"2023-01-01T00:00","precision":"minute"},"new":{"path":"/gone","type":"file","size":3,"modified":"2023-05-01T00:00","precision":"minute"}})",
        R"({"change":"changed","path":"/a.txt","fields":["modified"],"old":{"path":"/a.txt","type":"file","size":10,"modified":"2023-04-05T06:15","precision":"minute"},"new":{"path":"/a.txt","type":"file","size":10,"modified":"2023-05-05T06:15","precision":"minute"}})",
        R"({"change":"added","path":"/new/n1","type":"file","size":7,"modified":"2023-05-01T00:00","precision":"minute"})",
        R"({"change":"removed","path":"/gone/x","type":"file","size":1,"modified":"2023-04-05T06:15","precision":"minute"})",
        R"({"change":"removed","path":"/gone/sub","type":"dir","modified":"2023-04-05T06:15","precision":"minute"})",
        R"({"change":"changed","path":"/docs/read.me","fields":["size"],"old":{"path":"/docs/read.me","type":"file","size":100,"modified":"2023-04-05T06:15","precision":"minute"},"new":{"path":"/docs/read.me","type":"file","size":200,"modified":"2023-04-05T06:15","precision":"minute"}})",
        R"({"change":"removed","path":"/gone/sub/y","type":"file","size":2,"modified":"2023-04-05T06:15","precision":"minute"})",
    }));
    EXPECT_EQ(counts.added, 2u);
    EXPECT_EQ(counts.removed, 3u);
    EXPECT_EQ(counts.changed, 3u);
    EXPECT_EQ(lines_of(vtest::read_file(out)).back(),
              R"({"changes":{"added":2,"removed":3,"changed":3,"previous_start":"1970-01-01T00:16:40Z","previous_end":"1970-01-01T00:33:20Z"}})");
    EXPECT_EQ(changes_summary(counts), "2 added, 3 removed, 3 changed since the last crawl");

    // The same crawl again: nothing.
    const ChangeCounts again = compare(crawl(after), crawl(after));
    EXPECT_EQ(again.added + again.removed + again.changed, 0u);
    EXPECT_TRUE(changes().empty());
}

TEST_F(ChangesTest, DirectoriesNotListedWholeGiveNoFalseRemovals) {
    // /gone refused now: what it and its subdirectory held is unknown, not
    // removed. /docs refused before: its entries now are not "added".
    std::vector<E> after(BEFORE.begin(), BEFORE.begin() + 6);
    std::vector<E> before = BEFORE;
    before.erase(before.begin() + 4, before.begin() + 6);
    const ChangeCounts counts = compare(crawl(before, true, {"/docs"}), crawl(after, true, {"/gone"}));
    EXPECT_EQ(counts.outcome, ChangesOutcome::COMPARED);
    EXPECT_TRUE(changes().empty()) << vtest::read_file(out);

    // An empty directory lists nothing at all: its old entries are removed.
    std::vector<E> emptied(BEFORE.begin(), BEFORE.begin() + 4);
    emptied.insert(emptied.end(), BEFORE.begin() + 6, BEFORE.end());
    const ChangeCounts removed = compare(crawl(BEFORE), crawl(emptied));
    EXPECT_EQ(removed.removed, 2u);
    EXPECT_EQ(removed.added + removed.changed, 0u);
}

TEST_F(ChangesTest, NamesOfAnyBytesAndARootGivenWithASlash) {
    const std::vector<E> before = {{"/pub/caf\xe9", "dir", -1, "2023-01-01T00:00"},
                                   {"/pub/caf\xe9/\xc3\xa9t\xc3\xa9", "file", 1, "2023-01-01T00:00"}};
    const std::vector<E> after = {{"/pub/caf\xe9", "dir", -1, "2023-01-01T00:00"},
                                  {"/pub/caf\xc3\xa9", "file", 1, "2023-01-01T00:00"},
                                  {"/pub/caf\xe9/\xc3\xa9t\xc3\xa9", "file", 2, "2023-01-01T00:00"}};
    const ChangeCounts counts = compare(crawl(before, true, {}, "/pub/"), crawl(after, true, {}, "/pub/"));
    EXPECT_EQ(counts.changed, 1u);
    EXPECT_EQ(counts.added, 1u) << "the byte E9 and the letter U+00E9 are two names";
    EXPECT_EQ(counts.removed, 0u);
}

TEST_F(ChangesTest, OnlyACompletedCrawlOfTheSameServerAndRootIsCompared) {
    const struct {
        const char* what;
        std::string old_text;
        ChangesOutcome outcome;
    } cases[] = {
        {"ended early", crawl(BEFORE, false), ChangesOutcome::PREVIOUS_ENDED},
        {"cut before its closing object", entry(BEFORE[0]), ChangesOutcome::PREVIOUS_ENDED},
        {"another root", crawl(BEFORE, true, {}, "/pub"), ChangesOutcome::PREVIOUS_OTHER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vtest::write_file(out, "stale");
        EXPECT_EQ(compare(c.old_text, crawl(BEFORE)).outcome, c.outcome);
        EXPECT_FALSE(vtest::file_exists(out)) << "no change report speaks for this run";
    }
    std::string why;
    EXPECT_EQ(changes_write(dir.file("none.jsonl"), current, out, &why).outcome, ChangesOutcome::NO_PREVIOUS);
    EXPECT_EQ(changes_summary(ChangeCounts{}), "");
}

}  // namespace
