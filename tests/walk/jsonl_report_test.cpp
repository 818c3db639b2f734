// The JSON Lines report: the string rule gives back every byte sequence and
// keeps valid UTF-8 readable, each kind of entry becomes its object, the
// run's closing object reads back, and the report's file follows the run:
// the previous crawl kept at the login, the closing object written at any end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/entry.h"
#include "settings/settings.h"
#include "support/test_util.h"
#include "walk/dir_tree.h"
#include "walk/jsonl_report.h"
#include "walk/reports.h"

namespace {

// Splits at each LF and drops it. Bytes after the last LF still count as a line, while a final LF
// adds no empty one: "a\nb" and "a\nb\n" both give two lines, and an empty file gives none. The
// line counts checked below depend on this.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = vtest::read_file(path);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        // With no LF left, end is npos and end - at is a huge count, which substr cuts to what
        // remains.
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The result includes the surrounding quotes, so it compares directly with a whole JSON literal.
std::string encode(std::string_view bytes) {
    std::string out;
    json_append_string(out, bytes);
    return out;
}

// Reads one quoted string and requires that it ends exactly at the end of the input, so a reader
// that stops early fails even when the bytes so far match. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::string decode(const std::string& quoted) {
    std::string out;
    size_t at = 0;
    EXPECT_TRUE(json_read_string(quoted, &at, &out)) << quoted;
    EXPECT_EQ(at, quoted.size()) << quoted;
    return out;
}

TEST(JsonString, ValidUtf8StaysReadableAndEveryOtherByteIsALoneSurrogate) {
    const struct {
        // Built from a literal, which ends at its first zero byte, so no row can hold one. The
        // random test below covers zero bytes.
        std::string bytes;
        const char* json;
    } cases[] = {
        {"plain name.txt", "\"plain name.txt\""},
        {"quote\" back\\slash", "\"quote\\\" back\\\\slash\""},
        {"tab\tline\nret\r\x01\x1f\x7f", "\"tab\\tline\\nret\\r\\u0001\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e\""},
        // Latin-1, a cut sequence, an overlong '/', an encoded surrogate and
        // a code past U+10FFFF: each byte alone.
        {"caf\xe9", "\"caf\\udce9\""},
        {"\xe2\x82", "\"\\udce2\\udc82\""},
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},
        {"\xed\xb2\x80", "\"\\udced\\udcb2\\udc80\""},
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
    };
    // Each row is checked in both directions: the exact text written, and the bytes read back from
    // it.
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.bytes), c.json);
        EXPECT_EQ(decode(c.json), c.bytes);
    }
    // A real U+00E9 and the byte E9 are told apart.
    EXPECT_EQ(decode("\"\\u00e9\""), "\xc3\xa9");
    EXPECT_EQ(decode("\"\\udce9\""), "\xe9");
    // A high and a low surrogate together are one character: 0x10000 + (0x34 << 10) + 0x11E =
    // U+1D11E, four bytes in UTF-8. Only a low surrogate standing alone means a raw byte.
    EXPECT_EQ(decode("\"\\ud834\\udd1e\""), "\xf0\x9d\x84\x9e");
    std::string out;
    size_t at = 0;
    EXPECT_FALSE(json_read_string("\"\\ud800\"", &at, &out)) << "a surrogate of no byte";
    // Back to the opening quote, wherever the refused read left the position.
    at = 0;
    EXPECT_FALSE(json_read_string("\"open", &at, &out));
}

// Writing and reading must be exact inverses for any input, valid UTF-8 or not.
TEST(JsonString, AnyBytesComeBackExactly) {
    std::string all;
    // In rising order no lead byte is followed by a continuation byte, so each byte from 80 up is
    // invalid here and takes the escaped form.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(decode(encode(all)), all);
    // The fixed seed gives the same 2000 strings on every run, so a failure can be repeated.
    // Lengths run from 0 to 11, and zero bytes can occur.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(random() % 12, '\0');
        // Biased to the bytes of multi-byte sequences, where the rule has cases.
        for (char& c : bytes) c = static_cast<char>(random() % 3 == 0 ? random() % 128 : 0x80 + random() % 128);
        const std::string json = encode(bytes);
        ASSERT_EQ(decode(json), bytes) << json;
        // The bound is the two quotes plus the growth factor for each byte. A lone byte takes six
        // characters, so C0 AF gives 2 + 2 * 6 = 14, and a factor below 6 would be too small.
        ASSERT_LE(json.size(), 2 + bytes.size() * JSON_STRING_GROWTH);
    }
}

// Starts from all zeros, so flags, facts, second and the places of texts behind the name are unset
// unless a test sets them. Dates are month/day/year, as a listing entry holds them.
DirNode node(const char* name, bool dir, uint64_t size, const char* date, const char* time) {
    DirNode n{};
    std::snprintf(n.name, sizeof n.name, "%s", name);
    std::snprintf(n.date_text, sizeof n.date_text, "%s", date);
    std::snprintf(n.time_text, sizeof n.time_text, "%s", time);
    n.is_dir = dir ? 1 : 0;
    n.size = size;
    return n;
}

// A text behind the name, as the listing reader keeps it.
void behind(DirNode* n, uint16_t DirNode::*place, const char* text) {
    // Measured anew on each call, so a second text lands behind the first instead of over it; some
    // entries below carry two.
    const size_t at = node_name_bytes(n);
    std::strcpy(n->name + at, text);
    // The place is an offset into the name array, not a pointer, so it stays right when the node
    // is copied.
    n->*place = static_cast<uint16_t>(at);
}

// Returns the line with its LF. The writer is given no buffer size, so the room computed first
// must be an upper bound for this node and path; the string is then cut to the end the writer
// returns.
std::string entry_line(const DirNode& n, const std::string& path) {
    std::string out(jsonl_entry_room(&n, path.size()), '\0');
    char* end = jsonl_put_entry(out.data(), &n, path.data(), path.size());
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

// The precision follows what the listing gave: a date alone is "day", hour and minute are
// "minute", and NODE_SECOND makes it "second". A zone is written only when the facts name one.
TEST(JsonlEntry, EachKindWithThePrecisionAndZoneItsListingGave) {
    DirNode unix_file = node("a.txt", false, 12345, "04/05/2023", "06:15");
    behind(&unix_file, &DirNode::perm_at, "-rw-r--r--");
    // A time of blanks around the colon means that the listing gave none, so the date stands
    // alone.
    DirNode old_file = node("old", false, 0, "03/03/1996", "  :  ");
    // The blank before the 8 must become a zero: " 8:05" is written T08:05. A directory gets no
    // size field.
    DirNode dir = node("pub", true, 0, "12/31/2020", " 8:05");
    // This text stands before the permissions and is not in the expected line, so the writer must
    // find each text by its own place.
    behind(&dir, &DirNode::unique_at, "802U1A");
    behind(&dir, &DirNode::perm_at, "drwxr-xr-x");
    DirNode link = node("latest", false, 7, "01/02/2024", "23:59");
    link.flags = NODE_LINK;
    behind(&link, &DirNode::target_at, "rel \"1\"");
    DirNode mlsd = node("m", false, 1, "02/29/2024", "23:59");
    // A leap second is kept as 60, not rolled over into the next day.
    mlsd.second = 60;
    mlsd.facts = NODE_SECOND | NODE_ZONE_UTC;
    behind(&mlsd, &DirNode::perm_at, "adfrw");
    DirNode offset = node("o", false, 2, "04/05/2023", "06:15");
    offset.second = 9;
    offset.facts = NODE_SECOND | NODE_ZONE_OFFSET;
    // -330 minutes is -(5 * 60 + 30), written -05:30. The clock time stays as listed and is not
    // shifted to UTC.
    offset.zone_minutes = -330;
    DirNode device = node("tty0", false, 0, "04/05/2023", "06:15");
    device.facts = NODE_OTHER;
    // Without a date both "modified" and "precision" are left out, rather than written empty.
    DirNode undated = node("u", false, 3, "", "");

    const struct {
        const DirNode* n;
        const char* path;
        const char* json;
    } cases[] = {
        {&unix_file, "/pub/a.txt",
         R"({"path":"/pub/a.txt","type":"file","size":12345,"modified":"2023-04-05T06:15","precision":"minute","perm":"-rw-r--r--"})"},
        {&old_file, "/old", R"({"path":"/old","type":"file","size":0,"modified":"1996-03-03","precision":"day"})"},
        {&dir, "/pub",
         R"({"path":"/pub","type":"dir","modified":"2020-12-31T08:05","precision":"minute","perm":"drwxr-xr-x"})"},
        {&link, "/latest",
         R"({"path":"/latest","type":"link","size":7,"modified":"2024-01-02T23:59","precision":"minute","target":"rel \"1\""})"},
        {&mlsd, "/m", R"({"path":"/m","type":"file","size":1,"modified":"2024-02-29T23:59:60Z","precision":"second","perm":"adfrw"})"},
        {&offset, "/o", R"({"path":"/o","type":"file","size":2,"modified":"2023-04-05T06:15:09-05:30","precision":"second"})"},
        {&device, "/dev/tty0", R"({"path":"/dev/tty0","type":"other","size":0,"modified":"2023-04-05T06:15","precision":"minute"})"},
        {&undated, "/u", R"({"path":"/u","type":"file","size":3})"},
    };
    for (const auto& c : cases) EXPECT_EQ(entry_line(*c.n, c.path), std::string(c.json) + "\n");
}

TEST(JsonlRunObject, ReadsBackWhatItSays) {
    JsonlRun run;
    run.host = "archive";
    run.address = "::1";
    run.port = 2121;
    run.root = "/pub/\xe9";
    run.start = 1703548800;
    run.end = 1703548861;
    // Files, directories, links, others, then bytes. The object's "entries" is the sum of the
    // first four: 5 + 2 + 1 + 1 = 9.
    run.counts = JsonlCounts{5, 2, 1, 1, 4096};
    run.refused = {"/pub/secret", "/pub/a\"b"};
    run.completed = true;
    std::string line;
    jsonl_append_run(line, run);
    EXPECT_EQ(line,
              R"({"run":{"host":"archive","address":"::1","port":2121,"root":"/pub/\udce9","start":"2023-12-26T00:00:00Z",)"
              R"("end":"2023-12-26T00:01:01Z","entries":9,"files":5,"dirs":2,"links":1,"others":1,"bytes":4096,)"
              R"("refused":["/pub/secret","/pub/a\"b"],"completed":true}})"
              "\n");
    // The reader is given the line as a split file would yield it, without its LF.
    line.pop_back();
    JsonlRunSeen seen;
    ASSERT_TRUE(jsonl_read_run(line, &seen));
    EXPECT_EQ(seen.host, "archive");
    EXPECT_EQ(seen.port, 2121u);
    // The root and the refused paths come back as JSON literals, quotes and escapes included,
    // while the host and the end time come back plain.
    EXPECT_EQ(seen.root, R"("/pub/\udce9")");
    EXPECT_EQ(seen.end, "2023-12-26T00:01:01Z");
    EXPECT_EQ(seen.refused, (std::vector<std::string>{R"("/pub/secret")", R"("/pub/a\"b")"}));
    EXPECT_TRUE(seen.completed);
    // An ordinary entry line must not pass for the closing object.
    EXPECT_FALSE(jsonl_read_run(R"({"path":"/x","type":"file"})", &seen));
    EXPECT_FALSE(jsonl_read_run(R"({"run":{"root":"/","completed":true}})", &seen)) << "no refused list";
}

// The walk hands the reports its own copy of each entry: the facts must
// come along with it.
TEST(JsonlEntry, TheWalksCopyOfAnEntryKeepsItsFacts) {
    DirWalk walk{};
    walk_init(&walk, "/pub");
    // The start directory must be handed out first: the entry added next is joined to the current
    // directory's path, giving /pub/latest.
    ASSERT_NE(walk_next_dir(&walk), nullptr);
    DirNode link = node("latest", false, 7, "01/02/2024", "23:59");
    link.flags = NODE_LINK;
    link.second = 5;
    link.facts = NODE_SECOND | NODE_ZONE_UTC;
    behind(&link, &DirNode::target_at, "a.txt");
    behind(&link, &DirNode::perm_at, "lrwxrwxrwx");
    const WalkAdded added = walk_add_entry(&walk, &link);
    ASSERT_NE(added.node, nullptr);
    // The line is made from the walk's node, not the local one, so flags, seconds, zone and both
    // texts behind the name must all have been copied.
    EXPECT_EQ(entry_line(*added.node, added.path),
              R"({"path":"/pub/latest","type":"link","size":7,"modified":"2024-01-02T23:59:05Z","precision":"second",)"
              R"("target":"a.txt","perm":"lrwxrwxrwx"})"
              "\n");
    walk_release(&walk);
}

// The report's file through a run: the previous crawl's kept at the login,
// one line per entry, the closing object at the trailer or, for a run that
// ends early, at the close.
struct JsonlFileTest : ::testing::Test {
    // Declared before the reports and so destroyed after them: reports that are dropped while open
    // still write to files in this directory.
    vtest::TempDir work;
    Reports reports;
    ReportHeader header{"archive", "192.0.2.7", 2121, "anonymous", "Unix"};

    void SetUp() override {
        ASSERT_TRUE(work.ok());
        // The slash is needed because DAVIR is appended directly to this text.
        reports.work_dir = work.path() + "/";
        std::snprintf(Host, sizeof Host, "archive:2121");
        std::snprintf(MyRootIs, sizeof MyRootIs, "/pub");
        FindWord[0] = '\0';
        LaunchBrowser = 0;
        Jsonl = 1;
        // A fixed clock makes the start and end times equal, so the closing object can be compared
        // whole.
        reports.clock = [] { return time_t{1703548800}; };
    }
    // The settings are globals that outlive a test, and one test turns this one off.
    void TearDown() override { Jsonl = 1; }

    // The text report's own path; the other reports add a suffix to it.
    std::string base() const { return work.file("DAVIR/archive:2121"); }

    // One crawl of /pub with these files, completed or not.
    void crawl(const std::vector<std::pair<const char*, uint64_t>>& files, bool completed) {
        char why[512];
        ASSERT_EQ(report_prepare(&reports, why, sizeof why), 1) << why;
        ASSERT_EQ(report_open(&reports, header), 1);
        for (const auto& [name, size] : files) {
            DirNode n = node(name, false, size, "04/05/2023", "06:15");
            const std::string path = std::string("/pub/") + name;
            report_entry(&reports, &n, path.c_str(), path.size());
        }
        report_refused(&reports, "/pub/secret", "550 No access");
        // The trailer alone marks a run as completed. Without it, report_close writes the closing
        // object with "completed":false.
        if (completed) report_trailer(&reports);
        report_close(&reports);
    }
};

TEST_F(JsonlFileTest, TheLastCrawlIsKeptAndTheClosingObjectSaysHowTheRunEnded) {
    crawl({{"a", 1}, {"b", 2}}, true);
    const std::vector<std::string> first = read_lines(base() + ".jsonl");
    // Two entries and the closing object. The refused directory is listed inside that object and
    // has no line of its own.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], R"({"path":"/pub/a","type":"file","size":1,"modified":"2023-04-05T06:15","precision":"minute"})");
    EXPECT_EQ(first[2],
              R"({"run":{"host":"archive","address":"192.0.2.7","port":2121,"root":"/pub","start":"2023-12-26T00:00:00Z",)"
              R"("end":"2023-12-26T00:00:00Z","entries":2,"files":2,"dirs":0,"links":0,"others":0,"bytes":3,)"
              R"("refused":["/pub/secret"],"completed":true}})");
    EXPECT_EQ(report_changes(&reports).outcome, ChangesOutcome::NO_PREVIOUS);
    EXPECT_FALSE(vtest::file_exists(base() + ".changes.jsonl"));

    // The next crawl keeps that one as the previous and compares with it.
    crawl({{"a", 1}, {"b", 5}, {"c", 0}}, true);
    EXPECT_EQ(read_lines(base() + ".prev.jsonl"), first);
    // c is new and b went from 2 to 5 bytes; a is the same in both crawls and counts as neither.
    EXPECT_EQ(report_changes(&reports).added, 1u);
    EXPECT_EQ(report_changes(&reports).changed, 1u);
    EXPECT_TRUE(vtest::file_exists(base() + ".changes.jsonl"));

    // One that ends early says so, and leaves no change report behind.
    crawl({{"a", 1}}, false);
    const std::vector<std::string> ended = read_lines(base() + ".jsonl");
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_NE(ended[1].find(R"("entries":1,)"), std::string::npos) << ended[1];
    EXPECT_NE(ended[1].find(R"("completed":false}})"), std::string::npos) << ended[1];
    EXPECT_FALSE(vtest::file_exists(base() + ".changes.jsonl"));

    // After it there is no completed crawl to compare with.
    crawl({{"a", 1}}, true);
    // Only the crawl just before this one is looked at. It ended early, so the comparison is not
    // made, even though an older crawl had completed.
    EXPECT_EQ(report_changes(&reports).outcome, ChangesOutcome::PREVIOUS_ENDED);
    EXPECT_EQ(changes_summary(report_changes(&reports)), "no previous completed crawl to compare with");
    EXPECT_FALSE(vtest::file_exists(base() + ".changes.jsonl"));
}

TEST_F(JsonlFileTest, OffWritesNoneAndLeavesAnEarlierOneAlone) {
    crawl({{"a", 1}}, true);
    const std::string earlier = vtest::read_file(base() + ".jsonl");
    Jsonl = 0;
    crawl({{"b", 1}}, true);
    EXPECT_EQ(vtest::read_file(base() + ".jsonl"), earlier);
    // With the report off, the login must not move the earlier file to the previous crawl's name
    // either.
    EXPECT_FALSE(vtest::file_exists(base() + ".prev.jsonl"));
    EXPECT_EQ(report_changes(&reports).outcome, ChangesOutcome::NOT_RUN);
    // The text report shows that the second crawl did run, so the unchanged file is not simply a
    // crawl that wrote nothing.
    EXPECT_NE(vtest::read_file(base()).find("/pub/b"), std::string::npos);
}

TEST_F(JsonlFileTest, AResumedReportIsCutBackAndCountsOnFromTheJournal) {
    char why[512];
    ASSERT_EQ(report_prepare(&reports, why, sizeof why), 1) << why;
    ASSERT_EQ(report_open(&reports, header), 1);
    DirNode a = node("a", false, 10, "04/05/2023", "06:15");
    report_entry(&reports, &a, "/pub/a", 6);
    uint64_t text = 0, html = 0, refused = 0, jsonl = 0;
    JsonlCounts counts;
    report_lengths(&reports, &text, &html, &refused);
    // Length and counts are taken at the same moment and belong together: resuming with one but
    // not the other would make the closing object disagree with the lines before it.
    report_jsonl_state(&reports, &jsonl, &counts);
    EXPECT_EQ(counts.files, 1u);
    // Written after the journal's point, then the run is cut off.
    DirNode b = node("b", false, 20, "04/05/2023", "06:15");
    report_entry(&reports, &b, "/pub/b", 6);
    // Closing without a trailer also adds a closing object with "completed":false, so two lines
    // now lie past the saved length.
    report_close(&reports);

    Reports resumed;
    resumed.work_dir = reports.work_dir;
    resumed.clock = reports.clock;
    // These two go in as fields before report_resume, while the lengths of the other three reports
    // are passed as arguments.
    resumed.resume_jsonl_bytes = jsonl;
    resumed.resume_jsonl_counts = counts;
    ASSERT_EQ(report_prepare(&resumed, why, sizeof why), 1) << why;
    ASSERT_EQ(report_resume(&resumed, header, text, html, refused, 0, why, sizeof why), 1) << why;
    report_entry(&resumed, &b, "/pub/b", 6);
    report_trailer(&resumed);
    report_close(&resumed);
    const std::vector<std::string> lines = read_lines(base() + ".jsonl");
    // The lines for a, b and the closing object. Without the cut there would be five, with b twice
    // and the interrupted run's closing object in the middle.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("\"/pub/b\""), std::string::npos);
    // The bytes are 10 from the saved counts plus 20 for b reported again; the b written before
    // the cut is not counted.
    EXPECT_NE(lines[2].find(R"("entries":2,"files":2,"dirs":0,"links":0,"others":0,"bytes":30,)"), std::string::npos)
        << lines[2];
    EXPECT_NE(lines[2].find(R"("completed":true)"), std::string::npos);
}

}  // namespace
