// The program as a process: answers before any work, start-up refusals with
// exit code 2 (before any lookup or connection), runs that end early (no
// server, Ctrl-C) with code 1, and crawls named by URL with the login from
// the URL, the netrc or a password file.
#include <algorithm>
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

#include "support/real_servers.h"
#include "support/script_server.h"
#include "support/tls_certs.h"
#include "support/test_util.h"

namespace {

// The netrc of whoever runs the tests has no say: NETRC names /dev/null
// unless a case gives its own.
vtest::ProcessResult run_vantrel(const vtest::TempDir& dir, const std::vector<std::string>& args,
                                 const std::string& netrc = "/dev/null") {
    std::vector<std::string> argv = {vtest::vantrel_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    vtest::ProcessOptions options;
    options.cwd = dir.path();
    options.timeout_ms = 30000;
    options.env = {"NETRC=" + netrc};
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

    // Every option, the URL form and where a login comes from.
    for (const char* option :
         {"ftp://[USER[:PASSWORD]@]HOST[:PORT][/PATH]", "ftps://", "\n  -o DIR ", "\n  --depth N ", "\n  --find WORD ",
          "\n  --stat ", "\n  --set KEY=VALUE ", "\n  --password-file FILE ", "\n  -q ", "\n  -v ", "\n  --resume ",
          "\n  --gui ", "\n  --console ", "$NETRC, else ~/.netrc", "(--depth=2)"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }

    // Nothing was read or written for any of them.
    EXPECT_FALSE(vtest::file_exists(dir.file("DAVIR")));
}

TEST(Startup, UnusableCommandLineIsAStartupFailure) {
    vtest::TempDir dir;
    ASSERT_TRUE(vtest::write_file(dir.file("site.VTR"), "[General]\nHost=127.0.0.1:1\n"));
    const std::string usage_line =
        "usage: vantrel [OPTIONS] [SETTINGS-FILE | ftp://[USER[:PASSWORD]@]HOST[:PORT][/PATH]]...\n";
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
        // Of several crawls, each failure names its crawl, and the next one still starts.
        {{"my", "other.VTR"},
         "vantrel: my: " + dir.file("my") + ": No such file or directory\nvantrel: other.VTR: " + dir.file("other.VTR") +
             ": No such file or directory\n",
         true},
        {{"--resume"}, "vantrel: --resume needs the settings file or the URL of the crawl\n" + usage_line, true},
        // Both would write DAVIR/127.0.0.1:1: refused before either runs.
        {{"ftp://127.0.0.1:1/", "--jobs=2", "site.VTR"},
         "vantrel: ftp://127.0.0.1:1/ and site.VTR name the same server: their reports would be the same files\n", true},
        {{"--jobs", "0", "site.VTR"}, "vantrel: --jobs takes a number from 1 to 64, not \"0\"\n" + usage_line, true},
        {{"sftp://127.0.0.1/"}, "vantrel: only ftp:// and ftps:// URLs can be crawled, not sftp://\n" + usage_line, true},
        {{"site.VTR", "--depth", "two"},
         "vantrel: --depth takes a number from 0 to 65535 (0: no limit), not \"two\"\n" + usage_line, true},
        {{"site.VTR", "--set"}, "vantrel: --set needs a value\n" + usage_line, true},
        {{"--set=Tls=9", "site.VTR"}, "vantrel: Tls in --set must be a number from 0 to 3, not \"9\"\n" + usage_line, true},
        // Read at start-up: no usage line, as for a settings file.
        {{"--password-file", "absent", "site.VTR"}, "vantrel: --password-file absent: No such file or directory\n", true},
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

// A URL is checked as a settings file is, and a netrc others may read stops
// the run, before anything is looked up or connected to.
TEST(Startup, UrlsAndLoginsRefusedBeforeAnyLookup) {
    vtest::TempDir dir;
    const std::string netrc = dir.file("netrc");
    ASSERT_TRUE(vtest::write_file(netrc, "machine 127.0.0.1 login alice password s3cret\n"));
    ASSERT_EQ(chmod(netrc.c_str(), 0644), 0);
    const struct {
        std::vector<std::string> args;
        std::string said;  // the whole output
    } cases[] = {
        {{"ftp://ftp.example.org/"},
         "vantrel: Host ftp.example.org in the URL is only a placeholder: set Host to the FTP server to walk\n"},
        {{"FTP://alice:s3cret@FTP.EXAMPLE.ORG.:21/pub"},
         "vantrel: Host FTP.EXAMPLE.ORG.:21 in the URL is only a placeholder: set Host to the FTP server to walk\n"},
        {{"ftp://ftp%20test.org/"}, "vantrel: Host \"ftp%20test.org\" is not a host name or address: it holds \"%\"\n"},
        {{"ftp://[ftp.test.org]/"},
         "vantrel: Host \"[ftp.test.org]\": the brackets must hold an IPv6 address, as in [::1] or [::1]:2121\n"},
        {{"ftp://127.0.0.1:1/" + std::string(300, 'p')}, "vantrel: MyRootIs in the URL is longer than 259 characters\n"},
        {{"ftp://127.0.0.1:1/"},
         "vantrel: the netrc " + netrc + " may be read by others (mode 0644): make it yours alone (chmod 600)\n"},
        // Asked for the URL's user's password, too.
        {{"ftp://alice@127.0.0.1:1/"},
         "vantrel: the netrc " + netrc + " may be read by others (mode 0644): make it yours alone (chmod 600)\n"},
    };
    // The child inherits the environment: NETRC for all of them.
    const char* had = getenv("NETRC");
    const std::string saved = had != nullptr ? had : "";
    setenv("NETRC", netrc.c_str(), 1);
    for (const auto& c : cases) {
        Confined r = run_without_sockets(dir, c.args);
        ASSERT_FALSE(r.exit_code == 126 && r.output.empty()) << "the kernel refused the seccomp filter";
        ASSERT_TRUE(r.exited) << c.args[0];
        EXPECT_EQ(r.term_signal, 0) << c.args[0] << " made a socket: " << r.output;
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        EXPECT_EQ(r.output, c.said) << c.args[0];
        EXPECT_EQ(r.output.find("s3cret"), std::string::npos);
    }
    if (had != nullptr) setenv("NETRC", saved.c_str(), 1);
    else unsetenv("NETRC");
    EXPECT_FALSE(vtest::file_exists(dir.file("DAVIR")));
}

// A small tree: the root's entries, and deeper ones a depth of 1 leaves out.
void make_served_tree(const std::string& root) {
    for (const char* d : {"", "/pub", "/pub/deep", "/other"}) {
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0) << d;
    }
    for (const char* f : {"/max.txt", "/readme", "/pub/box.bin", "/pub/deep/fox.txt"}) {
        ASSERT_TRUE(vtest::write_file(root + f, "x\n"));
        chmod((root + f).c_str(), 0644);
    }
}

// The report's paths, in order.
std::vector<std::string> report_paths(const std::string& text) {
    std::vector<std::string> paths;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.size() > 30 && line[0] != '*' && line.rfind("Root from:", 0) != 0) paths.push_back(line.substr(30));
        at = end + 2;
    }
    return paths;
}

TEST(StartupUrl, CrawlIntoADirectoryOfItsOwn) {
    vtest::TempDir served;
    make_served_tree(served.file("root"));
    vtest::RealServer server = vtest::start_pyftpdlib(served.file("root"));
    VTEST_REQUIRE_SERVER(server);
    vtest::TempDir work;
    const std::string url = "ftp://" + server.host() + "/";
    vtest::ProcessResult r =
        run_vantrel(work, {"-o", "out", url, "--depth", "1", "--find", "x", "-q", "--set=Trace=2", "--set", "Timeout=20"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The report name is the Host's, as with a settings file.
    const std::string report = work.file("out/" + server.host());
    const std::string text = vtest::read_file(report);
    EXPECT_EQ(text.rfind("Root from: / LevelDeep: 1 at: ", 0), 0u) << text;
    std::vector<std::string> paths = report_paths(text);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/max.txt", "/other", "/pub", "/readme"})) << text;
    // FindWord: only the names with an x in them are linked.
    const std::string html = vtest::read_file(report + ".htm");
    EXPECT_NE(html.find("/max.txt"), std::string::npos) << html;
    EXPECT_EQ(html.find("/readme"), std::string::npos) << html;
    EXPECT_TRUE(vtest::file_exists(report + ".refused"));
    // The trace goes beside the reports, and nothing into the usual places.
    EXPECT_NE(vtest::read_file(report + ".DBG").find("USER anonymous"), std::string::npos);
    EXPECT_FALSE(vtest::file_exists(work.file("DAVIR")));
    EXPECT_FALSE(vtest::file_exists(work.file(server.host() + ".DBG")));
}

// One user, one password with the bytes a URL must encode, given each way a
// login can come; -v shows the dialogue and never the password.
TEST(StartupUrl, LoginFromTheUrlTheNetrcOrAPasswordFile) {
    vtest::TempDir served;
    make_served_tree(served.file("root"));
    vtest::PyftpdOptions options;
    options.user = "alice";
    options.password = "s3cret@:/Pw";
    vtest::RealServer server = vtest::start_pyftpdlib(served.file("root"), options);
    VTEST_REQUIRE_SERVER(server);
    const std::string host = server.host();
    const std::string address = server.address();
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string netrc;  // "" for none
        mode_t netrc_mode;
        const char* user;  // as the report's header names it
    } cases[] = {
        {"the URL", {"ftp://alice:s3cret%40%3A%2FPw@" + host + "/pub"}, "", 0, "alice"},
        {"the netrc's default before the machine", {"ftp://" + host + "/pub"},
         "default login nobody password none\nmachine " + address + " login alice password s3cret@:/Pw\n", 0600,
         "nobody"},
        {"the netrc's machine", {"ftp://" + host + "/pub"},
         "machine " + address + "\n  login alice\n  password \"s3cret@:/Pw\"\n", 0600, "alice"},
        {"the netrc, for the URL's user", {"ftp://alice@" + host + "/pub"},
         "machine " + address + " login bob password wrong\nmachine " + address + " login alice password s3cret@:/Pw\n",
         0600, "alice"},
        {"a password file", {"--password-file", "pw", "ftp://alice@" + host + "/pub"}, "", 0, "alice"},
        // A settings file that names the user leaves the netrc unread, shared or not.
        {"the settings file", {"site.VTR"}, "machine " + address + " login alice password wrong\n", 0644, "anonymous"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir work;
        ASSERT_TRUE(vtest::write_file(work.file("pw"), "s3cret@:/Pw\n"));
        ASSERT_EQ(chmod(work.file("pw").c_str(), 0600), 0);
        ASSERT_TRUE(vtest::write_file(work.file("site.VTR"),
                                      "[General]\nHost=" + host + "\nUser=anonymous\nMyRootIs=/pub\nTimeout=20\n"));
        std::string netrc = "/dev/null";
        if (!c.netrc.empty()) {
            netrc = work.file("netrc");
            ASSERT_TRUE(vtest::write_file(netrc, c.netrc));
            ASSERT_EQ(chmod(netrc.c_str(), c.netrc_mode), 0);
        }
        std::vector<std::string> args = {"-q", "-v", "--set", "Tls=0", "--set", "Connections=1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        vtest::ProcessResult r = run_vantrel(work, args, netrc);
        const std::string report = vtest::read_file(work.file("DAVIR/" + host));
        if (std::string(c.user) == "nobody") {
            // The first entry that names the host is the one: default came first.
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_NE(r.err.find("USER nobody\n"), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(report.find(" as user: " + std::string(c.user) + " "), std::string::npos) << report;
        EXPECT_NE(report.find("/pub/deep/fox.txt"), std::string::npos) << report;
        EXPECT_NE(r.err.find("USER " + std::string(c.user) + "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("PASS ********\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\n230 "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
        // -v is no trace: Trace=0 writes no file.
        EXPECT_FALSE(vtest::file_exists(work.file(host + ".DBG")));
    }
}

// ftps:// is TLS from the first byte, as Tls=2 in a settings file.
TEST(StartupUrl, FtpsIsImplicitTls) {
    if (!vtest::test_certs().ok) VTEST_MISSING(vtest::test_certs().error);
    vtest::TempDir served;
    make_served_tree(served.file("root"));
    vtest::VsftpdOptions options;
    options.implicit_tls = true;
    vtest::RealServer server = vtest::start_vsftpd(served.file("root"), options);
    VTEST_REQUIRE_SERVER(server);
    vtest::TempDir work;
    vtest::ProcessResult r = run_vantrel(work, {"-q", "--set", "TlsFingerprint=" + vtest::test_certs().good.fingerprint,
                                                "--set", "Timeout=20", "ftps://" + server.host() + "/pub"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(vtest::read_file(work.file("DAVIR/" + server.host())).find("/pub/deep/fox.txt"), std::string::npos);
}

}  // namespace
