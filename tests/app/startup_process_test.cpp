// The program as a process: answers before any work, start-up refusals with
// exit code 2, and runs that end early (no server, Ctrl-C) with code 1.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/script_server.h"
#include "support/test_util.h"

namespace {

vtest::ProcessResult run_vantrel(const vtest::TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {vtest::vantrel_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    vtest::ProcessOptions options;
    options.cwd = dir.path();
    options.timeout_ms = 30000;
    return vtest::run_process(argv, options);
}

int count_lines(const std::string& text) {
    int lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    return lines;
}

TEST(Startup, HelpAndVersionAnswerFirst) {
    vtest::TempDir dir;
    vtest::ProcessResult help = run_vantrel(dir, {"site.VTR", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: vantrel", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    vtest::ProcessResult version = run_vantrel(dir, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "vantrel " VANTREL_VERSION "\n");

    // Nothing was read or written for either.
    EXPECT_FALSE(vtest::file_exists(dir.file("DAVIR")));
}

TEST(Startup, UnusableCommandLineIsAStartupFailure) {
    vtest::TempDir dir;
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        // Without a terminal there is no editor to fall back on.
        {{}, "usage: vantrel"},
        {{"\""}, "usage: vantrel"},
        // Cutting it would load some other file.
        {{std::string(5000, 'n')}, "too long"},
    };
    for (const auto& c : cases) {
        vtest::ProcessResult r = run_vantrel(dir, c.args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The command-line forms all reach the same file in the working directory,
// whose Host would put the trace file outside it.
TEST(Startup, UnsafeHostIsRefused) {
    vtest::TempDir dir;
    const std::string outside = "vantrel-escape-" + std::to_string(getpid());
    const std::string settings = "[General]\nHost=../" + outside + "\nTrace=255\nTimeout=5\n";
    ASSERT_TRUE(vtest::write_file(dir.file("my site.VTR"), settings));

    const std::vector<std::vector<std::string>> forms = {
        {"my", "site.VTR"},
        {"\"my site.VTR\""},
        {dir.file("my site.VTR")},
    };
    for (const auto& args : forms) {
        vtest::ProcessResult r = run_vantrel(dir, args);
        EXPECT_EQ(r.exit_code, 2) << args[0] << "\n" << r.err;
        EXPECT_NE(r.err.find("cannot name a file"), std::string::npos) << r.err;
    }
    const std::string parent = dir.path().substr(0, dir.path().rfind('/') + 1);
    EXPECT_FALSE(vtest::file_exists(parent + outside + ".DBG"));
    EXPECT_FALSE(vtest::file_exists(dir.file("DAVIR")));
}

TEST(Startup, NoServerListeningEndsEarlyWithOneLine) {
    vtest::TempDir dir;
    const uint16_t port = vtest::free_port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(vtest::write_file(dir.file("site.VTR"),
                                  "[General]\nHost=127.0.0.1:" + std::to_string(port) + "\nTimeout=10\n"));

    vtest::ProcessResult r = run_vantrel(dir, {"site.VTR"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.rfind("vantrel: ", 0), 0u) << r.err;
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
}

// run_process cannot signal its child midway, so this one starts the program
// itself; every wait is bounded and the child is killed by its PID at worst.
TEST(Startup, InterruptWhileTheServerIsSilent) {
    vtest::Script script;
    script.hold_open();
    vtest::ScriptServer server(std::move(script), 20000);

    vtest::TempDir dir;
    ASSERT_TRUE(vtest::write_file(dir.file("site.VTR"), "[General]\nHost=" + server.host() + "\nTimeout=60\n"));
    const std::string err_path = dir.file("stderr.txt");
    const std::string binary = vtest::vantrel_binary();
    const std::string settings = dir.file("site.VTR");

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0 || chdir(dir.path().c_str()) != 0) {
            _exit(127);
        }
        dup2(in, 0);
        dup2(err, 1);
        dup2(err, 2);
        execl(binary.c_str(), binary.c_str(), settings.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    auto wait_for_exit = [pid](int timeout_ms, int* status) {
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            if (waitpid(pid, status, WNOHANG) == pid) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };

    bool connected = false;
    for (int waited = 0; waited < 10000 && !connected; waited += 20) {
        connected = server.connections() > 0;
        if (!connected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int status = 0;
    bool exited = false;
    if (connected) {
        // The connection is up while the greeting never comes: the program is
        // waiting in its message loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, SIGINT);
        exited = wait_for_exit(10000, &status);
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    server.stop();

    const std::string err = vtest::read_file(err_path);
    ASSERT_TRUE(connected) << err;
    ASSERT_TRUE(exited) << err;
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_NE(err.find("vantrel: interrupted\n"), std::string::npos) << err;
}

}  // namespace
