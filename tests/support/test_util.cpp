// Temporary directories, file helpers, processes run with a time limit or in
// the background (always ended by their own PID), and port probing for tests.
#include "support/test_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vtest {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and never goes negative, so 0 means the deadline has passed; a
// negative value handed to poll() would wait without limit.
int ms_left(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The pointers borrow the strings of `argv`, which must outlive the result and stay unchanged. The
// closing null is how execvp() finds the end of the list.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Only async-signal-safe calls may follow fork() in a threaded test program,
// so everything the child needs is prepared before it.
[[noreturn]] void exec_child(char* const* argv, const char* cwd) {
    // 126 and 127 follow the shell's convention for "could not run" and "not found". _exit() skips
    // the exit handlers and stream flushing that the child inherited from the test program.
    if (cwd && *cwd && chdir(cwd) != 0) _exit(126);
    execvp(argv[0], argv);
    _exit(127);
}

// Tests make unreadable directories on purpose; as a user other than root
// those cannot be removed until their owner may enter and change them.
void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) return;
    // The root needs its permissions back before the iterator can open it.
    chmod(path.c_str(), 0700);
    std::filesystem::recursive_directory_iterator it(path, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The chmod comes before the loop's increment, because the increment is what opens the
        // directory just visited. Symbolic links are left out since chmod() follows them and would
        // change something outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path, ec);
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantrel-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp() writes the chosen name over the X's, hence the writable, null-terminated copy. On
    // failure path_ stays empty, which ok() reports and the destructor takes as nothing to remove.
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    if (!path_.empty()) remove_tree(path_);
}

// A moved-from string may keep its text, so it is cleared; otherwise both destructors would remove
// the same directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    // Without this check a self-assignment would delete the directory it is meant to keep.
    if (this != &other) {
        if (!path_.empty()) remove_tree(path_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

std::string TempDir::file(const std::string& relative) const { return path_ + "/" + relative; }

// A file that cannot be opened gives "", the same as an empty one; file_exists() tells them apart.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moving on by one character, not by the length of `what`, is what counts overlaps: "aa"
    // stands twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string without_summary(const std::string& err) {
    if (err.empty() || err.back() != '\n') return err;
    // The search starts before the final line feed, so it finds the end of the line before the
    // last. With "a\nb\n" it finds index 1, and the last line starts at 2.
    const size_t prev = err.rfind('\n', err.size() - 2);
    const size_t start = prev == std::string::npos ? 0 : prev + 1;
    const std::string line = err.substr(start);
    // Both marks must be present, so an ordinary last line that merely starts with the program's
    // name is kept.
    if (line.rfind("vantrel: ", 0) != 0 || line.find("; reports in ") == std::string::npos) return err;
    return err.substr(0, start);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) return result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec drops the pipe ends the child inherits, while the dup2() copies on 0, 1 and 2
    // stay open. Were the child to keep the write end of its own stdin, it would never read end of
    // file.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]); close(in_pipe[1]);
        return result;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]); close(in_pipe[1]); close(out_pipe[0]); close(out_pipe[1]);
        return result;
    }
    std::vector<char*> args = c_argv(argv);
    std::vector<char*> envp;
    // An entry of options.env replaces the inherited one of its name:
    // getenv would find the first of two.
    auto overridden = [&options](const char* entry) {
        for (const std::string& e : options.env) {
            const size_t name = e.find('=');
            // The compared length takes in the "=": for "PATH=/x" five characters must match, so
            // an inherited "PATHEXT=..." is not replaced.
            if (name != std::string::npos && std::strncmp(entry, e.c_str(), name + 1) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e)) envp.push_back(*e);
    for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* cwd = options.cwd.c_str();

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Set before execvp(), which reads PATH from the current environment, so a PATH in
        // options.env also decides which program is found.
        environ = envp.data();
        exec_child(args.data(), cwd);
    }
    // The parent must drop the child's ends: while it held a write end itself, reading stdout or
    // stderr would never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(in_pipe[1]); close(out_pipe[0]); close(err_pipe[0]);
        return result;
    }
    result.started = true;

    auto end = Clock::now() + std::chrono::milliseconds(options.timeout_ms);
    size_t in_sent = 0;
    int in_fd = in_pipe[1];
    // A blocking write of a text larger than the pipe's free space would stall here while the
    // child might be stalled on a full stdout that nobody reads.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    if (options.stdin_text.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    char buf[65536];
    // A descriptor set to -1 is finished, and the loop ends when all three are. A grandchild that
    // inherited stdout or stderr keeps its pipe open, and so the loop running, up to the deadline.
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        int left = ms_left(end);
        if (left == 0) {
            result.timed_out = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        int r = poll(fds, n, left);
        // An interrupted or timed-out poll() falls through the loop below and the time left is
        // worked out afresh.
        if (r < 0 && errno != EINTR) break;
        for (int i = 0; i < n && r > 0; ++i) {
            // Any event counts, not only POLLIN: a hang-up without data must reach read() so that
            // end of file is seen.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, options.stdin_text.data() + in_sent,
                                  options.stdin_text.size() - in_sent);
                if (w > 0) in_sent += static_cast<size_t>(w);
                // A lasting write error counts as everything sent, so the pipe is closed and
                // output is still collected.
                if (w < 0 && errno != EAGAIN && errno != EINTR) in_sent = options.stdin_text.size();
                if (in_sent >= options.stdin_text.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (fds[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (fds[i].fd == out_fd) {
                    close(out_fd);
                    out_fd = -1;
                } else {
                    close(err_fd);
                    err_fd = -1;
                }
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);

    // The pipes may close before the process exits (it can close them
    // itself), so the exit is awaited within the same deadline.
    int status = 0;
    pid_t done = 0;
    // waitpid() runs before the timeout flag is looked at, so a child that has already exited is
    // reaped here even after a timeout; `done` is 0 only for one still running.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && !result.timed_out) {
        if (ms_left(end) == 0) {
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this wait is short, and it leaves no zombie behind.
        waitpid(pid, &status, 0);
    }
    // After a timeout exit_code stays -1, even if the program managed to exit; a kill from above
    // shows as term_signal 9 with timed_out set.
    if (WIFEXITED(status) && !result.timed_out) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    return result;
}

// A program that cannot be executed still yields a valid PID, as the failure happens in the child,
// which then exits with 126 or 127. The log is appended to, so runs sharing a path keep earlier
// output. The caller has to reap the PID through stop_process() or process_running().
pid_t spawn_process(const std::vector<std::string>& argv, const std::string& log_path,
                    const std::string& cwd) {
    if (argv.empty()) return -1;
    int log_fd = open(log_path.empty() ? "/dev/null" : log_path.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log_fd < 0 || null_fd < 0) {
        if (log_fd >= 0) close(log_fd);
        if (null_fd >= 0) close(null_fd);
        return -1;
    }
    std::vector<char*> args = c_argv(argv);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(null_fd, 0);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        exec_child(args.data(), cwd.c_str());
    }
    close(log_fd);
    close(null_fd);
    return pid;
}

int process_running(pid_t pid) {
    // To waitpid(), 0 and negative values mean groups of children, so it could reap a process some
    // other helper is tracking.
    if (pid <= 0) return 0;
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // The call that first finds the process ended also reaps it and drops its status; a later
    // stop_process() on that PID then returns 0.
    return r == 0 ? 1 : 0;
}

int stop_process(pid_t pid, int grace_ms) {
    // kill() takes 0 and negative values as process groups, which could include the test program
    // itself.
    if (pid <= 0) return 0;
    int status = 0;
    // Checking first means only an unreaped child of ours is ever signalled. Until it is reaped
    // its PID cannot be given to another process, so the later SIGKILL cannot hit a stranger
    // either.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return 1;
    if (r < 0) return 0;
    kill(pid, SIGTERM);
    auto end = Clock::now() + std::chrono::milliseconds(grace_ms);
    while (ms_left(end) > 0) {
        r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return 1;
        if (r < 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    return waitpid(pid, &status, 0) == pid ? 1 : 0;
}

uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    // sin_port is still 0, which asks the system to pick a port; getsockname() then tells which.
    // The result is 0 when any step fails.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool wait_for_port(uint16_t port, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // At least one attempt is made, even with a timeout of 0. Each attempt uses a new socket,
    // since one whose connect() failed cannot portably be reused. The successful probe is a real
    // connection, which the server sees open and close.
    do {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (ms_left(end) > 0);
    return false;
}

std::string vantrel_binary() { return VANTREL_BINARY; }
std::string source_dir() { return VANTREL_SOURCE_DIR; }
std::string system_python() { return "/usr/bin/python3"; }

std::string find_on_path(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // For "/usr/bin:/bin", 13 characters long, the pieces start at 0 and 9; the next start, 14,
    // ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    // Only these exact spellings count; "True" or "yes" is treated as a developer's machine.
    return ci != nullptr && (strcmp(ci, "true") == 0 || strcmp(ci, "1") == 0);
}

}  // namespace vtest
