// The program as a process: answers before any work, start-up refusals with
// exit code 2 (before any lookup or connection), and runs that end early (no
// server, Ctrl-C) with code 1.
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Makes every later socket() of this process and its children fatal
// (SIGSYS). Both a host lookup (DNS, nscd) and a connection need one, so
// nothing leaves the machine, and a program that still exits by itself has
// looked nothing up. Only the syscall number is checked: the program runs
// in the build's own architecture.
bool forbid_sockets() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct Confined {
    bool exited = false;
    int exit_code = -1;
    int term_signal = 0;
    std::string output;  // standard output and error together
};

// run_vantrel under forbid_sockets; exit code 126 when the filter could not
// be set. Waits at most 30 s, then kills the child by its PID.
Confined run_without_sockets(const vtest::TempDir& dir, const std::vector<std::string>& args) {
    const std::string output_path = dir.file("output.txt");
    std::vector<std::string> words = {vtest::vantrel_binary()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Confined result;
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (!forbid_sockets()) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    for (int waited = 0; waited < 30000 && !result.exited; waited += 10) {
        result.exited = waitpid(pid, &status, WNOHANG) == pid;
        if (!result.exited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!result.exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (result.exited && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    result.output = vtest::read_file(output_path);
    unlink(output_path.c_str());
    return result;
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
    const std::string version = "vantrel " VANTREL_VERSION "\n";
    const struct {
        std::vector<std::string> args;
        bool help;  // else the version
    } cases[] = {
        {{"-h"}, true},
        {{"site.VTR", "--help"}, true},
        {{"--version", "--help"}, true},
        {{"-V"}, false},
        {{"--console", "--version", "site.VTR"}, false},
    };
    for (const auto& c : cases) {
        vtest::ProcessResult r = run_vantrel(dir, c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0];
        EXPECT_EQ(r.err, "");
        if (c.help) {
            EXPECT_EQ(r.out.rfind("usage: vantrel", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, version);
        }
    }
    // The help documents every exit code.
    const std::string help = run_vantrel(dir, {"--help"}).out;
    for (const char* line : {"\n  0  every directory was listed", "\n  1  the run ended early",
                             "\n  2  start-up failure", "\n  3  the walk went through the whole tree"}) {
        EXPECT_NE(help.find(line), std::string::npos) << line;
    }

    // And every settings key with its default.
    for (const char* key :
         {"Host=", "MyRootIs=/", "User=anonymous", "Password=", "FindWord=", "LevelDeep=0", "DirInHtm=0", "IWantName=0",
          "LaunchBrowser=0", "FullRFC959=0", "Passive=1", "Mlsd=1", "FollowLinks=0", "Connections=4", "Retries=3",
          "ListAhead=8", "Timeout=60", "MaxEntries=1000000", "Tls=3", "TlsVerify=1", "TlsFingerprint=", "Trace=0",
          "TraceLen=80"}) {
        EXPECT_NE(help.find(key), std::string::npos) << key;
    }

    // Nothing was read or written for any of them.
    EXPECT_FALSE(vtest::file_exists(dir.file("DAVIR")));
}

TEST(Startup, UnusableCommandLineIsAStartupFailure) {
    vtest::TempDir dir;
    ASSERT_TRUE(vtest::write_file(dir.file("site.VTR"), "[General]\nHost=127.0.0.1:1\n"));
    const std::string usage_line = "usage: vantrel [--gui | --console] [--resume] [SETTINGS-FILE]\n";
    const struct {
        std::vector<std::string> args;
        std::string err;  // the whole of standard error, or a part of it
        bool whole;
    } cases[] = {
        // Without a terminal there is no editor to fall back on.
        {{}, "usage: vantrel", false},
        {{"\""}, "usage: vantrel", false},
        // Cutting it would load some other file.
        {{std::string(5000, 'n')}, "too long", false},
        {{"--bogus"}, "vantrel: unknown option \"--bogus\"\n" + usage_line, true},
        {{"site.VTR", "-x"}, "vantrel: unknown option \"-x\"\n" + usage_line, true},
        {{"-"}, "vantrel: unknown option \"-\"\n" + usage_line, true},
        // A refusal wins over the help.
        {{"--help", "--bogus"}, "vantrel: unknown option \"--bogus\"\n" + usage_line, true},
        {{"site.VTR", "other.VTR"},
         "vantrel: one settings file at a time, not 2 (quote a name that holds blanks)\n" + usage_line, true},
        {{"my", "site.VTR"},
         "vantrel: one settings file at a time, not 2 (quote a name that holds blanks)\n" + usage_line, true},
        {{"--resume"}, "vantrel: --resume needs the settings file of the crawl\n" + usage_line, true},
        // No crawl of it was interrupted (nothing connects: 127.0.0.1:1).
        {{"--resume", "site.VTR"}, "vantrel: no crawl to go on with: ", false},
        // After "--" a name may start with "-"; this one does not exist.
        {{"--", "-site.VTR"}, "vantrel: " + dir.file("-site.VTR") + ": No such file or directory\n", true},
    };
    for (const auto& c : cases) {
        vtest::ProcessResult r = run_vantrel(dir, c.args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        if (c.whole) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(vtest::file_exists(dir.file("DAVIR")));
}

// The command-line forms all reach the same file in the working directory,
// whose Host would put the trace file outside it.
TEST(Startup, UnsafeHostIsRefused) {
    vtest::TempDir dir;
    const std::string outside = "vantrel-escape-" + std::to_string(getpid());
    const std::string settings = "[General]\nHost=../" + outside + "\nTrace=255\nTimeout=5\n";
    ASSERT_TRUE(vtest::write_file(dir.file("my site.VTR"), settings));

    const std::vector<std::vector<std::string>> forms = {
        {"my site.VTR"},
        {"\"my site.VTR\""},
        {dir.file("my site.VTR")},
    };
    for (const auto& args : forms) {
        vtest::ProcessResult r = run_vantrel(dir, args);
        EXPECT_EQ(r.exit_code, 2) << args[0] << "\n" << r.err;
        EXPECT_EQ(r.err, "vantrel: Host \"../" + outside + "\" cannot name a file\n");
    }
    const std::string parent = dir.path().substr(0, dir.path().rfind('/') + 1);
    EXPECT_FALSE(vtest::file_exists(parent + outside + ".DBG"));
    EXPECT_FALSE(vtest::file_exists(dir.file("DAVIR")));
}

// A settings file that names no usable server ends the start-up with exit
// code 2 and one line, before anything is looked up or connected to: the
// built-in host is a placeholder, and no test may reach it. The last row
// shows that the filter does stop a program that gets as far as a lookup.
TEST(Startup, SettingsThatNameNoServerAreRefusedBeforeAnyLookup) {
    vtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("folder.VTR").c_str(), 0700), 0);
    const uint16_t port = vtest::free_port();
    ASSERT_NE(port, 0);
    const std::string secret = "pw-" + std::string(300, 's');
    const struct {
        const char* content;  // of site.VTR; nullptr: the file named is not written
        std::string name;
        std::string said;  // the whole output, @ standing for the file's path; "" for the filter's row
    } cases[] = {
        {nullptr, "absent.VTR", "vantrel: @: No such file or directory\n"},
        {nullptr, "folder.VTR", "vantrel: @: Is a directory\n"},
        {"", "empty.VTR", "vantrel: no Host in @\n"},
        {"[Other]\nHost=127.0.0.1\n", "site.VTR", "vantrel: no Host in @\n"},
        {"[General]\nUser=me\nTrace=255\n", "site.VTR", "vantrel: no Host in @\n"},
        {"[General]\nHost=ftp.example.org\nTrace=255\n", "site.VTR",
         "vantrel: Host ftp.example.org in @ is only a placeholder: set Host to the FTP server to walk\n"},
        // Behind a byte order mark, with a port and in capitals it is the same host.
        {"\xEF\xBB\xBF[General]\r\nHost=FTP.EXAMPLE.ORG:21\r\n", "site.VTR",
         "vantrel: Host FTP.EXAMPLE.ORG:21 in @ is only a placeholder: set Host to the FTP server to walk\n"},
        {"[General]\nHost=127.0.0.1:99999\n", "site.VTR",
         "vantrel: Host \"127.0.0.1:99999\": the port must be a number from 1 to 65535, not \"99999\"\n"},
        {"[General]\nHost=ftp://127.0.0.1/\n", "site.VTR",
         "vantrel: Host \"ftp://127.0.0.1/\" is a URL: give the server's name or address alone, with \":port\" "
         "after it if needed\n"},
        {nullptr, "long-password.VTR", "vantrel: Password in @ is longer than 254 characters\n"},
        {nullptr, "reachable.VTR", ""},
    };
    ASSERT_TRUE(vtest::write_file(dir.file("long-password.VTR"), "[General]\nHost=127.0.0.1\nPassword=" + secret + "\n"));
    ASSERT_TRUE(vtest::write_file(dir.file("reachable.VTR"),
                                  "[General]\nHost=127.0.0.1:" + std::to_string(port) + "\nTimeout=5\n"));
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        if (c.content != nullptr) {
            ASSERT_TRUE(vtest::write_file(path, c.content));
        }
        Confined r = run_without_sockets(dir, {c.name});
        // Without the filter nothing here would be shown, and the placeholder
        // rows could reach the network: no skip.
        ASSERT_FALSE(r.exit_code == 126 && r.output.empty()) << "the kernel refused the seccomp filter";
        ASSERT_TRUE(r.exited) << c.name;
        if (c.said.empty()) {
            EXPECT_EQ(r.term_signal, SIGSYS) << r.exit_code << " " << r.output;
            continue;
        }
        std::string said = c.said;
        size_t at = said.find('@');
        if (at != std::string::npos) said.replace(at, 1, path);
        EXPECT_EQ(r.term_signal, 0) << c.name << " made a socket: " << r.output;
        EXPECT_EQ(r.exit_code, 2) << c.name;
        EXPECT_EQ(r.output, said) << c.name;
        EXPECT_EQ(r.output.find("sss"), std::string::npos);
        // Refused before the trace file and the reports, too.
        EXPECT_FALSE(vtest::file_exists(dir.file("DAVIR"))) << c.name;
        EXPECT_FALSE(vtest::file_exists(dir.file("ftp.example.org.DBG"))) << c.name;
    }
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
    ASSERT_TRUE(vtest::write_file(dir.file("site.VTR"), "[General]\nHost=" + server.host() + "\nTimeout=60\nTls=0\n"));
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
