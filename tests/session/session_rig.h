// A whole session driven by the real message loop for tests: a window whose
// procedure routes like the program's, a bounded loop, and what reached it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include "app/status_panel.h"
#include "core/run_outcome.h"
#include "platform/message_loop.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"

namespace vtest {

// Ends a loop that nothing else ends.
constexpr uintptr_t RIG_DEADLINE_TIMER = 0xD1E;

struct AppEvent {
    uintptr_t code;
    intptr_t value;
};

struct SessionRig {
    CfSession* session = nullptr;
    PfWindow window = 0;
    uint32_t app_message = 0;
    char host[256] = {};
    bool ended = false;      // a handler returned 0
    bool ready = false;      // APP_READY arrived
    bool deadline = false;   // the loop was stopped by the rig's own timer
    std::vector<AppEvent> app_events;
    RunFailure failure{};    // the run's, as the app points its session at
};

inline SessionRig* ActiveRig = nullptr;

inline intptr_t rig_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    SessionRig* rig = ActiveRig;
    if (rig == nullptr) return pf_default_window_proc(window, message, wparam, lparam);
    int result = 1;
    if (rig->session != nullptr && CF_owns_message(rig->session, message)) {
        result = CF_event(rig->session, message, wparam, lparam);
    } else if (message == rig->app_message && message != 0) {
        rig->app_events.push_back({wparam, lparam});
        if (wparam == APP_READY) rig->ready = true;
    } else if (message == PF_WM_TIMER && rig->session != nullptr &&
               wparam == cf_idle_timer(rig->session->Instance)) {
        result = CF_timeout(rig->session);
    } else if (message == PF_WM_TIMER && wparam == RIG_DEADLINE_TIMER) {
        rig->deadline = true;
    } else {
        return pf_default_window_proc(window, message, wparam, lparam);
    }
    if (result == 0) rig->ended = true;
    return result;
}

// Fresh loop, default settings for a quiet run, a window with its panel.
inline void rig_open(SessionRig& rig) {
    rig = SessionRig{};
    pf_loop_reset();
    trace_configure(0, "", 0);
    Timeout = 10;
    ListOverData = true;
    ActiveRig = &rig;
    rig.window = pf_create_window("Vantrel", rig_proc);
    status_create(rig.window);
    rig.app_message = pf_register_message("Tarsevine");
    rig.session = CF_new();
    if (rig.session != nullptr) {
        rig.session->Status = status_panel_sink();
        rig.session->Failure = &rig.failure;
    }
}

inline void rig_close(SessionRig& rig) {
    CF_free(rig.session);
    rig.session = nullptr;
    ActiveRig = nullptr;
    pf_loop_reset();
}

// Runs the loop until `done` holds, a handler ends the run, or ms pass.
inline void rig_run(SessionRig& rig, int ms, const std::function<bool()>& done) {
    rig.deadline = false;
    pf_start_timer(rig.window, RIG_DEADLINE_TIMER, static_cast<uint32_t>(ms));
    PfMsg msg;
    while (!rig.ended && !rig.deadline && !done()) {
        if (pf_get_message(&msg) != 1) break;
        pf_dispatch_message(&msg);
    }
    pf_stop_timer(rig.window, RIG_DEADLINE_TIMER);
}

inline void rig_run(SessionRig& rig, int ms) {
    rig_run(rig, ms, [] { return false; });
}

// CF_init as start-up calls it; the host text is kept in the rig because the
// resolver cuts it in place.
inline int rig_start(SessionRig& rig, const std::string& host, const char* user = nullptr,
                     const char* password = nullptr) {
    snprintf(rig.host, sizeof rig.host, "%s", host.c_str());
    return CF_init(rig.session, rig.window, rig.host, rig.app_message, user, password, 0);
}

// Runs a login to its end: APP_READY, the end of the run, or the deadline.
inline void rig_login(SessionRig& rig, const std::string& host, int ms = 5000) {
    if (!rig_start(rig, host)) {
        rig.ended = true;
        return;
    }
    rig_run(rig, ms, [&] { return rig.ready; });
}

}  // namespace vtest
