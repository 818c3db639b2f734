// What the pieces of the message loop share among themselves: the queue with
// the origin of each entry, the poll set, timers, and the hooks by which sockets,
// lookups and signals feed the queue. Not for use outside src/platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/message_loop.h"

// Where a queued message came from; lets a close or a stopped timer withdraw
// what it already queued without touching messages the program posted itself.
enum PfOrigin : uint8_t {
    PF_FROM_POST = 0,
    PF_FROM_SOCKET,
    PF_FROM_TIMER,
    PF_FROM_LOOKUP,
    PF_FROM_DEAD,  // withdrawn; skipped when taken out
};

struct PfQueued {
    PfMsg msg;
    uint8_t origin;
    void* payload;  // a finished lookup for PF_FROM_LOOKUP, else nullptr
};

// The queue (loop thread only).
int pf_queue_push(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam, uint8_t origin,
                  void* payload);
int pf_queue_pop(PfQueued* out);
size_t pf_queue_size();
// Withdraws queued messages of this origin with this wparam (and window,
// unless 0); returns how many.
size_t pf_queue_withdraw(uint8_t origin, PfWindow window, uintptr_t wparam);
void pf_queue_clear();

// The cross-thread inbox: its eventfd sits in the poll set; draining moves its
// entries into the queue.
int pf_inbox_fd();
int pf_inbox_push(const PfQueued& entry);
void pf_inbox_drain();

// The poll set, one entry per descriptor.
enum PfPollKind : uint8_t { PF_POLL_WAKE, PF_POLL_SIGNAL, PF_POLL_SOCKET, PF_POLL_WATCH };
// Adds the descriptor or changes its events; events 0 removes it.
void pf_poll_set(int fd, short events, uint8_t kind);
void pf_poll_drop(int fd);

// Readiness handlers called by the loop for entries of their kind.
void pf_socket_ready(int fd, short revents);
void pf_signal_ready(int fd);
void pf_watch_ready(int fd, short revents);
void pf_sockets_reset();
void pf_watches_reset();
void pf_signals_reset();
void pf_windows_reset();
// Puts the signal pipe back into the poll set after a reset (if installed).
void pf_signals_rearm();

// Timers: the wait in milliseconds until the next one (-1 for none), and firing.
int pf_timers_wait_ms(int64_t now_ms);
void pf_timers_fire(int64_t now_ms);
int pf_timers_pending();
// A destroyed window's timers go with it.
void pf_timers_forget(PfWindow window);
void pf_timers_reset();

// Lookups: a finished lookup arriving from its worker (0 drops it: stale after a
// reset), its delivery into the caller's buffer, and its disposal unread.
int pf_lookup_arrived(void* payload);
void pf_lookup_deliver(void* payload);
void pf_lookup_discard(void* payload);
int pf_lookups_in_flight();
void pf_lookups_reset();
