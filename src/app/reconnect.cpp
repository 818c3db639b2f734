// Replacing a lost session: the old one is freed, a new one is numbered so
// that nothing still posted for the old one reaches it, and its login is
// followed by the listing the old one did not finish.
#include "app/reconnect.h"

#include <cstdio>
#include <cstring>

#include "app/run.h"
#include "app/status_panel.h"
#include "core/run_outcome.h"
#include "platform/message_loop.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"
#include "walk/dir_tree.h"

namespace {

// 1, 2, 4, 8 s, then 8 s: long enough for a server's restart or a passing
// fault, short beside a crawl.
uint32_t wait_ms(int retry) { return 1000u << (retry < 4 ? retry : 3); }

}  // namespace

bool reconnect_after_loss(Run* run) {
    CfSession* old = run->session;
    if (old == nullptr || run->main_window == 0 || run->interrupted) return false;
    // A new session that could not connect or log in is tried again too: a
    // server that restarts refuses connections for a while.
    const bool replacement_failed = run->reconnecting && old->LoggedIn == 0;
    if (!CF_lost(old) && !replacement_failed) return false;
    char cause[512];
    std::snprintf(cause, sizeof cause, "%s", run_failure_text(&run->failure));
    if (Retries <= 0 || run->retries_here >= Retries || run->retries_total >= RETRIES_PER_RUN) {
        // The loss that started it is the news; the last try is a detail.
        if (replacement_failed)
            run_failure(&run->failure, "%s (%d new session%s failed, the last: %s)", run->lost_cause, run->retries_here,
                        run->retries_here == 1 ? "" : "s", cause);
        return false;
    }
    const char* current = walk_current_dir(run->walk);
    // What the lost session handed on stays in the walk and the reports; the
    // new listing passes over as many entries.
    if (!replacement_failed) {
        run->taken_here = current != nullptr ? old->ListEntries : 0;
        std::snprintf(run->lost_cause, sizeof run->lost_cause, "%s", cause);
    }
    ++run->retries_here;
    ++run->retries_total;
    const uint32_t wait = wait_ms(run->retries_total - 1);
    tracef(TRACE_GENERAL, "Connection lost (%s): a new session in %u s (retry %d of %d for %s, %d of %d in the run)",
           cause, wait / 1000, run->retries_here, static_cast<int>(Retries), current != nullptr ? current : "the login",
           run->retries_total, RETRIES_PER_RUN);
    pf_stop_timer(run->main_window, cf_idle_timer(old->Instance));
    CF_free(old);
    run->session = nullptr;
    run->failure = RunFailure{};
    run->reconnecting = true;  // until the new session's login
    if (!pf_start_timer(run->main_window, RECONNECT_TIMER, wait)) {
        run_failure(&run->failure, "%s (and no timer for a new session)", cause);
        return false;
    }
    return true;
}

int reconnect_now(Run* run) {
    pf_stop_timer(run->main_window, RECONNECT_TIMER);
    CfSession* s = CF_new();
    if (s == nullptr) {
        run_failure(&run->failure, "out of memory for a new session");
        return 0;
    }
    s->Status = status_panel_sink();
    s->Failure = &run->failure;
    s->Instance = run->next_instance++;
    run->session = s;
    // The old session's notifications may still be on their way: the new
    // one speaks on a message of its own.
    char name[64];
    std::snprintf(name, sizeof name, "%s %u", APPLICATION_MESSAGE_NAME, static_cast<unsigned>(s->Instance));
    run->application_message = pf_register_message(name);
    if (run->application_message == 0) {
        run_failure(&run->failure, "cannot register the new session's messages");
        return 0;
    }
    std::memcpy(run->host_copy, run->host_text, sizeof run->host_copy);
    return CF_init(s, run->main_window, run->host_copy, run->application_message, User, Password, 0);
}

void reconnect_listing_done(Run* run) { run->retries_here = 0; }
