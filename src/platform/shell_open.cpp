// Opening a document with the desktop's opener, started without a shell and
// left to run on its own: a double fork hands the opener to init, so no zombie
// is left behind and the program never waits for it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/shell_open.h"

namespace {

// Runs in the forked children: async-signal-safe calls only (other threads
// may have held locks at the fork).
[[noreturn]] void run_opener(const char* path, const char* directory, int report_fd) {
    if (directory && *directory && chdir(directory) != 0) {
        // The document's own path still works; the directory is only a default.
    }
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) close(null_fd);
    }
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(path), nullptr};
    execvp(program, argv);
    int err = errno;
    ssize_t n = write(report_fd, &err, sizeof err);
    (void)n;
    _exit(127);
}

}  // namespace

int pf_open_document(const char* path, const char* directory) {
    if (!path || !*path) return 0;
    // The grandchild reports a failed exec through this pipe; a successful
    // exec closes it (close-on-exec) and the parent reads end-of-file.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return 0;
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return 0;
    }
    if (child == 0) {
        close(report[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) run_opener(path, directory, report[1]);
        if (grandchild < 0) {
            int err = errno;
            ssize_t n = write(report[1], &err, sizeof err);
            (void)n;
        }
        _exit(0);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    return got == 0 ? 1 : 0;
}
