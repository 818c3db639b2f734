// One-shot timers: each becomes a queued PF_WM_TIMER when its time has come.
// A run has one or two, so they live in a short list.
#include <vector>

#include "platform/clock.h"
#include "platform/loop_internal.h"

namespace {

struct Timer {
    PfWindow window;
    uintptr_t id;
    int64_t due_ms;
};

std::vector<Timer> timers;

int find(PfWindow window, uintptr_t id) {
    for (size_t i = 0; i < timers.size(); ++i) {
        if (timers[i].window == window && timers[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

void remove_at(size_t i) {
    timers[i] = timers.back();
    timers.pop_back();
}

}  // namespace

int pf_start_timer(PfWindow window, uintptr_t id, uint32_t ms) {
    if (!pf_window_exists(window)) return 0;
    // A restart must not leave the old expiry waiting in the queue.
    pf_queue_withdraw(PF_FROM_TIMER, window, id);
    int64_t due = pf_now_ms() + ms;
    int i = find(window, id);
    if (i >= 0) {
        timers[i].due_ms = due;
        return 1;
    }
    timers.push_back(Timer{window, id, due});
    return 1;
}

void pf_stop_timer(PfWindow window, uintptr_t id) {
    pf_queue_withdraw(PF_FROM_TIMER, window, id);
    int i = find(window, id);
    if (i >= 0) remove_at(i);
}

int pf_timers_wait_ms(int64_t now_ms) {
    if (timers.empty()) return -1;
    int64_t first = timers[0].due_ms;
    for (const Timer& t : timers) {
        if (t.due_ms < first) first = t.due_ms;
    }
    int64_t wait = first - now_ms;
    if (wait < 0) return 0;
    if (wait > 1000000) return 1000000;
    return static_cast<int>(wait);
}

void pf_timers_fire(int64_t now_ms) {
    size_t i = 0;
    while (i < timers.size()) {
        if (timers[i].due_ms > now_ms) {
            ++i;
            continue;
        }
        pf_queue_push(timers[i].window, PF_WM_TIMER, timers[i].id, 0, PF_FROM_TIMER, nullptr);
        remove_at(i);
    }
}

int pf_timers_pending() { return !timers.empty(); }

void pf_timers_forget(PfWindow window) {
    size_t i = 0;
    while (i < timers.size()) {
        if (timers[i].window == window) {
            remove_at(i);
        } else {
            ++i;
        }
    }
}

void pf_timers_reset() { timers.clear(); }
