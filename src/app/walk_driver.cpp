// The walk driver: the session's notifications become a breadth-first walk
// over the remote tree, recorded in the reports, with every directory that
// could not be listed (wholly) on record. It keeps no state of its own.
#include "app/walk_driver.h"

#include <cstdio>
#include <string>
#include <arpa/inet.h>

#include "app/reconnect.h"
#include "app/run.h"
#include "core/run_outcome.h"
#include "platform/message_loop.h"
#include "session/session.h"
#include "trace/trace_log.h"
#include "walk/dir_tree.h"
#include "walk/reports.h"

namespace {

// The batch of the listing just over is written only once the next command
// is on its way, so the disk work overlaps the server's instead of adding to
// every directory's turn.
int list_directory(Run* run, const char* path) {
    // A link is listed only once it has shown itself a directory.
    if (walk_current_is_link(run->walk) && !run->session->CheckingLink) return CF_check_link(run->session, path);
    run->session->CheckingLink = 0;
    if (CF_list(run->session, path) != 0) {
        report_flush(&run->reports);
        return 1;
    }
    // The session usually knows the closer cause (the command could not be sent).
    if (run_failure_text(&run->failure)[0] == '\0') run_failure(&run->failure, "cannot start listing %s", path);
    return 0;
}

// With a STAT listing complete, the STATs of the next directories go out
// before this one's lines are taken in, so the server lists (and the network
// carries) while we parse. Only directories already in the tree can go, in
// the order the walk will hand them out.
int prefetch_next_directories(Run* run) {
    CfSession* session = run->session;
    while (CF_can_prefetch(session) != 0) {
        const char* next = walk_peek_dir(run->walk, CF_ahead_count(session));
        if (next == nullptr) return 1;
        const uint32_t before = CF_ahead_count(session);
        if (CF_prefetch(session, next) == 0) return 0;
        // A directory that is passed over without a command holds back the ones behind it.
        if (CF_ahead_count(session) == before) return 1;
    }
    return 1;
}

// The normal end of a run: no directory is left. A walk that passed
// directories over went through the whole tree, but did not list all of it.
int finish_walk(Run* run) {
    Reports* reports = &run->reports;
    report_trailer(reports);
    if (report_ok(reports) == 0) {
        run_failure(&run->failure, "the reports in %sDAVIR could not be written", run->work_dir);
        return 0;
    }
    run->completed = true;
    run->passed_over = report_refused_count(reports);
    if (run->passed_over > 0)
        run_failure(&run->failure, "%u %s could not be listed wholly: see %s", run->passed_over,
                    run->passed_over == 1 ? "directory" : "directories", reports->refused_path.c_str());
    return 0;
}

bool listing_root(const Run* run) { return run->walk->cursor == 0; }

// A listing is over. Nothing in it that went missing may go unrecorded: a
// refused directory and entries whose names were too long to keep both go
// into the .refused report; without the start directory nothing was walked.
int listing_done(Run* run, intptr_t value) {
    CfSession* session = run->session;
    const char* path = walk_current_dir(run->walk);
    if (path == nullptr) path = "";
    if (value >= APP_DONE_REFUSED) {
        if (listing_root(run)) {
            run_failure(&run->failure, "the start directory %s cannot be listed: %s", path, session->Description);
            return 0;
        }
        report_refused(&run->reports, path, session->Description);
        return 1;
    }
    if (session->LongNames > 0) {
        char reason[96];
        snprintf(reason, sizeof reason, "%u entr%s with a name longer than %zu bytes left out", session->LongNames,
                 session->LongNames == 1 ? "y" : "ies", NODE_NAME_MAX);
        report_refused(&run->reports, path, reason);
    }
    if (session->Lines.unreadable > 0) {
        // Each may have been an entry of a layout no reader knows.
        char reason[96];
        snprintf(reason, sizeof reason, "%u listing line%s no listing format reads", session->Lines.unreadable,
                 session->Lines.unreadable == 1 ? "" : "s");
        report_refused(&run->reports, path, reason);
    }
    // Some servers list a missing directory as an empty one; for the start
    // directory that would report a walk of nothing as complete.
    if (value != APP_DONE_EXISTS && listing_root(run) && run->walk->entries == 0 && session->LongNames == 0 &&
        session->Lines.unreadable == 0) {
        return CF_check_dir(session, path) == 0 ? 0 : 2;
    }
    return 1;
}

// What the reports' headers say of the login just made.
ReportHeader login_header(const CfSession* session) {
    ReportHeader header;
    header.host_name = session->Resolver.host_name;
    header.host_address = session->Resolver.host_address;
    // The port connected to: the lookup has taken it out of Host by now.
    header.port = pf_address_port(&session->Resolver.address);
    header.user = session->LoginUser;
    header.system = os_display_name(session->OperatingSystem);
    return header;
}

// The reports are open, so the caption says where the run is.
void show_connected(const CfSession* session, const ReportHeader& header) {
    const std::string title = "Connected " + header.host_name + " (" + header.host_address + ")";
    pf_set_window_title(session->Window, title.c_str());
}

// On to the next directory the walk hands out, or the walk's normal end.
int list_next_directory(Run* run) {
    const char* next = walk_next_dir(run->walk);
    if (next == nullptr) return finish_walk(run);
    return list_directory(run, next);
}

}  // namespace

int app_notify(Run* run, uintptr_t code, intptr_t value) {
    CfSession* session = run->session;
    Reports* reports = &run->reports;
    switch (code) {
    case APP_READY: {
        if (run->reconnecting) {
            // A new session after a lost one: on with the directory it was listing.
            run->reconnecting = false;
            const char* current = walk_current_dir(run->walk);
            if (current == nullptr) {
                run_failure(&run->failure, "internal: a new session with no directory to list");
                return 0;
            }
            session->SkipEntries = run->taken_here;
            return list_directory(run, current);
        }
        const ReportHeader header = login_header(session);
        if (report_open(reports, header) != 0) show_connected(session, header);
        const char* root = walk_next_dir(run->walk);
        if (root == nullptr) {
            run_failure(&run->failure, "out of memory for the root directory");
            return 0;
        }
        return list_directory(run, root);
    }
    case APP_DONE: {
        reconnect_listing_done(run);
        if (session->CheckingLink) {
            const char* link = walk_current_dir(run->walk);
            if (value == APP_DONE_EXISTS) return list_directory(run, link);
            session->CheckingLink = 0;
            tracef(TRACE_GENERAL, "Link %s leads to no directory: not followed", link);
            return list_next_directory(run);
        }
        const int go_on = listing_done(run, value);
        if (go_on != 1) return go_on == 0 ? 0 : 1;
        return list_next_directory(run);
    }
    case APP_LINES: {
        // A send that failed ends the run, but only after the entries that
        // already arrived have reached the reports.
        const int sent = prefetch_next_directories(run);
        // Drain everything queued so far; with the flag clear when the queue
        // runs dry, the next queued line posts a fresh APP_LINES.
        for (;;) {
            CF_lines_taken(session);
            DirNode* entry = CF_next_entry(session);
            if (entry == nullptr) {
                if (CF_over_cap(session)) return 0;
                // A listing's lines are written when the next listing starts;
                // only a listing that takes long is written while it runs.
                report_flush_stale(reports);
                return sent;
            }
            const WalkAdded added = walk_add_entry(run->walk, entry);
            if (added.node == nullptr) {
                run_failure(&run->failure, "out of memory while adding an entry");
                return 0;
            }
            report_entry(reports, added.node, added.path, added.length);
        }
    }
    case APP_DATA:
        run_failure(&run->failure, "unexpected data on the data connection");
        return 0;
    default:
        run_failure(&run->failure, "unexpected notification %lu from the session", static_cast<unsigned long>(code));
        return 0;
    }
}
