// Several servers in one run of the program: one after another or all at
// once, each with its own reports, settings and trace; a server that
// refuses the login stops none of the others, and a signal stops them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/real_servers.h"
#include "support/script_server.h"
#include "support/test_util.h"

namespace fs = std::filesystem;

using vtest::TempDir;

namespace {

// Runs the program with three settings files at a time and checks that the crawls do not disturb
// each other. The first test serves one small tree from two servers, with a server that refuses
// logins between them, and compares a run without --jobs to one with three jobs, once the lines
// holding times are dropped. The second holds two crawls in the middle of a listing, sends SIGTERM
// and looks at the exit status, the messages and the files left. Scripted servers play their
// sessions in order, so the connections a test makes must match its script.
void build_tree(const std::string& root) {
    for (const char* dir : {"/docs", "/docs/deep", "/empty"}) fs::create_directories(root + dir);
    const std::pair<const char*, int> files[] = {
        {"/readme.txt", 120}, {"/docs/read.me", 2048}, {"/docs/deep/notes.txt", 7}, {"/docs/deep/deep.bin", 1}};
    for (const auto& [path, size] : files) {
        std::ofstream(root + path).close();
        ASSERT_EQ(truncate((root + path).c_str(), size), 0);
    }
    chmod(root.c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
}

// A server that answers every login with 530, for as many runs as a test makes.
vtest::Script refusing_script(int sessions) {
    vtest::Script script;
    for (int i = 0; i < sessions; ++i) {
        // The script starts on its first connection, so only later sessions need the step to the
        // next.
        if (i > 0) script.next_connection();
        script.send("220 Ready\r\n").expect_prefix("USER ").send("530 Login incorrect.\r\n").wait_client_close();
    }
    return script;
}

// `extra` goes last and must end its own lines in CRLF.
std::string settings(const std::string& host, const std::string& extra) {
    return "[General]\r\nHost=" + host + "\r\nTls=0\r\nMlsd=0\r\nConnections=2\r\nJsonl=0\r\n" + extra;
}

// A report without the times the runs cannot share: the trailer's, and the
// HTML page's stamp of when it was written.
std::string timeless(const std::string& report) {
    std::string out;
    size_t pos = 0;
    while (pos < report.size()) {
        size_t end = report.find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then passes size() and
        // the loop ends.
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(pos, end - pos);
        if (line.find("*** END") == std::string::npos && line.find(" at: ") == std::string::npos) out += line + "\n";
        pos = end + 1;
    }
    return out;
}

struct ManyRun {
    vtest::ProcessResult result;
    std::vector<std::string> text;  // of the two good servers, in order
    std::vector<std::string> html;
};

ManyRun run_three(const std::vector<std::string>& good_hosts, const std::string& refusing_host,
                  const std::vector<std::string>& options) {
    TempDir work;
    // The two good crawls differ in search word and in DirInHtm, so a setting leaking from one
    // into the other would show in the HTML.
    vtest::write_file(work.file("a.VTR"), settings(good_hosts[0], "FindWord=read\r\nTrace=1\r\n"));
    // Without retries each run logs in here once, which is what the script's session count is
    // based on.
    vtest::write_file(work.file("refusing.VTR"), settings(refusing_host, "Retries=0\r\n"));
    vtest::write_file(work.file("b.VTR"), settings(good_hosts[1], "FindWord=deep\r\nDirInHtm=1\r\nTrace=1\r\n"));
    std::vector<std::string> command = {vtest::vantrel_binary(), "--console"};
    command.insert(command.end(), options.begin(), options.end());
    // The refusing server stands in the middle, so a good crawl still has to start after the
    // failure when they run one by one.
    command.insert(command.end(), {"a.VTR", "refusing.VTR", "b.VTR"});
    vtest::ProcessOptions process;
    process.cwd = work.path();
    process.timeout_ms = 60000;
    ManyRun run;
    run.result = vtest::run_process(command, process);
    for (const std::string& host : good_hosts) {
        run.text.push_back(vtest::read_file(work.file("DAVIR/" + host)));
        run.html.push_back(vtest::read_file(work.file("DAVIR/" + host + ".htm")));
        // Each run traced into its own file, and only its own server.
        const std::string trace = vtest::read_file(work.file(host + ".DBG"));
        // An empty trace would pass the search below without proving anything.
        EXPECT_NE(trace, "") << host;
        for (const std::string& other : good_hosts) {
            if (other != host) {
                EXPECT_EQ(trace.find(other), std::string::npos) << host << " traced " << other;
            }
        }
    }
    EXPECT_FALSE(vtest::file_exists(work.file("DAVIR/" + refusing_host)));
    return run;
}

TEST(ManyServers, ARefusedLoginStopsNoOtherAndJobsChangeNoReport) {
    TempDir served;
    build_tree(served.file("root"));
    auto first = vtest::start_pyftpdlib(served.file("root"));
    VTEST_REQUIRE_SERVER(first);
    auto second = vtest::start_pyftpdlib(served.file("root"));
    VTEST_REQUIRE_SERVER(second);
    // Two sessions, one for each run_three call below.
    vtest::ScriptServer refusing(refusing_script(2), 60000);
    const std::vector<std::string> hosts = {first.host(), second.host()};

    const ManyRun one_by_one = run_three(hosts, refusing.host(), {});
    const ManyRun at_once = run_three(hosts, refusing.host(), {"--jobs", "3"});
    for (const ManyRun* run : {&one_by_one, &at_once}) {
        const std::string& err = run->result.err;
        // One failed crawl makes the whole run exit with 1, though the other two succeed.
        EXPECT_EQ(run->result.exit_code, 1) << err;
        // One failure line, naming its crawl, and one summary line for each good server.
        EXPECT_EQ(vtest::count_of(err, "\nvantrel: refusing.VTR: ") + (err.rfind("vantrel: refusing.VTR: ", 0) == 0), 1u)
            << err;
        EXPECT_NE(err.find("530"), std::string::npos) << err;
        for (const std::string& host : hosts) {
            EXPECT_EQ(vtest::count_of(err, "; reports in DAVIR/" + host + "; 0 refused"), 1u) << err;
        }
        // The failure line and two summaries make three, so no other message carries the program's
        // prefix.
        EXPECT_EQ(vtest::count_of(err, "vantrel: "), 3u) << err;
        for (size_t i = 0; i < hosts.size(); ++i) {
            EXPECT_NE(run->text[i].find("*** END WRITE DIRECTORY WITH NO ERROR at "), std::string::npos) << run->text[i];
            EXPECT_NE(run->text[i].find("/docs/deep/notes.txt"), std::string::npos) << run->text[i];
        }
    }
    // Each crawl kept its own search word while the others ran between its steps.
    EXPECT_NE(timeless(one_by_one.html[0]), timeless(one_by_one.html[1]));
    // The run without --jobs is the reference: the same host must give the same reports when all
    // three crawls overlap.
    for (size_t i = 0; i < hosts.size(); ++i) {
        EXPECT_EQ(timeless(at_once.text[i]), timeless(one_by_one.text[i])) << hosts[i];
        EXPECT_EQ(timeless(at_once.html[i]), timeless(one_by_one.html[i])) << hosts[i];
    }
    // Both refused sessions were played to their end.
    EXPECT_TRUE(refusing.wait_done(10000)) << refusing.report();
}

// A server that lists its root and then holds the listing of /sub back.
vtest::Script holding_script() {
    vtest::Script script;
    // The root's listing names one directory, so the next command is STAT /sub. Its answer never
    // comes, which keeps the crawl running until the signal.
    script.login_anonymous()
        .expect("STAT /")
        .send("211-status of /\r\n"
              "drwxr-xr-x   2 ftp      ftp          4096 Jan 12  2020 sub\r\n"
              "211 End\r\n")
        .expect("STAT /sub")
        .hold_open();
    return script;
}

bool asked_for_sub(const vtest::ScriptServer& server) {
    for (const std::string& line : server.lines()) {
        if (line == "STAT /sub") return true;
    }
    return false;
}

// SIGTERM while two crawls run ends both, each keeping its journal, and the
// third never starts.
TEST(ManyServers, ASignalEndsEveryRunningCrawlAndStartsNoMore) {
    vtest::ScriptServer first(holding_script(), 30000);
    vtest::ScriptServer second(holding_script(), 30000);
    vtest::ScriptServer third(holding_script(), 30000);
    TempDir work;
    const std::string stat = "FullRFC959=1\r\nConnections=1\r\n";
    vtest::write_file(work.file("a.VTR"), settings(first.host(), stat));
    vtest::write_file(work.file("b.VTR"), settings(second.host(), stat));
    vtest::write_file(work.file("c.VTR"), settings(third.host(), stat));
    const std::string err_path = work.file("err");
    // Forked by hand because the test needs the pid to send the signal while the program still
    // runs.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves through _exit, so it does not run the test program's exit handlers or
        // flush its copied buffers.
        if (chdir(work.path().c_str()) != 0) _exit(127);
        const int null_fd = open("/dev/null", O_RDWR);
        // Errors go to a file, which can be read after the program ends and cannot fill up and
        // block it as a pipe could.
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_fd, 2);
        // Two jobs for three crawls: c.VTR has to wait for a free place, which the held listings
        // do not give.
        execl(vtest::vantrel_binary().c_str(), "vantrel", "--console", "--jobs", "2", "a.VTR", "b.VTR", "c.VTR",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Waits up to 200 x 50 ms = 10 s until both crawls are in the held listing; a signal sent
    // earlier might find only one of them running.
    for (int i = 0; i < 200 && !(asked_for_sub(first) && asked_for_sub(second)); ++i) usleep(50 * 1000);
    EXPECT_TRUE(asked_for_sub(first) && asked_for_sub(second)) << first.report() << second.report();
    kill(pid, SIGTERM);
    int status = 0;
    bool reaped = false;
    // Polls with WNOHANG for up to 10 s, so a program that ignores the signal fails the test and
    // does not hang it.
    for (int i = 0; i < 200 && !reaped; ++i) {
        reaped = waitpid(pid, &status, WNOHANG) == pid;
        if (!reaped) usleep(50 * 1000);
    }
    // Kills and reaps the child before the assertion below can leave the test.
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(reaped) << "vantrel did not end after the signal";
    const std::string err = vtest::read_file(err_path);
    // A normal exit shows that the program handled SIGTERM; the signal's default action would have
    // ended it without an exit status.
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_EQ(vtest::count_of(err, "vantrel: a.VTR: interrupted"), 1u) << err;
    EXPECT_EQ(vtest::count_of(err, "vantrel: b.VTR: interrupted"), 1u) << err;
    EXPECT_EQ(err.find("c.VTR"), std::string::npos) << err;
    EXPECT_EQ(third.connections(), 0);
    // The .state file is the journal an interrupted crawl must leave behind.
    for (const vtest::ScriptServer* server : {&first, &second}) {
        EXPECT_TRUE(vtest::file_exists(work.file("DAVIR/" + server->host() + ".state"))) << server->host();
    }
}

}  // namespace
