// The loop's message queue (a ring that only ever grows, so a long crawl
// allocates nothing once it has reached its working size) and the inbox through
// which other threads hand messages to the loop thread.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/loop_internal.h"

namespace {

std::vector<PfQueued> ring(256);
size_t head = 0;   // next to take out
size_t count = 0;  // entries in the ring, withdrawn ones included
// Live entries per origin, so that withdrawing costs nothing in the common
// case of nothing to withdraw.
size_t live[PF_FROM_DEAD + 1] = {};

size_t slot(size_t i) { return (head + i) & (ring.size() - 1); }

int grow() {
    std::vector<PfQueued> bigger(ring.size() * 2);
    for (size_t i = 0; i < count; ++i) bigger[i] = ring[slot(i)];
    ring.swap(bigger);
    head = 0;
    return 1;
}

// Heap-held and never freed: a lookup worker may still post while the process
// exits, after static destructors would have torn a static object down.
struct Inbox {
    std::mutex lock;
    std::vector<PfQueued> items;
    std::vector<PfQueued> taking;  // swapped with items while draining
    int fd = -1;
};

Inbox& inbox() {
    static Inbox* box = [] {
        Inbox* b = new Inbox;
        b->items.reserve(16);
        b->taking.reserve(16);
        b->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return b;
    }();
    return *box;
}

}  // namespace

int pf_queue_push(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam, uint8_t origin,
                  void* payload) {
    if (count == ring.size() && !grow()) return 0;
    PfQueued& q = ring[slot(count)];
    q.msg.window = window;
    q.msg.message = message;
    q.msg.wparam = wparam;
    q.msg.lparam = lparam;
    q.origin = origin;
    q.payload = payload;
    ++count;
    ++live[origin];
    return 1;
}

int pf_queue_pop(PfQueued* out) {
    while (count > 0) {
        PfQueued& q = ring[head];
        head = (head + 1) & (ring.size() - 1);
        --count;
        if (q.origin == PF_FROM_DEAD) continue;
        --live[q.origin];
        *out = q;
        return 1;
    }
    return 0;
}

size_t pf_queue_size() { return count; }

size_t pf_queue_withdraw(uint8_t origin, PfWindow window, uintptr_t wparam) {
    size_t withdrawn = 0;
    if (origin >= PF_FROM_DEAD) return 0;
    for (size_t i = 0; i < count && live[origin] > 0; ++i) {
        PfQueued& q = ring[slot(i)];
        if (q.origin != origin || q.msg.wparam != wparam) continue;
        if (window != 0 && q.msg.window != window) continue;
        if (q.origin == PF_FROM_LOOKUP) pf_lookup_discard(q.payload);
        --live[q.origin];
        q.origin = PF_FROM_DEAD;
        q.payload = nullptr;
        ++withdrawn;
    }
    return withdrawn;
}

void pf_queue_clear() {
    for (size_t i = 0; i < count; ++i) {
        PfQueued& q = ring[slot(i)];
        if (q.origin == PF_FROM_LOOKUP) pf_lookup_discard(q.payload);
    }
    head = 0;
    count = 0;
    for (size_t& n : live) n = 0;
}

int pf_inbox_fd() { return inbox().fd; }

int pf_inbox_push(const PfQueued& entry) {
    Inbox& box = inbox();
    if (box.fd < 0) return 0;
    {
        std::lock_guard<std::mutex> hold(box.lock);
        box.items.push_back(entry);
    }
    uint64_t one = 1;
    // A full counter still leaves the descriptor readable, so a failed write
    // loses no wake-up.
    ssize_t n = write(box.fd, &one, sizeof one);
    (void)n;
    return 1;
}

void pf_inbox_drain() {
    Inbox& box = inbox();
    uint64_t value = 0;
    ssize_t n = read(box.fd, &value, sizeof value);
    (void)n;
    {
        std::lock_guard<std::mutex> hold(box.lock);
        box.taking.swap(box.items);
    }
    for (const PfQueued& q : box.taking) {
        if (q.origin == PF_FROM_LOOKUP && !pf_lookup_arrived(q.payload)) continue;
        pf_queue_push(q.msg.window, q.msg.message, q.msg.wparam, q.msg.lparam, q.origin, q.payload);
    }
    box.taking.clear();
}

int pf_post_from_thread(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    PfQueued q{{window, message, wparam, lparam}, PF_FROM_POST, nullptr};
    return pf_inbox_push(q);
}
