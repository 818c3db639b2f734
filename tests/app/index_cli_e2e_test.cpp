// The index's commands on real crawls: search finds every entry the JSON
// Lines report has with its path's bytes kept and its URL encoded as the
// HTML report's links are, each option and exit code; a crawl that ended
// early is left out of the latest completed ones; changes gives the records
// the crawl's own change report has.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <fstream>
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

// One working directory for a test: crawl writes its settings there and runs the program, run asks
// the index that those crawls filled, and report reads what the last crawl wrote beside it. Crawls
// made through the same Work share one index, which is how a test gets a history to compare.
struct Work {
    TempDir dir;
    std::string index() const { return dir.file("idx.sqlite"); }

    // Writes site.VTR anew for each crawl, so nothing carries over from one crawl's settings to
    // the next. The extra text is joined straight to the MyRootIs line, so each setting in it must
    // end with its own CR LF.
    vtest::ProcessResult crawl(const vtest::RealServer& server, const std::string& extra) const {
        vtest::write_file(dir.file("site.VTR"), "[General]\r\nHost=" + server.host() + "\r\n" + extra +
                                                    "MyRootIs=/\r\nTimeout=20\r\nTls=0\r\nIndex=" + index() + "\r\n");
        vtest::ProcessOptions options;
        options.cwd = dir.path();
        options.timeout_ms = 60000;
        return vtest::run_process({vtest::vantrel_binary(), "-q", "site.VTR"}, options);
    }
    // The program goes in front as the first word, so callers give only the subcommand and its
    // arguments. The index is named through the environment, which leaves a case free to name
    // another one with --index.
    vtest::ProcessResult run(std::vector<std::string> words) const {
        words.insert(words.begin(), vtest::vantrel_binary());
        vtest::ProcessOptions options;
        options.cwd = dir.path();
        options.env = {"VANTREL_INDEX=" + index()};
        return vtest::run_process(words, options);
    }
    std::string report(const vtest::RealServer& server, const char* suffix) const {
        return vtest::read_file(dir.file("DAVIR/" + server.host() + suffix));
    }
};

TEST(IndexCli, SearchFindsEveryEntryOfTheReportWithNamesOfEveryByte) {
    TempDir served;
    const std::string root = served.file("root");
    vtest::make_every_byte_tree(root);
    vtest::RealServer server = vtest::start_vsftpd(root);
    VTEST_REQUIRE_SERVER(server);
    Work work;
    const vtest::ProcessResult crawled = work.crawl(server, "Mlsd=0\r\nConnections=2\r\n");
    ASSERT_EQ(crawled.exit_code, 0) << crawled.err;

    // "" matches every entry: the JSON report's entries, path bytes and all.
    const vtest::ProcessResult all = work.run({"search", "--json", ""});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    // Multisets, so an entry reported twice but found once is a difference too.
    std::multiset<std::string> reported, found;
    // Only the lines that open with a path are entries; the report's other records are passed
    // over.
    for (const std::string& line : lines_of(work.report(server, ".jsonl")))
        if (line.rfind("{\"path\":", 0) == 0) reported.insert(text_field(line, "path"));
    for (const std::string& line : lines_of(all.out)) {
        found.insert(text_field(line, "path"));
        EXPECT_EQ(std::string(json_field(line, "port")), std::to_string(server.port));
    }
    EXPECT_EQ(found, reported);
    // 258 entries in all. Without this count, two equally short or empty sets would satisfy the
    // comparison above.
    EXPECT_EQ(reported.size(), 3u + 2u + 1u + 252u);

    // One command line with the URLs it must print, in order, and its exit code.
    struct Case {
        std::vector<std::string> words;
        std::string out;  // the lines, each up to its first tab
        int exit_code;
    };
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.port);
    // Exit code 0 goes with matches, 1 with none, and 2 with arguments or an index that cannot be
    // used. Letter case is ignored, beyond ASCII too: CAFÉ finds café. Bytes that are not UTF-8
    // are matched and encoded singly, so b233- is followed by %E9. Size bounds include their ends:
    // 250 to 251 gives both files. The entry dated 2001-01-01 passes --newer 2001-01-01, so that
    // bound includes its day, while 2001-02-30 is refused as no real date.
    const std::vector<Case> cases = {
        {{"search", "B233-"}, base + "/sub/deeper/b233-%E9-\n", 0},
        {{"search", "--glob", "b3[2-4]-?-"}, base + "/sub/deeper/b32-%20-\n" + base + "/sub/deeper/b33-%21-\n" +
                                                 base + "/sub/deeper/b34-%22-\n", 0},
        {{"search", "\xe2\x82\xac.TXT"}, base + "/caf%C3%A9%20%E6%97%A5/%E2%82%AC.txt\n", 0},
        {{"search", "--path", "CAF\xc3\x89 \xe6\x97\xa5/"}, base + "/caf%C3%A9%20%E6%97%A5/%E2%82%AC.txt\n", 0},
        {{"search", "--min-size", "4G", ""}, base + "/big\n", 0},
        {{"search", "--min-size=250", "--max-size", "251", "--type", "file", "b"},
         base + "/sub/deeper/b250-%FA-\n" + base + "/sub/deeper/b251-%FB-\n", 0},
        {{"search", "--older", "2001-01-02", "--newer", "2001-01-01", ""}, base + "/big\n", 0},
        {{"search", "--type", "link", ""}, base + "/link\n", 0},
        {{"search", "--host", "127.0.0.1:" + std::to_string(server.port), "--limit", "1", "big"}, base + "/big\n", 0},
        {{"search", "--host", "elsewhere.example", "big"}, "", 1},
        {{"search", "no-such-name"}, "", 1},
        {{"search", "--newer", "2001-02-30", "x"}, "", 2},
        {{"search", "--min-size", "4X", "x"}, "", 2},
        {{"search", "--type", "fifo", "x"}, "", 2},
        {{"search"}, "", 2},
        {{"search", "--index", work.dir.file("missing.sqlite"), "x"}, "", 2},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& w : c.words) shown += w + " ";
        SCOPED_TRACE(shown);
        const vtest::ProcessResult r = work.run(c.words);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        std::string urls;
        // Keeps the URL and drops the size and time behind the first tab; a line without a tab is
        // kept whole.
        for (const std::string& line : lines_of(r.out)) urls += line.substr(0, line.find('\t')) + "\n";
        EXPECT_EQ(urls, c.out);
        // A refusal has to say why on standard error; finding nothing, exit code 1, is not held to
        // that.
        if (c.exit_code == 2) {
            EXPECT_NE(r.err, "");
        }
    }
    // The one check of a whole text line from this server: URL, size in bytes and a date without a
    // time, as the listing gave no more than the day.
    const vtest::ProcessResult big = work.run({"search", "big"});
    EXPECT_EQ(big.out, base + "/big\t5000000000\t2001-01-01\n");
    EXPECT_NE(work.run({"search", "--index", "missing.sqlite", "x"}).err.find("no index at missing.sqlite"),
              std::string::npos);
    // A damaged file and one of a newer schema: read by nothing, written by nothing.
    const std::string damaged = work.dir.file("damaged.sqlite"), newer = work.dir.file("newer.sqlite");
    // SQLite's header is these 15 characters and a zero byte. Here a filler byte stands where the
    // zero belongs, so the file looks like a database at first sight and is still none.
    std::string garbage(8192, '\x5a');
    vtest::write_file(damaged, "SQLite format 3" + garbage);
    // A byte copy of the good index, so that the schema version set below is the only thing wrong
    // with it.
    vtest::write_file(newer, vtest::read_file(work.index()));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 2", nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the program opens the file, so that no connection of the test's is in the way.
    sqlite3_close(raw);
    // For the damaged file only the name and colon are required, not the reason that follows; for
    // the newer one the message must give both versions.
    for (const auto& [file, says] : {std::pair{damaged, std::string("damaged.sqlite: ")},
                                     std::pair{newer, std::string("an index of schema version 2; this vantrel "
                                                                  "reads version 1 and older")}}) {
        const vtest::ProcessResult r = work.run({"search", "--index", file, "big"});
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(vtest::read_file(damaged), "SQLite format 3" + garbage);
}

// An IPv6 server: its URL has the address in brackets, and --host takes it
// either way; MLSD's time to the second.
TEST(IndexCli, SearchOfAnIpv6ServerGivesItsAddressInBrackets) {
    TempDir served;
    make_file(served.file("v6 file"), 4);
    // Set after the file is made, as writing it would give it the present time.
    set_mtime(served.file("v6 file"), 1614834367);  // 2021-03-04 05:06:07 UTC
    vtest::PyftpdOptions options;
    options.family = vtest::Family::ipv6;
    vtest::RealServer server = vtest::start_pyftpdlib(served.path(), options);
    VTEST_REQUIRE_SERVER(server);
    Work work;
    const vtest::ProcessResult crawled = work.crawl(server, "Mlsd=1\r\n");
    ASSERT_EQ(crawled.exit_code, 0) << crawled.err;
    const std::string port = std::to_string(server.port);
    // With a port the address needs its brackets, since its own colons would run into the port's;
    // alone it can be given bare.
    for (const std::string& host : {"[::1]:" + port, std::string("::1")}) {
        SCOPED_TRACE(host);
        const vtest::ProcessResult r = work.run({"search", "--host", host, "v6"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "ftp://[::1]:" + port + "/v6%20file\t4\t2021-03-04T05:06:07Z\n") << "MLSD's exact time";
    }
}

TEST(IndexCli, ChangesAreTheChangeReportsAndAnEndedCrawlIsNoLatest) {
    TempDir served;
    const std::string root = served.file("root");
    fs::create_directories(root + "/keep/inner");
    for (const char* name : {"/same", "/resized", "/touched", "/removed", "/keep/inner/x"}) make_file(root + name, 10);
    const time_t now = time(nullptr);
    // Everything below the root gets the same time, a day back, directories included, so that only
    // the edits made later can show as changes.
    for (const auto& entry : fs::recursive_directory_iterator(root)) set_mtime(entry.path(), now - 86400);
    vtest::RealServer server = vtest::start_pyftpdlib(root);
    VTEST_REQUIRE_SERVER(server);
    Work work;
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    ASSERT_EQ(work.crawl(server, "Mlsd=1\r\n").exit_code, 0);
    // Comparing takes two completed crawls, and so far there is one: exit code 1 and a message
    // that counts them.
    const vtest::ProcessResult one = work.run({"changes", host});
    EXPECT_EQ(one.exit_code, 1);
    EXPECT_NE(one.err.find("1 completed crawl"), std::string::npos) << one.err;

    fs::resize_file(root + "/resized", 20);
    // Resizing also moved the file's time. Putting it back leaves the size as the only difference,
    // which the text output below must name alone.
    set_mtime(root + "/resized", now - 86400);
    // The size stays 10, so this one differs by its time alone.
    set_mtime(root + "/touched", now - 3600);
    fs::remove(root + "/removed");
    make_file(root + "/keep/inner/added \xc3\xa9", 1);
    set_mtime(root + "/keep/inner/added \xc3\xa9", now - 86400);
    // Adding and removing files moved the times of the directories that hold them. They are put
    // back after those edits, or the directory would count as changed and the expected count of 2
    // would be wrong.
    set_mtime(root + "/keep/inner", now - 86400);
    set_mtime(root, now - 86400);
    ASSERT_EQ(work.crawl(server, "Mlsd=1\r\n").exit_code, 0);

    // The records of the change report, line for line; its closing counts too.
    const vtest::ProcessResult json = work.run({"changes", "--json", host});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    std::vector<std::string> ours = lines_of(json.out), report = lines_of(work.report(server, ".changes.jsonl"));
    // Both are checked for content first, because the ranges below leave out the last line and
    // need at least one.
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(std::vector<std::string>(ours.begin(), ours.end() - 1),
              std::vector<std::string>(report.begin(), report.end() - 1));
    // The closing line holds a "changes" object with the counts; its 2 are /resized and /touched.
    EXPECT_EQ(std::string(json_field(json_field(ours.back(), "changes"), "changed")), "2");
    const vtest::ProcessResult text = work.run({"changes", host});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const std::string base = "ftp://" + host;
    // A changed line ends with what differs, size or modified. The summary is matched only up to
    // its opening bracket, as what follows names the crawl more closely and is not fixed here.
    for (const std::string& want : {"changed\t" + base + "/resized\tsize", "changed\t" + base + "/touched\tmodified",
                                    "removed\t" + base + "/removed", "added\t" + base + "/keep/inner/added%20%C3%A9",
                                    std::string("1 added, 1 removed, 2 changed since the last crawl: crawl 1 (")})
        EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n" << text.out;

    // Cut short by the cap on a listing's lines: recorded, but not the
    // latest completed crawl, which stays the second.
    const vtest::ProcessResult capped = work.crawl(server, "Mlsd=1\r\nMaxEntries=2\r\n");
    EXPECT_EQ(capped.exit_code, 1);
    const vtest::ProcessResult latest = work.run({"search", "--json", "same"});
    ASSERT_EQ(latest.exit_code, 0) << latest.err;
    // One line, though crawls 1 and 2 both hold /same: a plain search looks at the latest
    // completed crawl only.
    ASSERT_EQ(lines_of(latest.out).size(), 1u) << latest.out;
    EXPECT_EQ(std::string(json_field(latest.out, "crawl")), "2");
    // With --all-crawls the ended crawl counts as well, and the matches come newest crawl first,
    // so the order of 3, 2, 1 is part of the check.
    const vtest::ProcessResult every = work.run({"search", "--all-crawls", "--json", "--path", "/same"});
    std::vector<std::string> crawls;
    for (const std::string& line : lines_of(every.out)) crawls.emplace_back(json_field(line, "crawl"));
    EXPECT_EQ(crawls, (std::vector<std::string>{"3", "2", "1"})) << every.out;
    // Naming crawl 3 outright does not get round the rule; the command refuses and says which
    // crawl is to blame.
    const vtest::ProcessResult after = work.run({"changes", host, "2", "3"});
    EXPECT_EQ(after.exit_code, 1);
    EXPECT_NE(after.err.find("crawl 3 did not complete"), std::string::npos) << after.err;
    // Without numbers the pair is still crawls 1 and 2, so the output must equal the earlier text
    // to the byte.
    EXPECT_EQ(work.run({"changes", host}).out, text.out) << "still the two completed crawls";
}

}  // namespace

namespace {

// The README's recipe for many servers, on this machine alone: GNU parallel
// hands each job its share of the list on standard input (with
// --sshloginfile each share would run on another machine), each job crawls
// its share with --jobs into an index of its own, and the parts are merged.
TEST(IndexCli, ParallelRecipeCrawlsSharesIntoPartsThatMergeIntoOne) {
    const std::string parallel = vtest::find_on_path("parallel");
    if (parallel.empty()) VTEST_MISSING("GNU parallel is not installed");
    TempDir served;
    std::vector<vtest::RealServer> servers;
    std::string list;
    for (const char* name : {"alpha", "beta", "gamma"}) {
        const std::string root = served.file(name);
        fs::create_directories(root + "/pub");
        make_file(root + "/pub/" + name + "-recipe.txt", 5);
        servers.push_back(vtest::start_pyftpdlib(root));
        VTEST_REQUIRE_SERVER(servers.back());
        // One URL to a line, because parallel deals out its input by lines.
        list += "ftp://" + servers.back().host() + "/\n";
    }
    TempDir work;
    vtest::ProcessOptions options;
    options.cwd = work.path();
    options.stdin_text = list;
    options.timeout_ms = 90000;
    // GNU parallel keeps files of its own under the home directory; this sends them to the
    // temporary one.
    options.env = {"HOME=" + work.path()};
    // Two servers to a share: two jobs, of two and of one.
    const vtest::ProcessResult ran = vtest::run_process(
        {parallel, "--will-cite", "--pipe", "-N", "2", "-j", "2",
         "xargs '" + vtest::vantrel_binary() + "' -q --jobs 2 --set Index=part-{#}.sqlite --set Mlsd=1"},
        options);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    ASSERT_TRUE(vtest::file_exists(work.file("part-1.sqlite")));
    ASSERT_TRUE(vtest::file_exists(work.file("part-2.sqlite")));

    // The same options serve the next two commands, which have no use for the list on standard
    // input.
    options.stdin_text.clear();
    const vtest::ProcessResult merged = vtest::run_process(
        {vtest::vantrel_binary(), "index", "merge", "part-1.sqlite", "part-2.sqlite", "-o", "ALL.sqlite"}, options);
    ASSERT_EQ(merged.exit_code, 0) << merged.err;
    // The -- ends the options; without it the text -recipe would be read as one.
    const vtest::ProcessResult found =
        vtest::run_process({vtest::vantrel_binary(), "search", "--index", "ALL.sqlite", "--", "-recipe"}, options);
    ASSERT_EQ(found.exit_code, 0) << found.err;
    // A set, as the order in which merged crawls are listed does not matter here.
    std::set<std::string> urls;
    for (const std::string& line : lines_of(found.out)) urls.insert(line.substr(0, line.find('\t')));
    std::set<std::string> want;
    for (size_t i = 0; i < servers.size(); ++i) {
        // In the order the servers were started, so that index i pairs each server with its own
        // file.
        const char* names[] = {"alpha", "beta", "gamma"};
        want.insert("ftp://" + servers[i].host() + "/pub/" + names[i] + "-recipe.txt");
    }
    EXPECT_EQ(urls, want);
}

}  // namespace
