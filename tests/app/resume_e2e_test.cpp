// An interrupted crawl goes on with --resume: killed (SIGKILL) at several
// moments or stopped with SIGINT, then resumed, it leaves the same reports as
// a crawl never interrupted (the JSON report too, but for the run's times),
// and no journal once it has ended.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/real_servers.h"
#include "support/test_util.h"

namespace fs = std::filesystem;
using vtest::TempDir;

namespace {

// 6,321 directories on three levels and as many files: pyftpdlib over one
// session takes a few seconds, long enough for journals along the way.
void build_tree(const std::string& root) {
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 15; ++b) {
            for (int c = 0; c < 20; ++c) {
                const std::string dir = root + "/a" + std::to_string(a) + "/b " + std::to_string(b) + "/c" +
                                        std::to_string(c);
                fs::create_directories(dir);
                std::ofstream(dir + (b == 3 ? "/match-" : "/other-") + std::to_string(c) + ".txt") << "x";
            }
        }
    }
}

struct Reports {
    std::string text, html, refused, jsonl;
    bool journal = false;
};

// The JSON report but the times its closing object gives the run.
std::string without_run_times(std::string jsonl) {
    for (const char* key : {"\"start\":\"", "\"end\":\""}) {
        const size_t at = jsonl.rfind(key);
        if (at != std::string::npos) jsonl.erase(at, std::strlen(key) + 20);
    }
    return jsonl;
}

// Everything but the trailer's time: the text report and the page up to it.
std::string before_trailer(const std::string& text, const std::string& trailer) {
    return text.substr(0, text.find(trailer));
}

Reports read_reports(const TempDir& work, const std::string& host) {
    const std::string base = work.file("DAVIR/" + host);
    Reports r;
    r.text = before_trailer(vtest::read_file(base), "*** END WRITE DIRECTORY");
    r.html = before_trailer(vtest::read_file(base + ".htm"), "<p>*** END WRITE DIRECTORY");
    if (vtest::file_exists(base + ".refused")) r.refused = vtest::read_file(base + ".refused");
    r.jsonl = without_run_times(vtest::read_file(base + ".jsonl"));
    r.journal = vtest::file_exists(base + ".state");
    return r;
}

vtest::ProcessResult run(const TempDir& work, const std::vector<std::string>& args) {
    vtest::ProcessOptions options;
    options.cwd = work.path();
    options.timeout_ms = 120000;
    std::vector<std::string> argv{vtest::vantrel_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return vtest::run_process(argv, options);
}

// Starts a crawl and sends `number` after `after_ms`; false when the crawl
// was over before that.
bool interrupt_after(const TempDir& work, int after_ms, int number) {
    const pid_t pid = vtest::spawn_process({vtest::vantrel_binary(), "site.VTR"}, work.file("first.log"), work.path());
    EXPECT_GT(pid, 0);
    if (pid <= 0) return false;
    usleep(static_cast<useconds_t>(after_ms) * 1000);
    const bool running = vtest::process_running(pid) == 1;
    if (running) kill(pid, number);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) != pid; ++i) usleep(50 * 1000);
    return running;
}

TEST(Resume, InterruptedCrawlsResumedGiveTheReportsOfAnUninterruptedOne) {
    TempDir served;
    build_tree(served.file("root"));
    vtest::RealServer server = vtest::start_pyftpdlib(served.file("root"));
    VTEST_REQUIRE_SERVER(server);
    const std::string settings = "[General]\r\nHost=" + server.host() +
                                 "\r\nMyRootIs=/\r\nTimeout=20\r\nTls=0\r\nMlsd=0\r\nConnections=1\r\n"
                                 "FindWord=match-3\r\nDirInHtm=1\r\nTrace=1\r\nTraceLen=100000\r\n";
    TempDir whole;
    vtest::write_file(whole.file("site.VTR"), settings);
    const vtest::ProcessResult plain = run(whole, {"site.VTR"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const Reports expected = read_reports(whole, server.host());
    EXPECT_FALSE(expected.journal) << "a finished crawl leaves no journal";
    ASSERT_NE(expected.text.find("/a19/b 14/c19/other-19.txt"), std::string::npos);
    ASSERT_NE(expected.jsonl.find("\"completed\":true}}\n"), std::string::npos) << "the JSON report is whole";

    const struct {
        int after_ms;
        int number;
    } cases[] = {{150, SIGKILL}, {700, SIGKILL}, {1300, SIGKILL}, {1900, SIGKILL}, {2600, SIGKILL}, {1500, SIGINT}};
    int resumed_midway = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.number << " after " << c.after_ms << " ms");
        TempDir work;
        vtest::write_file(work.file("site.VTR"), settings);
        if (!interrupt_after(work, c.after_ms, c.number)) continue;  // this machine crawled faster
        ASSERT_TRUE(read_reports(work, server.host()).journal) << vtest::read_file(work.file("first.log"));
        const vtest::ProcessResult resumed = run(work, {"--resume", "site.VTR"});
        ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
        const Reports got = read_reports(work, server.host());
        EXPECT_EQ(got.text, expected.text);
        EXPECT_EQ(got.html, expected.html);
        EXPECT_EQ(got.refused, expected.refused);
        EXPECT_EQ(got.jsonl, expected.jsonl);
        EXPECT_FALSE(got.journal);
        const std::string trace = vtest::read_file(work.file(server.host() + ".DBG"));
        const size_t said = trace.find("Resuming the crawl of ");
        EXPECT_NE(said, std::string::npos);
        if (said != std::string::npos && trace.find(": 0 of its", said) == std::string::npos) ++resumed_midway;
    }
    EXPECT_GT(resumed_midway, 0) << "no crawl went on from past its start directory";
}

TEST(Resume, AJournalOfAnotherCrawlIsRefused) {
    TempDir served;
    build_tree(served.file("root"));
    vtest::RealServer server = vtest::start_pyftpdlib(served.file("root"));
    VTEST_REQUIRE_SERVER(server);
    TempDir work;
    const std::string head = "[General]\r\nHost=" + server.host() + "\r\nTimeout=20\r\nTls=0\r\nConnections=1\r\n";
    vtest::write_file(work.file("site.VTR"), head + "MyRootIs=/\r\n");
    ASSERT_TRUE(interrupt_after(work, 700, SIGKILL));
    vtest::write_file(work.file("site.VTR"), head + "MyRootIs=/a1\r\n");
    const vtest::ProcessResult refused = run(work, {"--resume", "site.VTR"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("of another crawl"), std::string::npos) << refused.err;
    EXPECT_TRUE(read_reports(work, server.host()).journal) << "the journal is left for its own crawl";
}

}  // namespace
