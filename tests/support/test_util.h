// Small helpers the tests share: temporary directories, files, running a
// program with a time limit, starting and stopping background processes by
// PID, waiting for a port on 127.0.0.1, and what a missing tool means.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vtest {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string file(const std::string& relative) const;
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// How often `what` stands in `text` (overlapping ones counted).
size_t count_of(const std::string& text, const std::string& what);
// Standard error without the summary line a run that logged in ends with
// ("vantrel: N directories, ...; reports in ...; N refused").
std::string without_summary(const std::string& err);

struct ProcessResult {
    int exit_code = -1;    // exit status, or -1 when killed or not started
    int term_signal = 0;   // the signal that ended it, 0 if none
    bool timed_out = false;
    bool started = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string cwd;          // "" = the test's own directory
    std::string stdin_text;   // fed to the program, then its stdin is closed
    int timeout_ms = 30000;   // after this the program is killed (SIGKILL)
    std::vector<std::string> env;  // extra "NAME=value" entries
};

// Runs argv[0] (searched on PATH) and waits for it, capturing stdout and
// stderr. Never waits longer than options.timeout_ms (plus the kill).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts argv[0] in the background with stdout and stderr going to log_path
// (or /dev/null when empty) and stdin from /dev/null. Returns the PID, or -1.
pid_t spawn_process(const std::vector<std::string>& argv, const std::string& log_path,
                    const std::string& cwd = "");

// Sends SIGTERM to pid, waits up to grace_ms, then SIGKILL, and reaps it.
// Returns 1 if the process was reaped, 0 if pid was not ours or not valid.
int stop_process(pid_t pid, int grace_ms = 3000);

// Reaps pid if it has exited. Returns 1 while it is still running.
int process_running(pid_t pid);

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t free_port();

// Tries to connect to 127.0.0.1:port until it succeeds or timeout_ms passes.
bool wait_for_port(uint16_t port, int timeout_ms);

// The path of the vantrel program built alongside the tests, and the source
// tree (for tools/).
std::string vantrel_binary();
std::string source_dir();
// The system's python (Debian's, which has pyftpdlib), not the first on PATH.
std::string system_python();
// The program `name` as run_process would find it on PATH, or "" when absent.
std::string find_on_path(const char* name);

// True when the environment says CI=true (or CI=1): there every tool the
// tests use is installed on purpose, so one that is missing is a fault.
bool in_ci();

}  // namespace vtest

// Leaves the current test, or its SetUp, because something it needs (a tool,
// a display, a part built in only when its library is found) is not there:
// skipped on a developer's machine, failed under CI=true, where a skip would
// leave the run green while the behaviour went untested. `why` is streamed,
// so it may be `"tmux is not installed"` or `name << ": " << error`.
#define VTEST_MISSING(why)                                                         \
    do {                                                                           \
        if (::vtest::in_ci()) GTEST_FAIL() << why << " (CI=true: a failure, not a skip)"; \
        GTEST_SKIP() << why << " (skipped outside CI; with CI=true this fails)";    \
    } while (0)
