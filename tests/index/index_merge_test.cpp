// Merging indexes: the union of their crawls, each once, with entries and
// name rows; merging again adds nothing; an input of a newer schema, one
// that is no index, or the output given as an input leaves the output as it
// was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/index_merge.h"
#include "index/index_rows.h"
#include "index/index_search.h"
#include "support/test_util.h"

namespace {

// The true lets index_open create a missing file, which SetUp relies on for a and b. A failed open
// is reported with EXPECT, because the fatal ASSERT macros need a function that returns void.
sqlite3* open_index(const std::string& path) {
    std::string why;
    sqlite3* db = index_open(path, true, &why);
    EXPECT_NE(db, nullptr) << why;
    return db;
}

// Opens and closes its own connection around one query, so no handle of the test is left on the
// file when index_merge next writes to it.
int64_t count(const std::string& path, const std::string& sql) {
    sqlite3* db = open_index(path);
    const int64_t n = vtest::query_count(db, sql);
    index_close(db);
    return n;
}

std::vector<std::string> found(const std::string& path, const std::string& pattern) {
    sqlite3* db = open_index(path);
    SearchQuery q;
    q.pattern = pattern;
    // Without this the search would look at the latest completed crawl of a server, and "later",
    // which stands in an ended crawl, would not be found.
    q.all_crawls = true;
    std::vector<std::string> out;
    std::string why;
    // The return value is the number of matches, so 0 is a good answer and a negative one is a
    // failure explained by why.
    EXPECT_GE(index_search(db, q, [&](const SearchHit& h) {
        out.push_back(h.host + h.path);
        return true;
    }, &why), 0) << why;
    index_close(db);
    return out;
}

class IndexMerge : public ::testing::Test {
protected:
    void SetUp() override {
        sqlite3* db = open_index(a);
        vtest::add_crawl(db, "one.example", 21, 100, "completed", {{"/pub"}, {"/pub/shared-name"}});
        // An ended crawl belongs to the union like a completed one, so the merge must carry it and
        // its two entries over.
        vtest::add_crawl(db, "one.example", 21, 200, "ended", {{"/pub"}, {"/pub/later"}});
        index_close(db);
        db = open_index(b);
        // The same crawl as the first of a, and one of another server.
        vtest::add_crawl(db, "one.example", 21, 100, "completed", {{"/pub"}, {"/pub/shared-name"}});
        // Three entries give "/x/y" the seq 2, which the test of the walk order looks for after
        // the merge.
        vtest::add_crawl(db, "two.example", 2121, 150, "completed", {{"/x"}, {"/x/shared-name"}, {"/x/y"}});
        // Same host and start, another root: another crawl.
        vtest::add_crawl(db, "one.example", 21, 100, "completed", {{"/other"}}, "/other");
        index_close(db);
    }

    // dir must stay declared before the paths: members are initialised in the order of
    // declaration, and the paths are made by calling dir.file.
    vtest::TempDir dir;
    const std::string a = dir.file("a.sqlite"), b = dir.file("b.sqlite"), all = dir.file("all.sqlite");
};

TEST_F(IndexMerge, TheUnionOfTheCrawlsEachOnceWithTheirNames) {
    MergeCounts counts;
    std::string why;
    ASSERT_TRUE(index_merge({a, b}, all, &counts, &why)) << why;
    // The inputs hold 2 + 3 crawls. The one of one.example started at 100 with root "/" is in
    // both, so four are added and one is skipped.
    EXPECT_EQ(counts.added, 4);
    EXPECT_EQ(counts.skipped, 1);
    // Two crawls of two entries from a, then three and one from b; the entries of the skipped
    // crawl are not counted.
    EXPECT_EQ(counts.entries, 2 + 2 + 3 + 1);
    EXPECT_EQ(count(all, "SELECT count(*) FROM crawls"), 4);
    EXPECT_EQ(count(all, "SELECT count(*) FROM entries"), 8);
    EXPECT_EQ(count(all, "SELECT count(*) FROM entry_names"), 8);
    // Matches come newest crawl first: two.example started at 150, one.example at 100.
    EXPECT_EQ(found(all, "shared-name"),
              (std::vector<std::string>{"two.example/x/shared-name", "one.example/pub/shared-name"}));
    EXPECT_EQ(found(all, "later"), std::vector<std::string>{"one.example/pub/later"});
    // Entries keep their walk order under their new crawl.
    EXPECT_EQ(count(all, "SELECT count(*) FROM entries e JOIN crawls c ON c.id = e.crawl"
                         " WHERE c.host = 'two.example' AND e.seq = 2 AND e.path = '/x/y'"),
              1);

    // The inputs are swapped, so the result can't hang on their order. The 2 + 3 crawls are now in
    // the output and are skipped. The same counts object is passed again, so index_merge must set
    // its numbers afresh and not add to them.
    ASSERT_TRUE(index_merge({b, a}, all, &counts, &why)) << why;
    EXPECT_EQ(counts.added, 0);
    EXPECT_EQ(counts.skipped, 5);
    EXPECT_EQ(count(all, "SELECT count(*) FROM entries"), 8);
}

TEST_F(IndexMerge, RefusedInputsLeaveTheOutputAsItWas) {
    MergeCounts counts;
    std::string why;
    // Gives the output the two crawls of a, the state that each refused merge below must leave.
    ASSERT_TRUE(index_merge({a}, all, &counts, &why)) << why;
    const std::string newer = dir.file("newer.sqlite"), stranger = dir.file("other.sqlite");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA application_id = 1448364376; PRAGMA user_version = 2", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    ASSERT_EQ(sqlite3_open(stranger.c_str(), &raw), SQLITE_OK);
    // The table matters: an empty database would be taken for a new index and not for another
    // program's file.
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    struct Case {
        std::vector<std::string> inputs;
        const char* says;
    };
    // The good input b comes first in each case, so a merge that wrote b before looking at the
    // second input would be caught.
    for (const Case& c : {Case{{b, newer}, "an index of schema version 2; this vantrel reads version 1 and older"},
                          Case{{b, stranger}, "not a vantrel index"},
                          Case{{b, all}, "the output is one of the inputs"},
                          Case{{b, dir.file("missing.sqlite")}, "No such file"}}) {
        SCOPED_TRACE(c.says);
        why.clear();
        EXPECT_FALSE(index_merge(c.inputs, all, &counts, &why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        // Merging b would add its two.example crawl and the "/other" one, which makes 4 instead of
        // 2.
        EXPECT_EQ(count(all, "SELECT count(*) FROM crawls"), 2) << "b was not merged";
    }
}

}  // namespace
