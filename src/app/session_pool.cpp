// Sessions are opened one at a time, each only once the one before it has
// logged in, so a server that allows fewer than Connections refuses one
// session, not a burst of them. Every session speaks on messages and timers
// numbered by its Instance, so whatever an ended session still had posted
// reaches nobody.
#include "app/session_pool.h"

#include <cstdio>
#include <cstring>

#include "app/status_panel.h"
#include "app/walk_driver.h"
#include "core/run_outcome.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"
#include "walk/dir_tree.h"

namespace {

// 1, 2, 4, 8 s, then 8 s: long enough for a server's restart or a passing
// fault, short beside a crawl.
uint32_t wait_ms(int retry) { return 1000u << (retry < 4 ? retry : 3); }

bool logged_in(const RunSlot& slot) { return slot.session != nullptr && slot.session->LoggedIn != 0; }

int others_logged_in(const Run* run, int n) {
    int count = 0;
    for (int i = 0; i < CONNECTIONS_MAX; ++i)
        if (i != n && logged_in(run->slots[i])) ++count;
    return count;
}

// The session's number: one no session of the run has now, and never 0
// again, whose messages keep the first session's names.
uint8_t next_instance(Run* run) {
    for (;;) {
        const uint8_t instance = run->next_instance++;
        if (instance == 0) continue;
        bool taken = false;
        for (const RunSlot& slot : run->slots)
            if (slot.session != nullptr && slot.session->Instance == instance) taken = true;
        if (!taken) return instance;
    }
}

void close_slot(Run* run, int n) {
    RunSlot& slot = run->slots[n];
    if (slot.session != nullptr) {
        if (run->main_window != 0) pf_stop_timer(run->main_window, cf_idle_timer(slot.session->Instance));
        CF_free(slot.session);
        slot.session = nullptr;
    }
    // What it was listing waits for the next free session.
    for (uint32_t dir : slot.dirs) {
        if (dir != run->walk->cursor) held_drop(&run->held, dir);
        run->relist.insert(dir);
    }
    slot.dirs.clear();
    slot.message = 0;
}

// The server would not have another session: the run goes on with those it
// has, and asks for no more than that for a while.
void refused(Run* run, int n) {
    const int others = others_logged_in(run, n);
    tracef(TRACE_GENERAL, "Session %d refused (%s): the crawl goes on with %d session%s", n + 1,
           run_failure_text(&run->slots[n].failure), others, others == 1 ? "" : "s");
    run->allowed = others;
    run->allowed_until = pf_coarse_now_ms() + REFUSED_HOLD_MS;
    close_slot(run, n);
    RunSlot& slot = run->slots[n];
    slot.replacing = false;
    slot.replacement = false;
    slot.failed_tries = 0;
}

const char* dir_name(Run* run, uint32_t dir) {
    const char* path = walk_dir_path(run->walk, dir);
    return path != nullptr ? path : "a directory";
}

// The directory whose retries a loss spends: the first the session had.
uint32_t charged_dir(const Run* run, const RunSlot& slot) {
    if (!slot.dirs.empty()) return slot.dirs.front();
    if (!run->relist.empty()) return *run->relist.begin();
    return WALK_NONE;
}

// Slot n's session is gone (lost, or a replacement that could not log in):
// another one after a wait, or the end of the run when the retries are spent.
bool replace_later(Run* run, int n) {
    RunSlot& slot = run->slots[n];
    char cause[512];
    std::snprintf(cause, sizeof cause, "%s", run_failure_text(&slot.failure));
    const bool replacement_failed = slot.replacement && slot.session->LoggedIn == 0;
    const uint32_t dir = charged_dir(run, slot);
    const int spent = dir != WALK_NONE ? run->dir_retries[dir] : 0;
    if (Retries <= 0 || spent >= Retries || run->retries_total >= RETRIES_PER_RUN) {
        // The loss that started it is the news; the last try is a detail.
        if (replacement_failed)
            run_failure(&run->failure, "%s (%d new session%s failed, the last: %s)", slot.lost_cause,
                        slot.failed_tries + 1, slot.failed_tries == 0 ? "" : "s", cause);
        else
            run_failure(&run->failure, "%s", cause);
        return false;
    }
    if (replacement_failed) {
        ++slot.failed_tries;
    } else {
        std::snprintf(slot.lost_cause, sizeof slot.lost_cause, "%s", cause);
        slot.failed_tries = 0;
    }
    if (dir != WALK_NONE) ++run->dir_retries[dir];
    ++run->retries_total;
    const uint32_t wait = wait_ms(run->retries_total - 1);
    tracef(TRACE_GENERAL, "Connection lost (%s): a new session in %u s (retry %d of %d for %s, %d of %d in the run)",
           cause, wait / 1000, spent + 1, static_cast<int>(Retries),
           dir != WALK_NONE ? dir_name(run, dir) : "the login", run->retries_total, RETRIES_PER_RUN);
    close_slot(run, n);
    slot.failure = RunFailure{};
    slot.replacing = true;
    if (!pf_start_timer(run->main_window, RECONNECT_TIMER + static_cast<uintptr_t>(n), wait)) {
        run_failure(&run->failure, "%s (and no timer for a new session)", cause);
        return false;
    }
    return true;
}

bool work_waiting(Run* run) {
    uint32_t dir = 0;
    return !run->relist.empty() || pool_peek_fresh(run, &dir);
}

}  // namespace

int pool_limit() {
    if (Connections < 1) return 1;
    return Connections > CONNECTIONS_MAX ? CONNECTIONS_MAX : static_cast<int>(Connections);
}

int pool_open(Run* run, int n) {
    RunSlot& slot = run->slots[n];
    slot.failure = RunFailure{};
    CfSession* s = CF_new();
    if (s == nullptr) {
        run_failure(&slot.failure, "out of memory for a new session");
        return 0;
    }
    s->Status = status_panel_sink();
    s->Failure = &slot.failure;
    s->Instance = n == 0 && run->next_instance == 1 ? 0 : next_instance(run);
    slot.session = s;
    if (s->Instance == 0) {
        slot.message = pf_register_message(APPLICATION_MESSAGE_NAME);
    } else {
        char name[64];
        std::snprintf(name, sizeof name, "%s %u", APPLICATION_MESSAGE_NAME, static_cast<unsigned>(s->Instance));
        slot.message = pf_register_message(name);
    }
    if (slot.message == 0) {
        run_failure(&slot.failure, "cannot register the session's messages");
        return 0;
    }
    std::memcpy(slot.host, run->host_text, sizeof slot.host);
    return CF_init(s, run->main_window, slot.host, slot.message, User, Password, 0);
}

bool pool_peek_fresh(Run* run, uint32_t* dir) {
    DirWalk* walk = run->walk;
    if (walk == nullptr || walk->state != WALK_LISTING || held_full(&run->held)) return false;
    uint32_t from = run->next_fresh;
    if (walk->cursor != WALK_NONE && from <= walk->cursor) from = walk->cursor + 1;
    const uint32_t found = walk_pending_from(walk, from);
    // A link is checked at its turn, before anything is listed there.
    if (found >= walk->dir_count || walk_dir_is_link(walk, found)) return false;
    *dir = found;
    return true;
}

void pool_take_fresh(Run* run, uint32_t dir) { run->next_fresh = dir + 1; }

bool pool_has_dir(const Run* run, uint32_t dir) {
    for (const RunSlot& slot : run->slots)
        for (uint32_t listed : slot.dirs)
            if (listed == dir) return true;
    return false;
}

int pool_feed(Run* run, int n) {
    RunSlot& slot = run->slots[n];
    if (!logged_in(slot) || !slot.dirs.empty()) return 1;
    uint32_t dir = 0;
    if (!run->relist.empty()) {
        dir = *run->relist.begin();
        run->relist.erase(run->relist.begin());
    } else if (pool_peek_fresh(run, &dir)) {
        pool_take_fresh(run, dir);
    } else {
        return 1;
    }
    slot.dirs.push_back(dir);
    return driver_list_front(run, n);
}

int pool_feed_all(Run* run) {
    int live = 0;
    int free_slot = -1;
    bool opening = false;
    for (int i = 0; i < CONNECTIONS_MAX; ++i) {
        RunSlot& slot = run->slots[i];
        if (slot.session == nullptr) {
            if (slot.replacing) ++live;
            else if (free_slot < 0) free_slot = i;
            continue;
        }
        ++live;
        if (slot.session->LoggedIn == 0) {
            opening = true;
            continue;
        }
        if (pool_feed(run, i) == 0) return 0;
    }
    int limit = pool_limit();
    if (pf_coarse_now_ms() < run->allowed_until && run->allowed < limit) limit = run->allowed;
    if (run->main_window == 0 || opening || free_slot < 0 || live >= limit || !work_waiting(run)) return 1;
    if (pool_open(run, free_slot) != 0) return 1;
    // Not even started (no socket, no memory): a refusal like any other.
    refused(run, free_slot);
    return 1;
}

int pool_slot_of(const Run* run, uint32_t message, uintptr_t wparam) {
    for (int i = 0; i < CONNECTIONS_MAX; ++i) {
        const CfSession* s = run->slots[i].session;
        if (s == nullptr) continue;
        if (message == run->slots[i].message || CF_owns_message(s, message)) return i;
        if (message == PF_WM_TIMER && wparam == cf_idle_timer(s->Instance)) return i;
    }
    return -1;
}

bool pool_after_failure(Run* run, int n) {
    RunSlot& slot = run->slots[n];
    CfSession* s = slot.session;
    if (s == nullptr || run->main_window == 0 || run->interrupted || run->completed) return false;
    if (run_failure_text(&run->failure)[0] != '\0') return false;  // the walk's own end
    const bool others = others_logged_in(run, n) > 0;
    if (s->LoggedIn == 0) {
        if (others) {
            refused(run, n);
            return pool_feed_all(run) != 0;
        }
        // The run's first login failed: nothing to go on with.
        if (!slot.replacement) return false;
        return replace_later(run, n);
    }
    if (!CF_lost(s)) return false;
    if (slot.dirs.empty() && others) {
        // An idle session the server closed: opened again when there is work.
        tracef(TRACE_GENERAL, "Session %d closed while idle (%s)", n + 1, run_failure_text(&slot.failure));
        close_slot(run, n);
        return pool_feed_all(run) != 0;
    }
    if (!replace_later(run, n)) return false;
    return pool_feed_all(run) != 0;
}

int pool_replace(Run* run, int n) {
    RunSlot& slot = run->slots[n];
    pf_stop_timer(run->main_window, RECONNECT_TIMER + static_cast<uintptr_t>(n));
    slot.replacing = false;
    // The others took over meanwhile and nothing waits: the pool grows again when there is work.
    if (others_logged_in(run, n) > 0 && !work_waiting(run)) return 1;
    slot.replacement = true;
    return pool_open(run, n);
}

void pool_free(Run* run) {
    for (RunSlot& slot : run->slots) {
        if (slot.session != nullptr) CF_free(slot.session);
        slot.session = nullptr;
        slot.dirs.clear();
    }
}
