// Whole crawls over several sessions at once against vsftpd, pyftpdlib and
// Twisted: the reports are the same bytes whatever Connections is, a server
// that takes fewer sessions leaves the crawl to those it has, and a session
// lost in the middle of the crawl is replaced with no entry lost or written
// twice, until the retries are spent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/real_servers.h"
#include "support/test_util.h"

namespace fs = std::filesystem;
using vtest::TempDir;

namespace {

// Paths from the served root, "/d1_0/f1_2.dat".
using Paths = std::set<std::string>;

// Forty directories on three levels, five files in each, every fifth name
// with a blank, and empty directories near the top, in the middle and at
// the bottom: enough directories for sixteen sessions to share, and no
// links, which the three servers each treat in their own way.
Paths build_tree(const std::string& root) {
    vtest::ProcessResult r = vtest::run_process({vtest::system_python(), vtest::source_dir() + "/tools/gen_tree.py",
                                                 root, "--breadth", "3", "--depth", "3", "--files", "5", "--blanks"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* empty : {"/empty one", "/d1_0/empty", "/d1_2 x/d2_2/d3_2/no files"})
        fs::create_directories(root + empty);
    Paths paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // The servers read the tree as another user.
        chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
        paths.insert(entry.path().string().substr(root.size()));
    }
    return paths;
}

Paths limit_depth(const Paths& paths, long level_deep) {
    Paths out;
    for (const auto& p : paths)
        if (std::count(p.begin(), p.end(), '/') <= level_deep) out.insert(p);
    return out;
}

struct Crawl {
    vtest::ProcessResult result;
    // The text report and the page up to their trailers, whose time is the
    // only thing that may differ from one crawl to the next.
    std::string text, html, refused, trace;
    bool trailer = false;
};

// `settings` come first: the first of a key counts. Timeout is short, so
// that a crawl that hangs fails the test well within its time.
Crawl crawl(const vtest::RealServer& server, const std::string& settings) {
    TempDir work;
    vtest::write_file(work.file("site.VTR"), "[General]\r\nHost=" + server.host() + "\r\n" + settings +
                                                 "MyRootIs=/\r\nTimeout=10\r\nTrace=1\r\nFindWord=x\r\nDirInHtm=1\r\n");
    Crawl c;
    vtest::ProcessOptions options;
    options.cwd = work.path();
    options.timeout_ms = 60000;
    c.result = vtest::run_process({vtest::vantrel_binary(), "site.VTR"}, options);
    const std::string base = work.file("DAVIR/" + server.host());
    const std::string text = vtest::read_file(base);
    const size_t end = text.find("*** END WRITE DIRECTORY");
    c.trailer = end != std::string::npos;
    c.text = text.substr(0, end);
    const std::string html = vtest::read_file(base + ".htm");
    c.html = html.substr(0, html.find("<p>*** END WRITE DIRECTORY"));
    if (vtest::file_exists(base + ".refused")) c.refused = vtest::read_file(base + ".refused");
    c.trace = vtest::read_file(work.file(server.host() + ".DBG"));
    return c;
}

// What a failure needs to be understood: how the run ended, and the pool's
// own trace lines rather than every entry.
std::string describe(const Crawl& c) {
    std::string news;
    size_t pos = 0;
    while (pos < c.trace.size()) {
        size_t end = c.trace.find('\n', pos);
        if (end == std::string::npos) end = c.trace.size();
        const std::string line = c.trace.substr(pos, end - pos);
        for (const char* word : {"Session ", "Connection lost", "Timeout after", "Try to connect"})
            if (line.find(word) != std::string::npos) {
                news += line + "\n";
                break;
            }
        pos = end + 1;
    }
    return "exit " + std::to_string(c.result.exit_code) + (c.result.timed_out ? " (timed out)" : "") +
           "\nstderr: " + c.result.err + "\ntrace, the sessions' lines:\n" + news;
}

// The text report's paths, in its order, past the header line.
std::vector<std::string> report_paths(const std::string& text) {
    std::vector<std::string> paths;
    size_t pos = text.find('\n');
    while (pos != std::string::npos && pos + 1 < text.size()) {
        const size_t end = text.find('\n', pos + 1);
        std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "%10s %5s %12s %s": date, time, size, then the path.
        if (line.size() > 30) paths.push_back(line.substr(30));
        pos = end;
    }
    return paths;
}

void expect_each_once(const std::string& text, const Paths& expected) {
    const std::vector<std::string> paths = report_paths(text);
    const Paths unique(paths.begin(), paths.end());
    EXPECT_EQ(unique.size(), paths.size()) << "an entry written twice:\n" << text;
    EXPECT_EQ(unique, expected);
}

void expect_same_reports(const Crawl& c, const Crawl& reference) {
    EXPECT_EQ(c.text, reference.text);
    EXPECT_EQ(c.html, reference.html);
    EXPECT_EQ(c.refused, reference.refused);
}

// The listing methods, as settings lines.
struct Method {
    const char* name;
    const char* settings;
    bool over_data;  // a data connection per listing, not STAT's replies
};
const Method STAT_LISTINGS{"STAT", "FullRFC959=1\r\nMlsd=0\r\n", false};
const Method LIST_PASSIVE{"LIST passive", "FullRFC959=0\r\nMlsd=0\r\nPassive=1\r\n", true};
const Method LIST_ACTIVE{"LIST active", "FullRFC959=0\r\nMlsd=0\r\nPassive=0\r\n", true};
const Method MLSD_PASSIVE{"MLSD", "FullRFC959=0\r\nMlsd=1\r\nPassive=1\r\n", true};

std::string with_connections(const Method& method, int count) {
    return std::string(method.settings) + "Connections=" + std::to_string(count) + "\r\n";
}

class EveryCount : public ::testing::TestWithParam<std::string> {
protected:
    vtest::RealServer start(const std::string& root) const {
        if (GetParam() == "vsftpd") return vtest::start_vsftpd(root);
        if (GetParam() == "pyftpdlib") return vtest::start_pyftpdlib(root);
        return vtest::start_twisted(root);
    }
    // Twisted lists no path over STAT; only pyftpdlib offers MLSD. pyftpdlib's
    // connect back in active mode stalls now and then when several sessions
    // ask for one at once (its own connect never completes, on a loaded
    // machine in about one run of three): its active mode is tested with one
    // session (crawl_e2e_test.cpp).
    std::vector<Method> methods() const {
        if (GetParam() == "vsftpd") return {STAT_LISTINGS, LIST_PASSIVE, LIST_ACTIVE};
        if (GetParam() == "pyftpdlib") return {STAT_LISTINGS, LIST_PASSIVE, MLSD_PASSIVE};
        return {LIST_PASSIVE, LIST_ACTIVE};
    }
};

// However many sessions share the walk, the reports come out in its order,
// byte for byte as one session writes them.
TEST_P(EveryCount, ReportsAreTheSameBytesForEveryConnections) {
    TempDir served;
    const Paths tree = build_tree(served.file("root"));
    auto server = start(served.file("root"));
    VTEST_REQUIRE_SERVER(server);
    for (const Method& method : methods()) {
        SCOPED_TRACE(method.name);
        const Crawl one = crawl(server, with_connections(method, 1));
        ASSERT_EQ(one.result.exit_code, 0) << describe(one);
        EXPECT_TRUE(one.trailer);
        expect_each_once(one.text, tree);
        EXPECT_NE(one.html.find("/d1_2 x/d2_1 x</a>"), std::string::npos) << one.html;
        for (int count : {2, 4, 16}) {
            SCOPED_TRACE("Connections=" + std::to_string(count));
            const Crawl many = crawl(server, with_connections(method, count));
            // A failed count leaves the other counts and methods to be seen.
            EXPECT_EQ(many.result.exit_code, 0) << describe(many);
            if (many.result.exit_code != 0) continue;
            EXPECT_TRUE(many.trailer);
            expect_same_reports(many, one);
            // Else the crawl proves nothing about sharing the walk.
            EXPECT_GT(vtest::count_of(many.trace, "Try to connect with"), 1u) << describe(many);
        }
    }
    // The depth limit is the walk's, whoever lists.
    const Method method = methods().front();
    const Crawl one = crawl(server, "LevelDeep=2\r\n" + with_connections(method, 1));
    const Crawl four = crawl(server, "LevelDeep=2\r\n" + with_connections(method, 4));
    ASSERT_EQ(one.result.exit_code, 0) << describe(one);
    ASSERT_EQ(four.result.exit_code, 0) << describe(four);
    expect_each_once(one.text, limit_depth(tree, 2));
    expect_same_reports(four, one);
}

INSTANTIATE_TEST_SUITE_P(Servers, EveryCount, ::testing::Values("vsftpd", "pyftpdlib", "twisted"),
                         [](const auto& info) { return info.param; });

// A server that takes two sessions from an address: the third is refused at
// the greeting, the crawl ends whole with two, and asks for no fourth.
TEST(ConnectionsRefused, TwoSessionsFinishTheCrawl) {
    TempDir served;
    const Paths tree = build_tree(served.file("root"));
    vtest::PyftpdOptions options;
    options.max_cons_per_ip = 2;
    auto server = vtest::start_pyftpdlib(served.file("root"), options);
    VTEST_REQUIRE_SERVER(server);
    const Crawl one = crawl(server, with_connections(LIST_PASSIVE, 1));
    const Crawl four = crawl(server, with_connections(LIST_PASSIVE, 4));
    ASSERT_EQ(one.result.exit_code, 0) << describe(one);
    ASSERT_EQ(four.result.exit_code, 0) << describe(four);
    EXPECT_TRUE(four.trailer);
    expect_each_once(four.text, tree);
    expect_same_reports(four, one);
    EXPECT_NE(four.trace.find("Session 3 refused (the server refused the connection: 421 Too many connections"),
              std::string::npos)
        << describe(four);
    EXPECT_NE(four.trace.find("the crawl goes on with 2 sessions"), std::string::npos) << describe(four);
    EXPECT_EQ(vtest::count_of(four.trace, "Try to connect with"), 3u) << describe(four);
}

// The listing command that meets the fault: about the middle of the 41
// listings, while other sessions have directories of their own.
constexpr int FAULT_AT = 12;

struct FaultCase {
    const char* fault;
    // What the trace gives as the cause; "" where it depends on what the
    // session was doing when the connection went (reading, or sending a
    // STAT ahead).
    const char* cause;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.fault; }

class LostSession : public ::testing::TestWithParam<FaultCase> {};

// A session lost mid-crawl (its control connection reset, gone silent, or
// closed with 421), at the command or after part of a listing: a new
// session lists its directory again, and the reports are those of a crawl
// without the fault.
TEST_P(LostSession, IsReplacedAndTheReportsStayWhole) {
    const FaultCase& fault = GetParam();
    TempDir served;
    const Paths tree = build_tree(served.file("root"));
    auto healthy = vtest::start_pyftpdlib(served.file("root"));
    VTEST_REQUIRE_SERVER(healthy);
    for (const Method& method : {STAT_LISTINGS, LIST_PASSIVE, MLSD_PASSIVE}) {
        // Timeout is what a silent session costs.
        const std::string settings = "Timeout=3\r\n" + with_connections(method, 4);
        const Crawl reference = crawl(healthy, settings);
        ASSERT_EQ(reference.result.exit_code, 0) << describe(reference);
        for (bool mid_transfer : {false, true}) {
            if (mid_transfer && !method.over_data) continue;
            SCOPED_TRACE(std::string(method.name) + (mid_transfer ? ", mid-listing" : ", at the command"));
            vtest::PyftpdOptions options;
            options.fault = fault.fault;
            options.fault_at = FAULT_AT;
            options.fault_mid_transfer = mid_transfer;
            auto server = vtest::start_pyftpdlib(served.file("root"), options);
            VTEST_REQUIRE_SERVER(server);
            Crawl c = crawl(server, settings);
            // The page's links name the server by its port.
            const std::string from = server.host(), to = healthy.host();
            for (size_t at = c.html.find(from); at != std::string::npos; at = c.html.find(from, at + to.size()))
                c.html.replace(at, from.size(), to);
            EXPECT_EQ(c.result.exit_code, 0) << describe(c);
            if (c.result.exit_code != 0) continue;
            EXPECT_TRUE(c.trailer);
            expect_each_once(c.text, tree);
            expect_same_reports(c, reference);
            const size_t lost = c.trace.find("Connection lost (");
            ASSERT_NE(lost, std::string::npos) << describe(c);
            const std::string line = c.trace.substr(lost, c.trace.find('\n', lost) - lost);
            EXPECT_NE(line.find("): a new session in 1 s (retry 1 of 3 for /"), std::string::npos) << line;
            EXPECT_NE(line.find(fault.cause), std::string::npos) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, LostSession,
                         ::testing::Values(FaultCase{"reset", ""},
                                           FaultCase{"silent", "(no answer from the server for 3 s"},
                                           FaultCase{"421", ""}),
                         [](const auto& info) { return std::string("fault_") + info.param.fault; });

// Every listing from the third on is reset: each directory's one retry is
// spent, the run ends with its cause and the summary on stderr, and the
// report keeps the entries written before, without a trailer.
TEST(SpentRetries, EndTheRunAndKeepTheEntries) {
    TempDir served;
    const Paths tree = build_tree(served.file("root"));
    vtest::PyftpdOptions options;
    options.fault = "reset";
    options.fault_at = 3;
    options.fault_every = true;
    auto server = vtest::start_pyftpdlib(served.file("root"), options);
    VTEST_REQUIRE_SERVER(server);
    const Crawl c = crawl(server, "Retries=1\r\n" + with_connections(LIST_PASSIVE, 4));
    EXPECT_EQ(c.result.exit_code, 1) << describe(c);
    // The cause, then the summary of what was walked.
    const std::string cause = vtest::without_summary(c.result.err);
    EXPECT_EQ(std::count(cause.begin(), cause.end(), '\n'), 1) << c.result.err;
    EXPECT_EQ(cause.rfind("vantrel: ", 0), 0u) << c.result.err;
    EXPECT_TRUE(c.result.err.ends_with("; ended early\n")) << c.result.err;
    EXPECT_FALSE(c.trailer);
    EXPECT_NE(c.trace.find("(retry 1 of 1 for /"), std::string::npos) << describe(c);
    // The root was listed before the faults began; what came after it may
    // be there or not, but once and from the tree.
    const std::vector<std::string> paths = report_paths(c.text);
    const Paths written(paths.begin(), paths.end());
    const Paths top = limit_depth(tree, 1);
    EXPECT_EQ(written.size(), paths.size()) << c.text;
    EXPECT_TRUE(std::includes(written.begin(), written.end(), top.begin(), top.end())) << c.text;
    EXPECT_TRUE(std::includes(tree.begin(), tree.end(), written.begin(), written.end())) << c.text;
}

}  // namespace
