// The loop itself: the poll set, the one blocking wait, and taking messages out
// in order. Sockets, timers, lookups and signals are turned into queued messages
// here and handed out one at a time.
#include <poll.h>

#include <cerrno>
#include <vector>

#include "platform/clock.h"
#include "platform/loop_internal.h"

namespace {

std::vector<pollfd> polls;
std::vector<uint8_t> kinds;      // parallel to polls
std::vector<int> index_of_fd;    // fd -> index in polls, -1 when absent
size_t sources = 0;              // entries other than the inbox's wake-up

struct Ready {
    int fd;
    short revents;
    uint8_t kind;
};
std::vector<Ready> ready;  // reused: handlers may change the poll set while we walk it

// Posted work could starve the sockets if they were only polled when the
// queue runs dry, so every so many messages the loop looks without waiting.
constexpr int PEEK_EVERY = 64;
int since_poll = 0;
bool wake_added = false;

int index_of(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= index_of_fd.size()) return -1;
    return index_of_fd[fd];
}

int counts_as_source(uint8_t kind) { return kind != PF_POLL_WAKE; }

// The inbox goes in first and is never removed, so it keeps the first slot:
// what other threads posted is queued ahead of what the same wake-up finds.
void ensure_wake() {
    if (wake_added) return;
    wake_added = true;
    int fd = pf_inbox_fd();
    if (fd >= 0) pf_poll_set(fd, POLLIN, PF_POLL_WAKE);
    pf_signals_rearm();
}

// Waits at most timeout_ms (-1: until something happens) and queues what it found.
// Returns 0 only when poll itself failed.
int pump(int timeout_ms) {
    ensure_wake();
    // A poll that does not wait has no deadline to lower.
    if (timeout_ms != 0 && pf_timers_pending()) {
        int wait = pf_timers_wait_ms(pf_now_ms());
        if (wait >= 0 && (timeout_ms < 0 || wait < timeout_ms)) timeout_ms = wait;
    }
    int n = poll(polls.data(), polls.size(), timeout_ms);
    if (n < 0 && errno != EINTR) return 0;
    // Taken out of the shared list: a watch callback that runs a loop of its
    // own must not rewrite the list being walked here.
    std::vector<Ready> found;
    found.swap(ready);
    found.clear();
    for (size_t i = 0; n > 0 && i < polls.size(); ++i) {
        if (polls[i].revents == 0) continue;
        found.push_back(Ready{polls[i].fd, polls[i].revents, kinds[i]});
        --n;
    }
    for (const Ready& r : found) {
        switch (r.kind) {
        case PF_POLL_WAKE:
            pf_inbox_drain();
            break;
        case PF_POLL_SIGNAL:
            pf_signal_ready(r.fd);
            break;
        case PF_POLL_SOCKET:
            pf_socket_ready(r.fd, r.revents);
            break;
        case PF_POLL_WATCH:
            pf_watch_ready(r.fd, r.revents);
            break;
        }
    }
    if (ready.capacity() < found.capacity()) ready.swap(found);
    if (pf_timers_pending()) pf_timers_fire(pf_now_ms());
    since_poll = 0;
    return 1;
}

// Hands out the next message: 1 ordinary, 0 quit, -1 none.
int take(PfMsg* msg) {
    PfQueued q;
    if (!pf_queue_pop(&q)) return -1;
    if (q.origin == PF_FROM_LOOKUP) pf_lookup_deliver(q.payload);
    *msg = q.msg;
    ++since_poll;
    return q.msg.message == PF_WM_QUIT ? 0 : 1;
}

int nothing_can_arrive() {
    return pf_queue_size() == 0 && sources == 0 && !pf_timers_pending() && pf_lookups_in_flight() == 0;
}

}  // namespace

void pf_poll_set(int fd, short events, uint8_t kind) {
    if (fd < 0) return;
    ensure_wake();
    if (events == 0) {
        pf_poll_drop(fd);
        return;
    }
    int i = index_of(fd);
    if (i >= 0) {
        polls[i].events = events;
        if (kinds[i] != kind) {
            sources += counts_as_source(kind);
            sources -= counts_as_source(kinds[i]);
            kinds[i] = kind;
        }
        return;
    }
    if (static_cast<size_t>(fd) >= index_of_fd.size()) index_of_fd.resize(fd + 64, -1);
    index_of_fd[fd] = static_cast<int>(polls.size());
    polls.push_back(pollfd{fd, events, 0});
    kinds.push_back(kind);
    sources += counts_as_source(kind);
}

void pf_poll_drop(int fd) {
    int i = index_of(fd);
    if (i < 0) return;
    sources -= counts_as_source(kinds[i]);
    size_t last = polls.size() - 1;
    if (static_cast<size_t>(i) != last) {
        polls[i] = polls[last];
        kinds[i] = kinds[last];
        index_of_fd[polls[i].fd] = i;
    }
    polls.pop_back();
    kinds.pop_back();
    index_of_fd[fd] = -1;
}

int pf_post_message(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return pf_queue_push(window, message, wparam, lparam, PF_FROM_POST, nullptr);
}

void pf_post_quit(int code) {
    pf_queue_push(0, PF_WM_QUIT, static_cast<uintptr_t>(static_cast<intptr_t>(code)), 0, PF_FROM_POST, nullptr);
}

int pf_get_message(PfMsg* msg) {
    if (!msg) return -1;
    for (;;) {
        if (since_poll >= PEEK_EVERY && !pump(0)) return -1;
        int got = take(msg);
        if (got >= 0) return got;
        // Nothing queued and nothing that could ever queue something: waiting
        // would hang the caller for good.
        if (nothing_can_arrive()) return -1;
        if (!pump(-1)) return -1;
    }
}

int pf_peek_message(PfMsg* msg) {
    if (!msg) return -1;
    if (pf_queue_size() == 0 || since_poll >= PEEK_EVERY) pump(0);
    return take(msg);
}

void pf_loop_reset() {
    pf_queue_clear();
    pf_sockets_reset();
    pf_watches_reset();
    pf_timers_reset();
    pf_lookups_reset();
    pf_signals_reset();
    pf_windows_reset();
    polls.clear();
    kinds.clear();
    index_of_fd.assign(index_of_fd.size(), -1);
    sources = 0;
    since_poll = 0;
    wake_added = false;
}
