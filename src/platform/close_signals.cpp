// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT as the user closing the main windows: the
// handler only writes a byte to a pipe, and the loop turns that byte into
// PF_WM_CLOSE for each window that asked for it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/loop_internal.h"

namespace {

// Whatever ends the program from outside must still let it close the HTML
// report: a hang-up (the terminal or ssh session gone) and Ctrl-\ as well as
// Ctrl-C and a plain kill.
constexpr int CLOSE_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t CLOSE_SIGNAL_COUNT = sizeof CLOSE_SIGNALS / sizeof CLOSE_SIGNALS[0];

int pipe_fds[2] = {-1, -1};
// Every crawl running at once has its main window here; a window gone is
// dropped the next time the list is looked at.
std::vector<PfWindow> targets;
bool installed = false;
struct sigaction previous[CLOSE_SIGNAL_COUNT];

void on_signal(int number) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t n = write(pipe_fds[1], &byte, 1);
    (void)n;
    errno = saved;
}

void drop_gone_windows() {
    std::erase_if(targets, [](PfWindow window) { return !pf_window_exists(window); });
}

}  // namespace

void pf_close_on_signals(PfWindow window) {
    drop_gone_windows();
    if (std::find(targets.begin(), targets.end(), window) == targets.end()) targets.push_back(window);
    if (!installed) {
        if (pipe_fds[0] < 0 && pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
        struct sigaction action{};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < CLOSE_SIGNAL_COUNT; ++i) sigaction(CLOSE_SIGNALS[i], &action, &previous[i]);
        installed = true;
    }
    pf_signals_rearm();
}

void pf_signals_rearm() {
    drop_gone_windows();
    if (installed && !targets.empty()) pf_poll_set(pipe_fds[0], POLLIN, PF_POLL_SIGNAL);
}

void pf_signal_ready(int fd) {
    unsigned char bytes[64];
    int signals = 0;
    for (;;) {
        ssize_t n = read(fd, bytes, sizeof bytes);
        if (n <= 0) break;
        signals += static_cast<int>(n);
    }
    // Several signals in a row are still one request to close.
    if (signals == 0) return;
    drop_gone_windows();
    for (PfWindow window : targets) pf_post_message(window, PF_WM_CLOSE, 0, 0);
}

void pf_signals_reset() {
    targets.clear();
    if (!installed) return;
    for (size_t i = 0; i < CLOSE_SIGNAL_COUNT; ++i) sigaction(CLOSE_SIGNALS[i], &previous[i], nullptr);
    installed = false;
    // The pipe is kept for the next window; what it still holds is stale.
    unsigned char bytes[64];
    while (read(pipe_fds[0], bytes, sizeof bytes) > 0) {
    }
}
