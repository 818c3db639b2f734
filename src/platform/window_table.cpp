// Windows: a procedure, a title and its owner's context per window, creation
// and destruction, and the synchronous and dispatched delivery of messages to
// the procedure.
#include <cstring>
#include <vector>

#include "platform/loop_internal.h"
#include "platform/message_loop.h"
#include "platform/screen.h"

namespace {

constexpr size_t TITLE_MAX = 512;

struct Window {
    PfWindow id;
    PfWindowProc proc;
    void* context;
    char title[TITLE_MAX];
};

// A program has one or two windows, so a short list beats any map.
std::vector<Window> windows;
PfWindow next_id = 1;

Window* find(PfWindow id) {
    if (id == 0) return nullptr;
    for (Window& w : windows) {
        if (w.id == id) return &w;
    }
    return nullptr;
}

void copy_title(Window* w, const char* title) {
    if (!title) title = "";
    size_t n = strnlen(title, TITLE_MAX - 1);
    memcpy(w->title, title, n);
    w->title[n] = 0;
}

}  // namespace

PfWindow pf_create_window(const char* title, PfWindowProc proc, void* context) {
    Window w{};
    // Ids are never handed out twice, so a message left for a destroyed
    // window can never reach a newer one.
    w.id = next_id++;
    if (next_id == 0) next_id = 1;
    w.proc = proc ? proc : pf_default_window_proc;
    w.context = context;
    windows.push_back(w);
    copy_title(&windows.back(), title);
    PfWindow id = w.id;
    pf_send_message(id, PF_WM_CREATE, 0, 0);
    return id;
}

int pf_destroy_window(PfWindow window) {
    if (!find(window)) return 0;
    pf_send_message(window, PF_WM_DESTROY, 0, 0);
    pf_timers_forget(window);
    // The procedure may have destroyed the window itself meanwhile.
    for (size_t i = 0; i < windows.size(); ++i) {
        if (windows[i].id == window) {
            windows.erase(windows.begin() + static_cast<long>(i));
            break;
        }
    }
    return 1;
}

int pf_window_exists(PfWindow window) { return find(window) != nullptr; }

int pf_set_window_title(PfWindow window, const char* title) {
    Window* w = find(window);
    if (!w) return 0;
    copy_title(w, title);
    pf_screen_title(w->title);
    return 1;
}

void pf_set_window_context(PfWindow window, void* context) {
    Window* w = find(window);
    if (w) w->context = context;
}

void* pf_window_context(PfWindow window) {
    Window* w = find(window);
    return w ? w->context : nullptr;
}

const char* pf_window_title(PfWindow window) {
    Window* w = find(window);
    return w ? w->title : "";
}

intptr_t pf_send_message(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    Window* w = find(window);
    if (!w) return 0;
    // Copied out: the procedure may create or destroy windows and move the list.
    PfWindowProc proc = w->proc;
    return proc(window, message, wparam, lparam);
}

intptr_t pf_dispatch_message(const PfMsg* msg) {
    if (!msg) return 0;
    return pf_send_message(msg->window, msg->message, msg->wparam, msg->lparam);
}

intptr_t pf_default_window_proc(PfWindow window, uint32_t message, uintptr_t, intptr_t) {
    if (message == PF_WM_CLOSE) pf_destroy_window(window);
    return 0;
}

void pf_windows_reset() { windows.clear(); }
