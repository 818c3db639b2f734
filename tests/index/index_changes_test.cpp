// Changes between two crawls in the index: which two are compared (the last
// two completed ones, or two named), why none are, and the records, which
// are those of the change report, paths of any byte included.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "index/index_changes.h"
#include "index/index_rows.h"
#include "support/test_util.h"
#include "walk/jsonl_report.h"

namespace {

using vtest::RowEntry;

// In the walk's order: a directory's entries together, breadth first.
std::vector<RowEntry> tree(int64_t size_of_a, const char* extra) {
    // Only /a's size and the extra path differ from one tree to another, so comparing two of them
    // can give at most three records. An entry with just a path becomes a file of size 0, and
    // nullopt leaves the directory without a size. The bytes e9 and 01 make a name that is not
    // valid UTF-8 and holds a control character.
    return {{"/a", "file", size_of_a, "2024-01-01T00:00:00Z", "second"},
            {"/d", "dir", std::nullopt},
            {extra},
            {"/d/x\xe9\x01", "file", 1},
            {"/d/l", "link", 2, "", "", std::string("../a")}};
}

// Each test gets its own index in a temporary directory, fills it with made-up crawls and then
// asks for a pick, a comparison or an export.
class IndexChanges : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        db = index_open(dir.file("i.sqlite"), true, &why);
        ASSERT_NE(db, nullptr) << why;
    }
    void TearDown() override { index_close(db); }

    // (change, path) of each record, the closing counts left out.
    std::set<std::pair<std::string, std::string>> compare(const CrawlRecord& older, const CrawlRecord& newer) {
        std::string why;
        const ChangeCounts counts = index_changes_write(db, older, newer, dir.file("out.jsonl"), &why);
        // EXPECT rather than ASSERT: gtest's fatal checks return without a value, which a function
        // returning a set cannot do.
        EXPECT_EQ(counts.outcome, ChangesOutcome::COMPARED) << why;
        // A set drops the order and any repeats, so the tests built on it check which records are
        // written, not their sequence.
        std::set<std::pair<std::string, std::string>> out;
        const std::string text = vtest::read_file(dir.file("out.jsonl"));
        // Cuts the file into lines; each record, the last included, has to end in a newline, as
        // the next one starts at end + 1.
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line.rfind("{\"changes\":", 0) == 0) continue;
            std::string change, path;
            size_t p = 0;
            EXPECT_TRUE(json_read_string(json_field(line, "change"), &p, &change)) << line;
            // The read position goes back to 0 because json_read_string moves it, and the path is
            // read from its own field's text.
            p = 0;
            EXPECT_TRUE(json_read_string(json_field(line, "path"), &p, &path)) << line;
            out.insert({change, path});
        }
        return out;
    }

    vtest::TempDir dir;
    sqlite3* db = nullptr;
};

TEST_F(IndexChanges, TheLastTwoCompletedCrawlsOrTwoNamed) {
    const int64_t first = vtest::add_crawl(db, "h.example", 21, 100, "completed", tree(10, "/first"));
    const int64_t second = vtest::add_crawl(db, "h.example", 21, 200, "completed-refused", tree(10, "/gone"));
    const int64_t third = vtest::add_crawl(db, "h.example", 21, 300, "completed", tree(20, "/new"));
    // The two later crawls of this host, one ended and one still running, are newer than the third
    // but must not be picked; completed-refused does count as completed.
    const int64_t ended = vtest::add_crawl(db, "h.example", 21, 400, "ended", {{"/a"}});
    vtest::add_crawl(db, "h.example", 21, 500, "running", {{"/a"}});
    vtest::add_crawl(db, "other.example", 21, 600, "completed", {{"/a"}});

    CrawlRecord older, newer;
    std::string why;
    // The host matches whatever its case. Port 0 and ids 0 name nothing, which leaves the choice
    // to the index.
    ASSERT_EQ(index_changes_pick(db, "H.EXAMPLE", 0, 0, 0, &older, &newer, &why), PickOutcome::PICKED) << why;
    EXPECT_EQ(older.id, second);
    EXPECT_EQ(newer.id, third);
    // /a went from size 10 to 20 and the extra path from /gone to /new; the entries under /d are
    // equal and give no record.
    const std::set<std::pair<std::string, std::string>> want = {
        {"changed", "/a"}, {"removed", "/gone"}, {"added", "/new"}};
    EXPECT_EQ(compare(older, newer), want);

    // Naming the ids reaches past the second crawl, so /first is what was removed and /gone never
    // shows up.
    ASSERT_EQ(index_changes_pick(db, "h.example", 21, first, third, &older, &newer, &why), PickOutcome::PICKED) << why;
    EXPECT_EQ(older.id, first);
    const std::set<std::pair<std::string, std::string>> named = {
        {"changed", "/a"}, {"removed", "/first"}, {"added", "/new"}};
    EXPECT_EQ(compare(older, newer), named);
    // Nothing changed between a crawl and itself.
    EXPECT_TRUE(compare(newer, newer).empty());

    struct Refused {
        const char* host;
        int64_t a, b;
        const char* says;
    };
    // In turn: a named crawl that ended early, an id that does not exist, a host with a single
    // completed crawl, and a host the index has never seen.
    for (const Refused& r : {Refused{"h.example", first, ended, "did not complete"},
                             Refused{"h.example", first, 999, "no crawl 999 of h.example"},
                             Refused{"other.example", 0, 0, "has 1 completed crawl"},
                             Refused{"none.example", 0, 0, "has 0 completed crawls"}}) {
        SCOPED_TRACE(r.says);
        // Emptied so that the message of the case before cannot satisfy the search below.
        why.clear();
        EXPECT_EQ(index_changes_pick(db, r.host, 0, r.a, r.b, &older, &newer, &why), PickOutcome::NONE);
        EXPECT_NE(why.find(r.says), std::string::npos) << why;
    }
}

TEST_F(IndexChanges, TheCrawlBeforeIsOfTheSameRoot) {
    const int64_t first = vtest::add_crawl(db, "h.example", 21, 100, "completed", {{"/pub/a"}}, "/pub");
    // This crawl lies between the two but has another root. Were it taken as the older one, /a
    // would be reported as removed instead of /pub/a.
    vtest::add_crawl(db, "h.example", 21, 200, "completed", {{"/a"}});
    const int64_t third = vtest::add_crawl(db, "h.example", 21, 300, "completed", {{"/pub/b"}}, "/pub");
    CrawlRecord older, newer;
    std::string why;
    ASSERT_EQ(index_changes_pick(db, "h.example", 0, 0, 0, &older, &newer, &why), PickOutcome::PICKED) << why;
    EXPECT_EQ(older.id, first);
    EXPECT_EQ(newer.id, third);
    const std::set<std::pair<std::string, std::string>> want = {{"removed", "/pub/a"}, {"added", "/pub/b"}};
    EXPECT_EQ(compare(older, newer), want);
}

TEST_F(IndexChanges, TwoPortsOfOneHostMustBeTold) {
    vtest::add_crawl(db, "h.example", 21, 100, "completed", {{"/a"}});
    vtest::add_crawl(db, "h.example", 2121, 200, "completed", {{"/a"}});
    vtest::add_crawl(db, "h.example", 2121, 300, "completed", {{"/b"}});
    CrawlRecord older, newer;
    std::string why;
    // Port 2121 has two completed crawls of its own, yet without a port the pick refuses rather
    // than choose between the two servers.
    EXPECT_EQ(index_changes_pick(db, "h.example", 0, 0, 0, &older, &newer, &why), PickOutcome::NONE);
    EXPECT_NE(why.find("HOST:PORT"), std::string::npos) << why;
    ASSERT_EQ(index_changes_pick(db, "h.example", 2121, 0, 0, &older, &newer, &why), PickOutcome::PICKED) << why;
    const std::set<std::pair<std::string, std::string>> want = {{"removed", "/a"}, {"added", "/b"}};
    EXPECT_EQ(compare(older, newer), want);
}

TEST_F(IndexChanges, ExportIsTheJsonLinesReportsEntryForm) {
    const int64_t id = vtest::add_crawl(db, "h.example", 2121, 100, "completed", tree(10, "/z"));
    CrawlRecord older, newer;
    std::string why;
    // An empty second crawl is there only because a pick needs two; the pick then hands back the
    // first one's record for the export.
    vtest::add_crawl(db, "h.example", 2121, 200, "completed", {});
    ASSERT_EQ(index_changes_pick(db, "h.example", 2121, 0, 0, &older, &newer, &why), PickOutcome::PICKED);
    ASSERT_EQ(older.id, id);
    ASSERT_TRUE(index_export_jsonl(db, older, dir.file("x.jsonl"), &why)) << why;
    const std::string text = vtest::read_file(dir.file("x.jsonl"));
    EXPECT_EQ(text.substr(0, text.find("{\"run\":")),
              "{\"path\":\"/a\",\"type\":\"file\",\"size\":10,\"modified\":\"2024-01-01T00:00:00Z\","
              "\"precision\":\"second\"}\n"
              "{\"path\":\"/d\",\"type\":\"dir\"}\n"
              "{\"path\":\"/z\",\"type\":\"file\",\"size\":0}\n"
              "{\"path\":\"/d/x\\udce9\\u0001\",\"type\":\"file\",\"size\":1}\n"
              "{\"path\":\"/d/l\",\"type\":\"link\",\"size\":2,\"target\":\"../a\"}\n");
    JsonlRunSeen run;
    const std::string last = text.substr(text.find("{\"run\":"));
    // The last character is the newline, which is not part of the JSON object.
    ASSERT_TRUE(jsonl_read_run(std::string_view(last).substr(0, last.size() - 1), &run)) << last;
    EXPECT_EQ(run.host, "h.example");
    EXPECT_EQ(run.port, 2121u);
    EXPECT_TRUE(run.completed);
    // /a, /z and the oddly named file make 3; the directory and the link are not counted as files.
    EXPECT_EQ(std::string(json_field(json_field(last, "run"), "files")), "3");
}

}  // namespace
