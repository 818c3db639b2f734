// Whole runs of the vantrel program against real FTP servers (vsftpd,
// pyftpdlib and Twisted) on 127.0.0.1 and ::1: the text report is compared
// with the tree as the file system has it, in every listing method, names
// with several addresses, with depth limits, search
// words, refused directories, refused logins and an interrupted run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/real_servers.h"
#include "support/script_server.h"
#include "support/test_util.h"

namespace fs = std::filesystem;

using vtest::TempDir;

namespace {

// path (relative to the served root, starting with "/") -> size, or -1 for a
// directory, LINK for a symbolic link
using Tree = std::map<std::string, long long>;
constexpr long long LINK = -2;

void make_file(const std::string& path, long long size) {
    std::ofstream(path).close();
    ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

// A small tree with names that need care: blanks, UTF-8, symbolic links (to
// a file, to a directory, dangling, and two that point at each other: each
// is an entry of its own, none is walked into), a big sparse file and an
// empty directory.
Tree build_tree(const std::string& root) {
    fs::create_directories(root);
    chmod(root.c_str(), 0755);
    const std::vector<std::string> dirs = {"/docs", "/docs/deep", "/docs/deep/deeper", "/empty", "/my dir",
                                           "/\xc3\xa9t\xc3\xa9"};
    for (const auto& d : dirs) fs::create_directories(root + d);
    const std::vector<std::pair<std::string, long long>> files = {
        {"/readme.txt", 12345},
        {"/docs/read.me", 2048},
        {"/docs/deep/notes.txt", 7},
        {"/docs/deep/deeper/bottom.bin", 0},
        {"/my dir/a file.txt", 99},
        {"/\xc3\xa9t\xc3\xa9/caf\xc3\xa9.txt", 3},
        {"/big.iso", 5000000000LL},
    };
    for (const auto& [p, size] : files) make_file(root + p, size);
    const std::vector<std::pair<std::string, std::string>> links = {
        {"/link-to-readme", "readme.txt"}, {"/docs/link-to-deep", "deep"}, {"/dangling", "no such file"},
        {"/loop-a", "loop-b"}, {"/loop-b", "loop-a"}};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    // After the modes: a loop of links has no mode to set.
    for (const auto& [link, target] : links) fs::create_symlink(target, root + link);
    Tree tree;
    for (const auto& d : dirs) tree[d] = -1;
    for (const auto& [p, size] : files) tree[p] = size;
    for (const auto& [link, target] : links) tree[link] = LINK;
    return tree;
}

Tree limit_depth(const Tree& tree, int level_deep) {
    // With LevelDeep N the directories at depth < N are listed, so entries
    // down to depth N (counting the root's entries as depth 1) are reported.
    Tree out;
    for (const auto& [p, size] : tree) {
        int depth = static_cast<int>(std::count(p.begin(), p.end(), '/'));
        if (level_deep == 0 || depth <= level_deep) out[p] = size;
    }
    return out;
}

struct Report {
    std::string header;
    Tree entries;
    std::vector<std::string> paths;  // in report order, for duplicate checks
    bool trailer = false;
    bool crlf = true;
};

Report parse_text_report(const std::string& text) {
    Report r;
    size_t pos = 0;
    int n = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        else if (end < text.size()) r.crlf = false;
        ++n;
        if (n == 1) { r.header = line; continue; }
        if (line.empty() || line == " ***") continue;
        if (line.rfind("*** END WRITE DIRECTORY WITH NO ERROR at ", 0) == 0) { r.trailer = true; continue; }
        // "%10s %5s %12s %s": date, time, size, path from column 30
        if (line.size() < 31) { r.paths.push_back("<bad line> " + line); continue; }
        std::string size_text = line.substr(17, 12);
        size_text.erase(0, size_text.find_first_not_of(' '));
        std::string path = line.substr(30);
        r.paths.push_back(path);
        r.entries[path] = size_text == "[DIR]" ? -1 : size_text == "[LNK]" ? LINK : std::stoll(size_text);
    }
    return r;
}

struct CrawlRun {
    vtest::ProcessResult result;
    std::string text;
    std::string html;
    std::string refused;
    bool text_exists = false;
    bool html_exists = false;
};

std::string settings_text(const std::string& host, const std::string& extra) {
    // A MyRootIs of the row's own comes first, and the first one counts.
    // LIST unless a row asks for MLSD: pyftpdlib's MLSD follows symbolic
    // links and leaves out dangling ones, and the trees here have both.
    return "[General]\r\nHost=" + host + "\r\n" + extra + "MyRootIs=/\r\nTimeout=20\r\nMlsd=0\r\n";
}

CrawlRun run_vantrel(const TempDir& work, const std::string& host, const std::string& extra, int timeout_ms = 60000,
                     const std::vector<std::string>& arguments = {}) {
    vtest::write_file(work.file("site.VTR"), settings_text(host, extra));
    CrawlRun run;
    vtest::ProcessOptions options;
    options.cwd = work.path();
    options.timeout_ms = timeout_ms;
    std::vector<std::string> command = {vtest::vantrel_binary()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back("site.VTR");
    run.result = vtest::run_process(command, options);
    // The test servers are never on port 21: the reports carry the port.
    const std::string text_path = work.file("DAVIR/" + host);
    run.text_exists = vtest::file_exists(text_path);
    run.html_exists = vtest::file_exists(text_path + ".htm");
    if (run.text_exists) run.text = vtest::read_file(text_path);
    if (run.html_exists) run.html = vtest::read_file(text_path + ".htm");
    if (vtest::file_exists(text_path + ".refused")) run.refused = vtest::read_file(text_path + ".refused");
    return run;
}

std::string describe(const CrawlRun& run) {
    return "exit " + std::to_string(run.result.exit_code) + "\nstderr: " + run.result.err + "\nreport:\n" + run.text;
}

void expect_same_tree(const Report& report, const Tree& expected) {
    std::set<std::string> seen;
    for (const auto& p : report.paths) {
        EXPECT_TRUE(seen.insert(p).second) << "reported twice: " << p;
        // Links are entries, never walked into.
        EXPECT_EQ(p.find("/link-to-deep/"), std::string::npos) << p;
        EXPECT_EQ(p.find("/loop-a/"), std::string::npos) << p;
        EXPECT_EQ(p.find("/./"), std::string::npos) << p;
        EXPECT_EQ(p.find("/../"), std::string::npos) << p;
    }
    EXPECT_EQ(report.entries, expected);
}

class CrawlBothServers : public ::testing::TestWithParam<std::string> {
protected:
    vtest::RealServer start(const std::string& root) {
        return GetParam() == "vsftpd" ? vtest::start_vsftpd(root) : vtest::start_pyftpdlib(root);
    }
};

// The listing methods a run can use, as settings lines.
struct Method {
    const char* name;
    const char* settings;
};
// LIST, not MLSD, where the server offers both: the reports of every method
// must match line for line, and MLSD's exact times do not match a LIST's
// year-only dates (MLSD has tests of its own).
const Method METHODS[] = {
    {"STAT listings", "FullRFC959=1\r\n"},
    {"active mode (PORT and LIST)", "FullRFC959=0\r\nPassive=0\r\nMlsd=0\r\n"},
    {"passive mode (EPSV and LIST)", "FullRFC959=0\r\nPassive=1\r\nMlsd=0\r\n"},
};

// A method's settings for a server: pyftpdlib's connect back in active mode
// stalls now and then when several sessions ask for one at once
// (connections_e2e_test.cpp), so there it has one session.
std::string settings_for(const std::string& server_name, const Method& method) {
    const bool one = server_name.rfind("pyftpdlib", 0) == 0 &&
                     std::string(method.settings).find("Passive=0") != std::string::npos;
    return std::string(method.settings) + (one ? "Connections=1\r\n" : "");
}

// Every method reports the same tree, line for line.
void every_method_reports_the_whole_tree(const vtest::RealServer& server, const Tree& tree) {
    std::string first;
    for (const Method& method : METHODS) {
        SCOPED_TRACE(method.name);
        TempDir work;
        CrawlRun run = run_vantrel(work, server.host(), settings_for(server.name, method));
        ASSERT_EQ(run.result.exit_code, 0) << describe(run);
        // The one closing line counts the root and its six directories, the
        // eighteen entries and the files' 5,000,014,502 bytes, and that there was no earlier crawl.
        EXPECT_TRUE(run.result.err.rfind("vantrel: 7 directories, 18 entries, 4.7 GiB in ", 0) == 0 &&
                    run.result.err.ends_with(" s; reports in DAVIR/" + server.host() +
                                             "; 0 refused; no previous crawl to compare with\n"))
            << run.result.err;
        Report report = parse_text_report(run.text);
        EXPECT_TRUE(report.crlf);
        EXPECT_TRUE(report.trailer) << run.text;
        EXPECT_EQ(report.header.rfind("Root from: / LevelDeep: 0 at: ", 0), 0u) << report.header;
        expect_same_tree(report, tree);
        // Everything but the trailer's time must be the same every way.
        const std::string text = run.text.substr(0, run.text.find("*** END"));
        if (first.empty()) first = text;
        EXPECT_EQ(text, first);
        EXPECT_NE(run.html.find("</body>\r\n</html>"), std::string::npos);
    }
}

TEST_P(CrawlBothServers, EveryListingMethodReportsTheWholeTree) {
    TempDir served;
    Tree tree = build_tree(served.file("root"));
    auto server = start(served.file("root"));
    VTEST_REQUIRE_SERVER(server);
    every_method_reports_the_whole_tree(server, tree);
}

// The same over IPv6 (vsftpd and pyftpdlib on ::1: EPSV and EPRT), and
// against Twisted, whose server knows PASV but not EPSV (nor STAT with a
// path, so it is walked over data connections only).
class CrawlMoreServers : public ::testing::TestWithParam<std::string> {};

TEST_P(CrawlMoreServers, EveryListingMethodReportsTheWholeTree) {
    const std::string name = GetParam();
    // A machine without IPv6 loopback is no fault of the tests: skipped, even under CI.
    if (name != "twisted" && !vtest::ipv6_loopback_available()) GTEST_SKIP() << "this machine has no ::1";
    TempDir served;
    Tree tree = build_tree(served.file("root"));
    vtest::RealServer server;
    if (name == "vsftpd_ipv6") {
        vtest::VsftpdOptions options;
        options.family = vtest::Family::ipv6;
        server = vtest::start_vsftpd(served.file("root"), options);
    } else if (name == "pyftpdlib_ipv6") {
        vtest::PyftpdOptions options;
        options.family = vtest::Family::ipv6;
        server = vtest::start_pyftpdlib(served.file("root"), options);
    } else {
        // Twisted follows symbolic links and refuses the UTF-8 directory
        // (550): the tree it serves holds neither.
        for (const auto& [path, size] : Tree(tree))
            if (size == LINK) {
                fs::remove(served.file("root" + path));
                tree.erase(path);
            }
        fs::remove_all(served.file("root/\xc3\xa9t\xc3\xa9"));
        for (auto it = tree.begin(); it != tree.end();)
            it = it->first.rfind("/\xc3\xa9t\xc3\xa9", 0) == 0 ? tree.erase(it) : std::next(it);
        server = vtest::start_twisted(served.file("root"));
    }
    VTEST_REQUIRE_SERVER(server);
    const bool twisted = name == "twisted";
    std::string first;
    for (const Method& method : METHODS) {
        if (twisted && std::string(method.settings).find("FullRFC959=1") != std::string::npos) continue;
        SCOPED_TRACE(method.name);
        TempDir work;
        CrawlRun run = run_vantrel(work, server.host(), settings_for(name, method) + "Trace=3\r\n");
        ASSERT_EQ(run.result.exit_code, 0) << describe(run);
        ASSERT_TRUE(run.text_exists) << "DAVIR/" << server.host();
        Report report = parse_text_report(run.text);
        EXPECT_TRUE(report.trailer) << run.text;
        expect_same_tree(report, tree);
        const std::string text = run.text.substr(0, run.text.find("*** END"));
        if (first.empty()) first = text;
        EXPECT_EQ(text, first);
        const std::string trace = vtest::read_file(work.file(server.host() + ".DBG"));
        if (!twisted) {
            EXPECT_NE(report.header.find(" at: ::1 (::1) as user: "), std::string::npos) << report.header;
            EXPECT_EQ(vtest::count_of(trace, "\n    PASV\r\n"), 0u) << "no PASV over IPv6";
        } else if (std::string(method.settings).find("Passive=1") != std::string::npos) {
            // EPSV is asked once by each session; PASV serves every directory after it.
            EXPECT_NE(trace.find("EPSV not known (502): PASV from now on"), std::string::npos) << trace;
            EXPECT_EQ(vtest::count_of(trace, "    EPSV\r\n"), vtest::count_of(trace, "EPSV not known (502)"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, CrawlMoreServers, ::testing::Values("vsftpd_ipv6", "pyftpdlib_ipv6", "twisted"),
                         [](const auto& info) { return info.param; });

// vsftpd with passive mode off: the run says so in the trace and lists the
// whole tree in active mode; with active mode off as well, it ends and says
// what it tried.
TEST(CrawlFallback, PassiveRefusedMeansActiveForTheRestOfTheRun) {
    TempDir served;
    Tree tree = build_tree(served.file("root"));
    vtest::VsftpdOptions no_passive;
    no_passive.refuse_pasv = true;
    auto server = vtest::start_vsftpd(served.file("root"), no_passive);
    VTEST_REQUIRE_SERVER(server);
    TempDir work;
    CrawlRun run = run_vantrel(work, server.host(), "Trace=1\r\n");
    ASSERT_EQ(run.result.exit_code, 0) << describe(run);
    expect_same_tree(parse_text_report(run.text), tree);
    const std::string trace = vtest::read_file(work.file(server.host() + ".DBG"));
    EXPECT_NE(trace.find("Passive mode refused (EPSV: 550"), std::string::npos) << trace;
    EXPECT_NE(trace.find("active mode (PORT) for the rest of the run"), std::string::npos);

    vtest::VsftpdOptions neither = no_passive;
    neither.refuse_port = true;
    auto closed = vtest::start_vsftpd(served.file("root"), neither);
    VTEST_REQUIRE_SERVER(closed);
    TempDir work2;
    CrawlRun ended = run_vantrel(work2, closed.host(), "");
    EXPECT_EQ(ended.result.exit_code, 1) << describe(ended);
    EXPECT_NE(ended.result.err.find("no data connection: passive mode was refused (EPSV: 550"), std::string::npos)
        << ended.result.err;
    EXPECT_NE(ended.result.err.find("and PORT was refused: 550"), std::string::npos) << ended.result.err;
}

TEST_P(CrawlBothServers, DepthLimitStopsTheWalk) {
    TempDir served;
    Tree tree = build_tree(served.file("root"));
    auto server = start(served.file("root"));
    VTEST_REQUIRE_SERVER(server);
    for (int level : {1, 2}) {
        SCOPED_TRACE("LevelDeep " + std::to_string(level));
        TempDir work;
        CrawlRun run = run_vantrel(work, server.host(), "LevelDeep=" + std::to_string(level) + "\r\n");
        ASSERT_EQ(run.result.exit_code, 0) << describe(run);
        Report report = parse_text_report(run.text);
        EXPECT_TRUE(report.trailer);
        expect_same_tree(report, limit_depth(tree, level));
    }
}

// FollowLinks: a link whose target the walk would not reach by itself (here
// outside the start directory /site) is walked as a directory of its own,
// once; links to a file, to nothing, round a loop, to the start directory or
// above it, or into a target followed already stay entries. Without the key
// no link is walked.
TEST_P(CrawlBothServers, FollowLinksWalksLinksToDirectoriesElsewhereOnce) {
    TempDir served;
    const std::string root = served.file("root");
    for (const char* dir : {"/site/a", "/elsewhere/sub"}) fs::create_directories(root + dir);
    make_file(root + "/site/a/x.txt", 3);
    make_file(root + "/elsewhere/in.txt", 5);
    make_file(root + "/elsewhere/sub/deep.txt", 7);
    make_file(root + "/f.txt", 11);
    const std::vector<std::pair<std::string, std::string>> links = {
        {"/site/ext", "../elsewhere"}, {"/site/ext2", "../elsewhere/sub"}, {"/site/file", "../f.txt"},
        {"/site/dangle", "nowhere"},   {"/site/loopa", "loopb"},          {"/site/loopb", "loopa"},
        {"/site/self", "."},           {"/site/up", ".."},                {"/elsewhere/back", "../site/a"}};
    for (const auto& [link, target] : links) fs::create_symlink(target, root + link);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_symlink()) chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    chmod(root.c_str(), 0755);
    auto server = start(root);
    VTEST_REQUIRE_SERVER(server);

    Tree plain = {{"/site/a", -1},      {"/site/a/x.txt", 3}, {"/site/ext", LINK},   {"/site/ext2", LINK},
                  {"/site/file", LINK}, {"/site/dangle", LINK}, {"/site/loopa", LINK}, {"/site/loopb", LINK},
                  {"/site/self", LINK}, {"/site/up", LINK}};
    Tree followed = plain;
    // ext2 leads into ext's target, which is walked once, beneath ext.
    followed.insert({{"/site/ext/in.txt", 5}, {"/site/ext/sub", -1}, {"/site/ext/sub/deep.txt", 7},
                     {"/site/ext/back", LINK}});
    for (const Method& method : METHODS) {
        for (int follow : {0, 1}) {
            SCOPED_TRACE(std::string(method.name) + (follow ? ", FollowLinks=1" : ", FollowLinks=0"));
            TempDir work;
            CrawlRun run = run_vantrel(work, server.host(),
                                       "MyRootIs=/site\r\nFollowLinks=" + std::to_string(follow) + "\r\n" +
                                           settings_for(server.name, method));
            ASSERT_EQ(run.result.exit_code, 0) << describe(run);
            Report report = parse_text_report(run.text);
            EXPECT_TRUE(report.trailer);
            EXPECT_EQ(report.entries, follow ? followed : plain) << run.text;
            std::set<std::string> unique(report.paths.begin(), report.paths.end());
            EXPECT_EQ(unique.size(), report.paths.size()) << "no entry twice";
            EXPECT_EQ(run.refused, "");
        }
    }
}

TEST_P(CrawlBothServers, EmptyRootCompletes) {
    TempDir served;
    fs::create_directories(served.file("root"));
    chmod(served.file("root").c_str(), 0755);
    auto server = start(served.file("root"));
    VTEST_REQUIRE_SERVER(server);
    TempDir work;
    CrawlRun run = run_vantrel(work, server.host(), "");
    ASSERT_EQ(run.result.exit_code, 0) << describe(run);
    Report report = parse_text_report(run.text);
    EXPECT_TRUE(report.trailer);
    EXPECT_TRUE(report.entries.empty()) << run.text;
    EXPECT_EQ(run.result.err.rfind("vantrel: 1 directory, 0 entries, 0 B in ", 0), 0u) << run.result.err;

    // -q: the same walk without a word on standard error.
    TempDir quiet_work;
    CrawlRun quiet = run_vantrel(quiet_work, server.host(), "", 60000, {"-q"});
    EXPECT_EQ(quiet.result.exit_code, 0) << describe(quiet);
    EXPECT_EQ(quiet.result.err, "");
    EXPECT_TRUE(parse_text_report(quiet.text).trailer) << quiet.text;
}

// A start directory that is not there walks nothing: vsftpd lists it as an
// empty directory, pyftpdlib refuses it; both are an early end.
TEST_P(CrawlBothServers, MissingRootEndsEarly) {
    TempDir served;
    build_tree(served.file("root"));
    auto server = start(served.file("root"));
    VTEST_REQUIRE_SERVER(server);
    for (int full_rfc959 = 0; full_rfc959 <= 1; ++full_rfc959) {
        SCOPED_TRACE(full_rfc959 ? "STAT listings" : "PORT and LIST listings");
        TempDir work;
        CrawlRun run = run_vantrel(work, server.host(),
                                   "MyRootIs=/no such dir\r\nFullRFC959=" + std::to_string(full_rfc959) + "\r\n");
        EXPECT_EQ(run.result.exit_code, 1) << describe(run);
        EXPECT_NE(run.result.err.find("the start directory /no such dir cannot be listed: 550"), std::string::npos)
            << run.result.err;
        EXPECT_EQ(run.text.find("*** END WRITE DIRECTORY WITH NO ERROR"), std::string::npos) << run.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, CrawlBothServers, ::testing::Values("vsftpd", "pyftpdlib"),
                         [](const auto& info) { return info.param; });

// Which entries reach the HTML report: files whose path contains the word,
// and with DirInHtm matching directories too.
TEST(CrawlHtml, FindWordWithAndWithoutDirInHtm) {
    TempDir served;
    build_tree(served.file("root"));
    auto server = vtest::start_pyftpdlib(served.file("root"));
    VTEST_REQUIRE_SERVER(server);
    struct Case {
        std::string settings;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"FindWord=deep\r\nDirInHtm=0\r\n", {">/docs/deep/notes.txt<", ">/docs/deep/deeper/bottom.bin<"},
         {">/docs/deep<", ">/readme.txt<"}},
        {"FindWord=DEEP\r\nDirInHtm=1\r\n", {">/docs/deep<", ">/docs/deep/deeper<", ">/docs/deep/notes.txt<"},
         {">/readme.txt<", ">/docs<"}},
        {"FindWord=\r\nDirInHtm=0\r\n", {">/readme.txt<", ">/my dir/a file.txt<"}, {">/docs<", ">/empty<"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        TempDir work;
        CrawlRun run = run_vantrel(work, server.host(), c.settings);
        ASSERT_EQ(run.result.exit_code, 0) << describe(run);
        for (const auto& p : c.present) EXPECT_NE(run.html.find(p), std::string::npos) << p << "\n" << run.html;
        for (const auto& p : c.absent) EXPECT_EQ(run.html.find(p), std::string::npos) << p << "\n" << run.html;
    }
    // A blank and UTF-8 bytes are percent-encoded inside the link.
    TempDir work;
    CrawlRun run = run_vantrel(work, server.host(), "FindWord=file\r\n");
    // The link names the server's port, which is not 21.
    EXPECT_NE(run.html.find("href=\"ftp://" + server.host() + "/my%20dir/a%20file.txt\""), std::string::npos)
        << run.html;
}

// A directory the server refuses to list (550 to STAT and to LIST) is
// reported by its parent's listing, passed over and recorded in the
// .refused report; the walk goes through the rest of the tree and says it
// is not whole (exit code 3).
TEST(CrawlRefused, UnlistableDirectoryIsPassedOver) {
    TempDir served;
    Tree tree = build_tree(served.file("root"));
    vtest::VsftpdOptions options;
    options.extra_config = "deny_file={docs}";
    auto server = vtest::start_vsftpd(served.file("root"), options);
    VTEST_REQUIRE_SERVER(server);
    for (int full_rfc959 = 0; full_rfc959 <= 1; ++full_rfc959) {
        SCOPED_TRACE(full_rfc959 ? "STAT listings" : "PORT and LIST listings");
        TempDir work;
        CrawlRun run = run_vantrel(work, server.host(), "FullRFC959=" + std::to_string(full_rfc959) + "\r\n");
        ASSERT_EQ(run.result.exit_code, 3) << describe(run);
        EXPECT_NE(run.result.err.find("1 directory could not be listed wholly"), std::string::npos) << run.result.err;
        EXPECT_EQ(run.refused.rfind("/docs\t550 ", 0), 0u) << run.refused;
        EXPECT_EQ(std::count(run.refused.begin(), run.refused.end(), '\n'), 1) << run.refused;
        Report report = parse_text_report(run.text);
        EXPECT_TRUE(report.trailer);
        Tree expected;
        for (const auto& [p, size] : tree)
            if (p == "/docs" || p.rfind("/docs/", 0) != 0) expected[p] = size;
        expect_same_tree(report, expected);
    }
}

TEST(CrawlRefused, RefusedLoginWritesNoReports) {
    TempDir served;
    build_tree(served.file("root"));
    vtest::VsftpdOptions options;
    options.refuse_logins = true;
    auto server = vtest::start_vsftpd(served.file("root"), options);
    VTEST_REQUIRE_SERVER(server);
    TempDir work;
    CrawlRun run = run_vantrel(work, server.host(), "");
    EXPECT_EQ(run.result.exit_code, 1) << describe(run);
    EXPECT_FALSE(run.text_exists);
    EXPECT_FALSE(run.html_exists);
    EXPECT_NE(run.result.err.find("530"), std::string::npos) << run.result.err;
}

// Ends a crawl with signal `number` while the server holds a listing back.
void interrupt_mid_crawl(int number) {
    vtest::Script script;
    script.login_anonymous()
        .expect("STAT /")
        .send("211-status of /\r\n"
              "drwxr-xr-x   2 ftp      ftp          4096 Jan 12  2020 sub\r\n"
              "-rw-r--r--   1 ftp      ftp            42 Jan 12  2020 one.txt\r\n"
              "211 End\r\n")
        .expect("STAT /sub")
        .hold_open();
    vtest::ScriptServer server(std::move(script), 30000);
    TempDir work;
    vtest::write_file(work.file("site.VTR"), settings_text(server.host(), "FullRFC959=1\r\nTls=0\r\n"));

    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(work.path().c_str()) != 0) _exit(127);
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        execl(vtest::vantrel_binary().c_str(), "vantrel", "site.VTR", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err_pipe[1]);
    // Wait (bounded) until the server has been asked for the second directory.
    bool asked = false;
    for (int i = 0; i < 200 && !asked; ++i) {
        for (const auto& line : server.lines())
            if (line == "STAT /sub") asked = true;
        if (!asked) usleep(50 * 1000);
    }
    EXPECT_TRUE(asked) << server.report();
    kill(pid, number);
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 200 && !reaped; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) reaped = true;
        else usleep(50 * 1000);
    }
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(reaped) << "vantrel did not end after the signal";
    std::string err;
    char buf[512];
    ssize_t n;
    while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    close(err_pipe[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(err.find("interrupt"), std::string::npos) << err;

    std::string text = vtest::read_file(work.file("DAVIR/" + server.host()));
    std::string html = vtest::read_file(work.file("DAVIR/" + server.host() + ".htm"));
    EXPECT_NE(text.find(" /sub\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" /one.txt\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("*** END"), std::string::npos);
    EXPECT_EQ(html.find("*** END"), std::string::npos);
    const std::string closing = "</body>\r\n</html>";
    ASSERT_GE(html.size(), closing.size());
    EXPECT_EQ(html.substr(html.size() - closing.size()), closing);
}

// Ctrl-C, a kill, a hang-up or Ctrl-\ mid-crawl: the reports keep what was
// found, the HTML report is closed, there is no trailer and the exit code is 1.
TEST(CrawlInterrupted, EndingSignalsKeepReportsAndCloseHtml) {
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(number));
        interrupt_mid_crawl(number);
    }
}

// /etc/hosts replaced for one run, in user and mount namespaces of its own,
// so a name has exactly the addresses a test gives and no lookup leaves the
// machine. Empty when the namespaces cannot be made here.
std::string hosts_runner_missing() {
    if (vtest::find_on_path("unshare").empty()) return "unshare (util-linux) is not installed";
    vtest::ProcessResult probe = vtest::run_process({"unshare", "--user", "--map-root-user", "--mount", "true"});
    if (probe.exit_code != 0) return "no user and mount namespaces here: " + probe.err;
    return "";
}

CrawlRun run_with_hosts(const TempDir& work, const std::string& hosts, const std::string& host,
                        const std::string& extra) {
    vtest::write_file(work.file("hosts"), hosts);
    vtest::write_file(work.file("site.VTR"), settings_text(host, extra));
    vtest::ProcessOptions options;
    options.cwd = work.path();
    CrawlRun run;
    run.result = vtest::run_process({"unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                                     "mount --bind \"$1\" /etc/hosts && exec \"$2\" site.VTR", "sh",
                                     work.file("hosts"), vtest::vantrel_binary()},
                                    options);
    run.text_exists = vtest::file_exists(work.file("DAVIR/" + host));
    if (run.text_exists) run.text = vtest::read_file(work.file("DAVIR/" + host));
    return run;
}

// A name with an IPv6 and an IPv4 address, the server on IPv4 only: the
// refused first address gives way to the second, as every peer does.
TEST(CrawlNames, AddressesOfANameAreTriedInTurnAndIpv6IsReached) {
    const std::string missing = hosts_runner_missing();
    if (!missing.empty()) VTEST_MISSING(missing);
    TempDir served;
    Tree tree = build_tree(served.file("root"));
    vtest::RealServer server = vtest::start_pyftpdlib(served.file("root"));
    VTEST_REQUIRE_SERVER(server);
    const std::string port = std::to_string(server.port);
    TempDir work;
    CrawlRun run = run_with_hosts(work, "::1 two.vantrel.test\n127.0.0.1 two.vantrel.test\n",
                                  "two.vantrel.test:" + port, "Trace=1\r\n");
    ASSERT_EQ(run.result.exit_code, 0) << describe(run);
    Report report = parse_text_report(run.text);
    EXPECT_TRUE(report.trailer);
    expect_same_tree(report, tree);
    EXPECT_NE(report.header.find(" at: two.vantrel.test (127.0.0.1) "), std::string::npos) << report.header;
    const std::string trace = vtest::read_file(work.file("two.vantrel.test:" + port + ".DBG"));
    EXPECT_NE(trace.find("Connection to [::1]:" + port + " refused; trying 127.0.0.1:" + port), std::string::npos)
        << trace;

    // An address that takes no connection at all (a listener whose queue is
    // full drops the handshake) is given up after Timeout for the next.
    if (vtest::ipv6_loopback_available()) {
        const int full = socket(AF_INET6, SOCK_STREAM, 0);
        const int filler = socket(AF_INET6, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(full, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 at{};
        at.sin6_family = AF_INET6;
        at.sin6_addr = in6addr_loopback;
        at.sin6_port = htons(server.port);
        ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << "[::1]:" << port << " is taken";
        ASSERT_EQ(listen(full, 0), 0);
        ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        TempDir slow;
        CrawlRun timed = run_with_hosts(slow, "::1 two.vantrel.test\n127.0.0.1 two.vantrel.test\n",
                                        "two.vantrel.test:" + port, "Timeout=2\r\nTrace=1\r\n");
        close(filler);
        close(full);
        ASSERT_EQ(timed.result.exit_code, 0) << describe(timed);
        expect_same_tree(parse_text_report(timed.text), tree);
        const std::string slow_trace = vtest::read_file(slow.file("two.vantrel.test:" + port + ".DBG"));
        EXPECT_NE(slow_trace.find("Connection to [::1]:" + port + " timed out; trying 127.0.0.1:" + port),
                  std::string::npos)
            << slow_trace;
    }

    // Where /etc/hosts gives localhost as ::1, the name reaches a server that
    // listens on IPv6 only.
    TempDir served6;
    Tree tree6 = build_tree(served6.file("root"));
    if (!vtest::ipv6_loopback_available()) GTEST_SKIP() << "this machine has no ::1 for the rest of this test";
    vtest::PyftpdOptions v6;
    v6.family = vtest::Family::ipv6;
    vtest::RealServer server6 = vtest::start_pyftpdlib(served6.file("root"), v6);
    VTEST_REQUIRE_SERVER(server6);
    TempDir work6;
    const std::string localhost = "localhost:" + std::to_string(server6.port);
    CrawlRun over6 = run_with_hosts(work6, "::1 localhost\n", localhost, "");
    ASSERT_EQ(over6.result.exit_code, 0) << describe(over6);
    Report report6 = parse_text_report(over6.text);
    expect_same_tree(report6, tree6);
    EXPECT_NE(report6.header.find(" at: localhost (::1) "), std::string::npos) << report6.header;

    // No address takes the connection: the run says so for the last one
    // and how many were tried.
    server.stop();
    TempDir none;
    CrawlRun refused = run_with_hosts(none, "::1 two.vantrel.test\n127.0.0.1 two.vantrel.test\n",
                                      "two.vantrel.test:" + port, "");
    EXPECT_EQ(refused.result.exit_code, 1) << describe(refused);
    EXPECT_NE(refused.result.err.find("connection to 127.0.0.1:" + port +
                                      " refused (the last of the 2 addresses of two.vantrel.test)"),
              std::string::npos)
        << refused.result.err;
}

}  // namespace
