// The one-thread message loop: windows with a procedure, message numbers
// registered by name, posted messages in order, one synchronous send, one-shot
// timers, Ctrl-C, SIGTERM, SIGHUP and SIGQUIT as a close request, and extra
// descriptors to wait on.
#pragma once
#include <cstdint>

using PfWindow = uint32_t;  // 0 is "no window"
using PfWindowProc = intptr_t (*)(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Fixed window messages. Registered numbers never collide with them.
constexpr uint32_t PF_WM_CREATE = 0x0001;
constexpr uint32_t PF_WM_DESTROY = 0x0002;
constexpr uint32_t PF_WM_CLOSE = 0x0010;
constexpr uint32_t PF_WM_QUIT = 0x0012;
constexpr uint32_t PF_WM_TIMER = 0x0113;
constexpr uint32_t PF_FIRST_REGISTERED = 0xC000;
constexpr uint32_t PF_LAST_REGISTERED = 0xFFFF;

struct PfMsg {
    PfWindow window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
};

// A process-wide number for a name: the same name gives the same number,
// different names different ones, all in [PF_FIRST_REGISTERED, PF_LAST_REGISTERED].
// 0 on failure (empty name, table full).
uint32_t pf_register_message(const char* name);

// Creates a window; its procedure gets PF_WM_CREATE synchronously before this returns,
// with the context already set, so the procedure finds its owner from the first message.
// Returns 0 on failure.
PfWindow pf_create_window(const char* title, PfWindowProc proc, void* context = nullptr);
// What the window's owner hangs on it for its procedure (nullptr: nothing, or no window).
void pf_set_window_context(PfWindow window, void* context);
void* pf_window_context(PfWindow window);
// Sends PF_WM_DESTROY to the procedure, then forgets the window. 0 if no such window.
int pf_destroy_window(PfWindow window);
int pf_window_exists(PfWindow window);
int pf_set_window_title(PfWindow window, const char* title);
// The title as kept in memory ("" for no window).
const char* pf_window_title(PfWindow window);

// Appends to the queue; handled after the current handler returns, in posting order.
int pf_post_message(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Runs the window procedure at once, also from inside a handler.
intptr_t pf_send_message(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Queues PF_WM_QUIT carrying the code, behind the messages already queued.
void pf_post_quit(int code);

// Blocks until a message is available. Returns 1 for an ordinary message, 0 for
// PF_WM_QUIT (msg->wparam holds its code), -1 on error, and -1 rather than wait
// forever when nothing could ever arrive (no socket, watch, timer, lookup or
// signal hook left).
int pf_get_message(PfMsg* msg);
// Like pf_get_message but never blocks: 1 message, 0 quit, -1 nothing waiting.
int pf_peek_message(PfMsg* msg);
intptr_t pf_dispatch_message(const PfMsg* msg);
// PF_WM_CLOSE destroys the window; everything else returns 0.
intptr_t pf_default_window_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// One-shot timer: after ms milliseconds PF_WM_TIMER (wparam = id) is posted to the
// window. Starting an id again restarts it. Stopping an unknown id is harmless.
// Restarting or stopping also withdraws an expiry already queued but not handled.
int pf_start_timer(PfWindow window, uintptr_t id, uint32_t ms);
void pf_stop_timer(PfWindow window, uintptr_t id);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT post PF_WM_CLOSE (the user closing it)
// to every live window given here, so several crawls of one process all end;
// pf_loop_reset gives the signals back their earlier handlers.
void pf_close_on_signals(PfWindow window);

// Extra descriptors for a front end: the callback runs on the loop thread when
// poll reports any of the events.
using PfFdCallback = void (*)(int fd, short revents, void* context);
int pf_watch_fd(int fd, short events, PfFdCallback callback, void* context);
void pf_unwatch_fd(int fd);

// Queue a message from another thread (host lookups); wakes the loop.
int pf_post_from_thread(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Drops every window, queued message, timer and watch (tests start afresh).
void pf_loop_reset();
