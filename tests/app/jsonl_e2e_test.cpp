// The JSON Lines report of real crawls: the same entries as the text report,
// once each, with the same sizes and dates, names of every byte value kept
// exactly, a link with its target, MLSD's exact UTC times; and the change
// report between crawls of a tree changed on disk, of none when nothing
// changed, and of nothing against a crawl that ended early.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>

#include "support/real_servers.h"
#include "support/json_lines.h"
#include "support/test_util.h"
#include "walk/jsonl_report.h"

namespace fs = std::filesystem;
using vtest::TempDir;

namespace {

using vtest::lines_of;
using vtest::make_file;
using vtest::set_mtime;
using vtest::text_field;

// Runs the vantrel program against FTP servers it starts, and checks the JSON Lines report from
// two sides: against the text report of the same crawl, and against the changes made on disk
// between crawls. crawl() writes the settings, runs the program and hands back the report's path
// and lines; expect_same_as_text() then parses the text report and matches entries by path. The
// change test keeps one work directory for all its crawls, since each crawl is compared with what
// the one before left there. Times are set after a tree's entries are made, because making an
// entry changes its directory's mtime.
struct TextLine {
    std::string date, time, size;
};

// The text report's entry lines by path ("%10s %5s %12s %s").
std::map<std::string, TextLine> text_entries(const std::string& text) {
    std::map<std::string, TextLine> entries;
    const std::vector<std::string> lines = lines_of(text);
    // Entries start at the third line. The columns are fixed: date at 0-9, time at 11-15, size at
    // 17-28, path from 30 on, so a line under 31 characters has no path. Cutting by position keeps
    // the blanks a path may hold.
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() < 31 || line.rfind("***", 0) == 0) continue;
        std::string size = line.substr(17, 12);
        size.erase(0, size.find_first_not_of(' '));
        // A path listed twice keeps only its last line here.
        entries[line.substr(30)] = TextLine{line.substr(0, 10), line.substr(11, 5), size};
    }
    return entries;
}

struct Crawl {
    vtest::ProcessResult result;
    std::string base;  // the text report's path
    // Empty when the run wrote no report; otherwise the entries in order, then the run's summary
    // as the last line.
    std::vector<std::string> jsonl;
};

// `extra` must be whole settings lines, each ending in CRLF, as it is pasted in before MyRootIs. A
// second call with the same `work` rewrites site.VTR but leaves DAVIR in place, which gives a
// crawl its predecessor.
Crawl crawl(const TempDir& work, const vtest::RealServer& server, const std::string& extra) {
    vtest::write_file(work.file("site.VTR"), "[General]\r\nHost=" + server.host() + "\r\n" + extra +
                                                 "MyRootIs=/\r\nTimeout=20\r\nTls=0\r\n");
    Crawl c;
    vtest::ProcessOptions options;
    options.cwd = work.path();
    options.timeout_ms = 60000;
    c.result = vtest::run_process({vtest::vantrel_binary(), "site.VTR"}, options);
    c.base = work.file("DAVIR/" + server.host());
    if (vtest::file_exists(c.base + ".jsonl")) c.jsonl = lines_of(vtest::read_file(c.base + ".jsonl"));
    return c;
}

// Every line is JSON to a reader that takes the escapes as they are.
void expect_json(const std::string& path) {
    // The script decodes as strict UTF-8, so a raw byte of no valid sequence fails like bad JSON.
    // An empty file fails too: n is never set and print(n) raises.
    vtest::ProcessResult check = vtest::run_process(
        {"python3", "-c",
         "import json,sys\nfor n,l in enumerate(open(sys.argv[1],encoding='utf-8'),1):\n"
         "  json.loads(l)\nprint(n)",
         path});
    if (!check.started) GTEST_SKIP() << "no python3";
    EXPECT_EQ(check.exit_code, 0) << check.err;
}

// The JSON report against the text report of the same crawl: every entry
// once, of the same kind, size, date and time. The paths it holds.
std::set<std::string> expect_same_as_text(const Crawl& c, bool mlsd) {
    expect_json(c.base + ".jsonl");
    const std::map<std::string, TextLine> text = text_entries(vtest::read_file(c.base));
    std::set<std::string> seen;
    // EXPECT and not ASSERT, since a fatal assertion returns no value and would not compile in a
    // function that returns a set.
    EXPECT_FALSE(c.jsonl.empty());
    // Stops before the summary line. Written as i + 1 < size() because size() - 1 would wrap round
    // on an empty report.
    for (size_t i = 0; i + 1 < c.jsonl.size(); ++i) {
        const std::string& line = c.jsonl[i];
        const std::string path = text_field(line, "path");
        SCOPED_TRACE(line);
        EXPECT_TRUE(seen.insert(path).second) << "twice";
        auto found = text.find(path);
        if (found == text.end()) {
            ADD_FAILURE() << "not in the text report";
            continue;
        }
        const TextLine& t = found->second;
        const std::string type = text_field(line, "type");
        EXPECT_EQ(type, t.size == "[DIR]" ? "dir" : t.size == "[LNK]" ? "link" : "file");
        if (type == "file") {
            EXPECT_EQ(std::string(json_field(line, "size")), t.size);
        }
        if (type == "dir") {
            EXPECT_TRUE(json_field(line, "size").empty());
        }
        // "MM/DD/YYYY" and "HH:MM" or "  :  " against ISO 8601.
        const std::string modified = text_field(line, "modified");
        // Year, month and day stand at 6, 0 and 3: "01/01/2001" becomes "2001-01-01".
        EXPECT_EQ(modified.substr(0, 10), t.date.substr(6, 4) + "-" + t.date.substr(0, 2) + "-" + t.date.substr(3, 2));
        if (mlsd) {
            // "2021-03-04T05:06:07Z" has 20 characters; the five from 11 on, "05:06", are what the
            // text report shows of the time.
            EXPECT_EQ(modified.size(), 20u);
            EXPECT_EQ(modified.substr(11, 5), t.time);
            EXPECT_EQ(text_field(line, "precision"), "second");
        } else if (t.time == "  :  ") {
            EXPECT_EQ(modified.size(), 10u);
            EXPECT_EQ(text_field(line, "precision"), "day");
        } else {
            // Comparing all that follows the "T" also proves that no seconds or zone were added to
            // a time known only to the minute.
            EXPECT_EQ(modified.substr(11), t.time);
            EXPECT_EQ(text_field(line, "precision"), "minute");
        }
        const std::string perm = text_field(line, "perm");
        if (mlsd) {
            EXPECT_FALSE(perm.empty());
        } else {
            // A mode string such as "drwxr-xr-x", its first character giving the type. MLSD's perm
            // fact has no fixed length, so above it only has to be present.
            EXPECT_EQ(perm.size(), 10u);
            EXPECT_EQ(perm[0], type == "dir" ? 'd' : type == "link" ? 'l' : '-');
        }
    }
    // With each path found in the text report and seen once, equal counts mean that no text entry
    // lacks its JSON line.
    EXPECT_EQ(seen.size(), text.size());
    if (c.jsonl.empty()) return seen;
    const std::string_view run = json_field(c.jsonl.back(), "run");
    EXPECT_EQ(std::string(json_field(run, "entries")), std::to_string(text.size()));
    EXPECT_EQ(json_field(run, "completed"), "true");
    EXPECT_EQ(json_field(run, "refused"), "[]");
    return seen;
}

TEST(JsonlReport, SameEntriesAsTheTextReportWithNamesOfEveryByte) {
    TempDir served;
    const std::string root = served.file("root");
    fs::create_directories(root + "/sub/deeper");
    fs::create_directories(root + "/caf\xc3\xa9 \xe6\x97\xa5");
    make_file(root + "/big", 5000000000ull);
    make_file(root + "/sub/a b", 12);
    make_file(root + "/caf\xc3\xa9 \xe6\x97\xa5/\xe2\x82\xac.txt", 3);
    // Every byte a name may hold on a line of its own, one name each, with
    // UTF-8 and Latin-1 beside it.
    for (int b = 1; b < 256; ++b) {
        if (b == '/' || b == '\n' || b == '\r') continue;
        // The number in the name tells which byte failed, the dashes keep a blank off the end of
        // the name, and the size b differs from file to file.
        make_file(root + "/sub/deeper/b" + std::to_string(b) + "-" + std::string(1, static_cast<char>(b)) + "-", b);
    }
    make_file(root + "/sub/caf\xe9", 1);
    fs::create_symlink("sub/a b", root + "/link");
    // Past half a year a long listing shows the year, not the time.
    set_mtime(root + "/big", 978350400);  // 2001-01-01 12:00 UTC
    vtest::RealServer server = vtest::start_vsftpd(root);
    VTEST_REQUIRE_SERVER(server);

    TempDir work;
    const Crawl c = crawl(work, server, "Mlsd=0\r\nConnections=2\r\n");
    ASSERT_EQ(c.result.exit_code, 0) << c.result.err;
    const std::set<std::string> seen = expect_same_as_text(c, false);
    // Four entries in the root, three in /sub, one in the accented directory, and 255 - 3 = 252 in
    // /sub/deeper.
    EXPECT_EQ(seen.size(), 4u + 3u + 1u + 252u) << "every name of every byte";
    EXPECT_TRUE(seen.count("/sub/deeper/b1-\x01-")) << "a control byte";
    EXPECT_TRUE(seen.count("/sub/deeper/b233-\xe9-")) << "a byte of no UTF-8 sequence";
    EXPECT_TRUE(seen.count("/caf\xc3\xa9 \xe6\x97\xa5/\xe2\x82\xac.txt"));
    // Searched in the raw file, since text_field gives the name back as bytes. Byte 0xE9 is
    // escaped as 0xDC00 + 0xE9 = 0xDCE9.
    EXPECT_NE(vtest::read_file(c.base + ".jsonl").find("\"/sub/caf\\udce9\""), std::string::npos);
    for (const std::string& line : c.jsonl) {
        if (text_field(line, "path") == "/link") {
            EXPECT_EQ(text_field(line, "target"), "sub/a b");
        }
        if (text_field(line, "path") == "/big") {
            EXPECT_EQ(text_field(line, "modified"), "2001-01-01");
        }
    }
    EXPECT_EQ(std::string(json_field(json_field(c.jsonl.back(), "run"), "port")), std::to_string(server.port));
}

// A generated tree with blanks, UTF-8 and sizes past 4 GiB, over MLSD.
TEST(JsonlReport, SameEntriesAsTheTextReportOverMlsd) {
    TempDir served;
    const std::string root = served.file("root");
    vtest::ProcessResult made = vtest::run_process({vtest::system_python(), vtest::source_dir() + "/tools/gen_tree.py",
                                                    root, "--breadth", "3", "--depth", "2", "--files", "4", "--blanks",
                                                    "--utf8", "--big"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    vtest::RealServer server = vtest::start_pyftpdlib(root);
    VTEST_REQUIRE_SERVER(server);
    TempDir work;
    const Crawl c = crawl(work, server, "Mlsd=1\r\n");
    ASSERT_EQ(c.result.exit_code, 0) << c.result.err;
    // 12 directories below the root, 4 files in each of the 13.
    EXPECT_EQ(expect_same_as_text(c, true).size(), 12u + 13u * 4u);
}

TEST(JsonlReport, MlsdTimesAreExactAndUtc) {
    TempDir served;
    const std::string root = served.file("root");
    fs::create_directories(root + "/dir");
    make_file(root + "/dir/f", 9);
    set_mtime(root + "/dir/f", 1614834367);  // 2021-03-04 05:06:07 UTC
    // Set after the file was made, which would have moved it. One second before 2000, so a shift
    // of a single second forward changes the year.
    set_mtime(root + "/dir", 946684799);     // 1999-12-31 23:59:59 UTC
    vtest::RealServer server = vtest::start_pyftpdlib(root);
    VTEST_REQUIRE_SERVER(server);
    TempDir work;
    const Crawl c = crawl(work, server, "Mlsd=1\r\n");
    ASSERT_EQ(c.result.exit_code, 0) << c.result.err;
    // Two entries and the summary; the indexes below rely on it.
    ASSERT_EQ(c.jsonl.size(), 3u) << vtest::read_file(c.base + ".jsonl");
    EXPECT_EQ(text_field(c.jsonl[0], "path"), "/dir");
    EXPECT_EQ(text_field(c.jsonl[0], "modified"), "1999-12-31T23:59:59Z");
    EXPECT_EQ(text_field(c.jsonl[1], "modified"), "2021-03-04T05:06:07Z");
    EXPECT_EQ(text_field(c.jsonl[1], "precision"), "second");
    EXPECT_FALSE(text_field(c.jsonl[1], "perm").empty()) << "MLSD's perm fact";
}

// The changes one crawl's report holds, as (change, path) pairs.
std::multiset<std::pair<std::string, std::string>> changes_of(const std::string& path) {
    // A multiset, so a change reported twice does not pass for one.
    std::multiset<std::pair<std::string, std::string>> out;
    for (const std::string& line : lines_of(vtest::read_file(path))) {
        if (line.rfind("{\"changes\":", 0) == 0) continue;
        std::string change = text_field(line, "change");
        // The raw JSON array becomes part of the key, as in changed ["size"], so a change with an
        // extra field does not match.
        if (change == "changed") change += " " + std::string(json_field(line, "fields"));
        out.insert({change, text_field(line, "path")});
    }
    return out;
}

TEST(JsonlChanges, ExactlyWhatChangedOnDiskAndNothingOnACrawlWithoutChanges) {
    TempDir served;
    const std::string root = served.file("root");
    fs::create_directories(root + "/keep/inner");
    fs::create_directories(root + "/replaced/sub");
    for (const char* name : {"/same", "/resized", "/touched", "/removed", "/keep/inner/x", "/replaced/a", "/replaced/sub/b"})
        make_file(root + name, 10);
    const time_t now = time(nullptr);
    // One fixed time for the whole tree, so that later only the intended entries differ. The
    // iterator does not visit the root itself, hence the line after.
    for (const auto& entry : fs::recursive_directory_iterator(root)) set_mtime(entry.path(), now - 86400);
    set_mtime(root, now - 86400);
    vtest::RealServer server = vtest::start_pyftpdlib(root);
    VTEST_REQUIRE_SERVER(server);

    TempDir work;
    const Crawl first = crawl(work, server, "Mlsd=1\r\n");
    ASSERT_EQ(first.result.exit_code, 0) << first.result.err;
    EXPECT_FALSE(vtest::file_exists(first.base + ".changes.jsonl")) << "nothing to compare with";

    fs::resize_file(root + "/resized", 20);
    // Resizing moved the mtime; putting it back leaves the size as the only difference.
    set_mtime(root + "/resized", now - 86400);
    set_mtime(root + "/touched", now - 3600);
    fs::remove(root + "/removed");
    make_file(root + "/added", 1);
    fs::create_directories(root + "/keep/new dir");
    make_file(root + "/keep/new dir/n", 2);
    fs::remove_all(root + "/replaced");
    make_file(root + "/replaced", 5);
    // /keep is in the list because making "new dir" changed its mtime, and it would otherwise be
    // reported as changed.
    for (const char* name : {"/added", "/keep/new dir", "/keep/new dir/n", "/replaced", "/keep"})
        set_mtime(root + name, now - 86400);
    set_mtime(root, now - 86400);

    const Crawl second = crawl(work, server, "Mlsd=1\r\n");
    ASSERT_EQ(second.result.exit_code, 0) << second.result.err;
    // The second crawl must keep the first one's report, line for line, under the .prev name.
    EXPECT_EQ(lines_of(vtest::read_file(second.base + ".prev.jsonl")), first.jsonl);
    expect_json(second.base + ".changes.jsonl");
    const std::multiset<std::pair<std::string, std::string>> want = {
        {"changed [\"size\"]", "/resized"},
        {"changed [\"modified\"]", "/touched"},
        {"removed", "/removed"},
        {"added", "/added"},
        {"changed [\"type\"]", "/replaced"},
        {"removed", "/replaced/a"},
        {"removed", "/replaced/sub"},
        {"removed", "/replaced/sub/b"},
        {"added", "/keep/new dir"},
        {"added", "/keep/new dir/n"},
    };
    // The directory turned into a file gives one change, of type alone though its size differs
    // too, and one removal for each entry that was below it.
    EXPECT_EQ(changes_of(second.base + ".changes.jsonl"), want) << vtest::read_file(second.base + ".changes.jsonl");

    const Crawl third = crawl(work, server, "Mlsd=1\r\n");
    ASSERT_EQ(third.result.exit_code, 0) << third.result.err;
    EXPECT_TRUE(changes_of(third.base + ".changes.jsonl").empty()) << vtest::read_file(third.base + ".changes.jsonl");

    // A crawl cut short by the cap on a listing's lines ends early; the one
    // after it has no completed crawl to compare with.
    const Crawl capped = crawl(work, server, "Mlsd=1\r\nMaxEntries=2\r\n");
    EXPECT_NE(capped.result.exit_code, 0);
    ASSERT_FALSE(capped.jsonl.empty());
    EXPECT_EQ(json_field(json_field(capped.jsonl.back(), "run"), "completed"), "false");
    // The second crawl left a change report in this directory, so a crawl that ends early must
    // also clear the old one.
    EXPECT_FALSE(vtest::file_exists(capped.base + ".changes.jsonl"));
    const Crawl after = crawl(work, server, "Mlsd=1\r\n");
    ASSERT_EQ(after.result.exit_code, 0) << after.result.err;
    EXPECT_FALSE(vtest::file_exists(after.base + ".changes.jsonl"));
}

}  // namespace
