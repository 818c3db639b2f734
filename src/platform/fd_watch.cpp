// Extra descriptors a front end wants the loop to wait on, each with the
// callback run on the loop thread when it becomes ready.
#include <vector>

#include "platform/loop_internal.h"

namespace {

struct Watch {
    int fd;
    PfFdCallback callback;
    void* context;
};

std::vector<Watch> watches;

int find(int fd) {
    for (size_t i = 0; i < watches.size(); ++i) {
        if (watches[i].fd == fd) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

int pf_watch_fd(int fd, short events, PfFdCallback callback, void* context) {
    if (fd < 0 || !callback || events == 0) return 0;
    int i = find(fd);
    if (i >= 0) {
        watches[i].callback = callback;
        watches[i].context = context;
    } else {
        watches.push_back(Watch{fd, callback, context});
    }
    pf_poll_set(fd, events, PF_POLL_WATCH);
    return 1;
}

void pf_unwatch_fd(int fd) {
    int i = find(fd);
    if (i < 0) return;
    watches.erase(watches.begin() + i);
    pf_poll_drop(fd);
}

void pf_watch_ready(int fd, short revents) {
    // Looked up afresh: an earlier callback of the same wake-up may have unwatched it.
    int i = find(fd);
    if (i < 0) return;
    Watch w = watches[i];
    w.callback(fd, revents, w.context);
}

void pf_watches_reset() { watches.clear(); }
