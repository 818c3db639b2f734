// The walk driver: the session's notifications become a breadth-first walk
// over the remote tree, recorded in the reports. It keeps no state of its own.
#include "app/walk_driver.h"

#include "app/app.h"
#include "app/exit_status.h"
#include "session/session.h"
#include "walk/dir_tree.h"
#include "walk/reports.h"

namespace {

// The batch of the listing just over is written only once the next command
// is on its way, so the disk work overlaps the server's instead of adding to
// every directory's turn.
int list_directory(const char* path) {
    if (CF_list(Session, path) != 0) {
        report_flush();
        return 1;
    }
    // The session usually knows the closer cause (the command could not be sent).
    if (run_failure_text()[0] == '\0') run_failure("cannot start listing %s", path);
    return 0;
}

// With a STAT listing complete, the STATs of the next directories go out
// before this one's lines are taken in, so the server lists (and the network
// carries) while we parse. Only directories already in the tree can go, in
// the order the walk will hand them out.
int prefetch_next_directories() {
    while (CF_can_prefetch(Session) != 0) {
        const char* next = walk_peek_dir(Walk, Session->AheadCount);
        if (next == nullptr) return 1;
        const uint8_t before = Session->AheadCount;
        if (CF_prefetch(Session, next) == 0) return 0;
        // A directory that is passed over without a command holds back the ones behind it.
        if (Session->AheadCount == before) return 1;
    }
    return 1;
}

// The normal end of a run: no directory is left.
int finish_walk() {
    report_trailer();
    if (report_ok() == 0) {
        run_failure("the reports in %sDAVIR could not be written", WorkDir);
        return 0;
    }
    RunCompleted = true;
    return 0;
}

}  // namespace

int app_notify(uintptr_t code, intptr_t value) {
    (void)value;  // a refused directory (APP_DONE_REFUSED + code) is simply passed over
    switch (code) {
    case APP_READY: {
        report_open(Session);
        const char* root = walk_next_dir(Walk);
        if (root == nullptr) {
            run_failure("out of memory for the root directory");
            return 0;
        }
        return list_directory(root);
    }
    case APP_DONE: {
        const char* next = walk_next_dir(Walk);
        if (next == nullptr) return finish_walk();
        return list_directory(next);
    }
    case APP_LINES: {
        // A send that failed ends the run, but only after the entries that
        // already arrived have reached the reports.
        const int sent = prefetch_next_directories();
        // Drain everything queued so far; with the flag clear when the queue
        // runs dry, the next queued line posts a fresh APP_LINES.
        for (;;) {
            Session->SessionFlags &= static_cast<uint16_t>(~SF_LINES_POSTED);
            DirNode* entry = CF_next_entry(Session);
            if (entry == nullptr) {
                // A listing's lines are written when the next listing starts;
                // only a listing that takes long is written while it runs.
                report_flush_stale();
                return sent;
            }
            if (walk_add_entry(Walk, entry) == 0) {
                run_failure("out of memory while adding an entry");
                return 0;
            }
        }
    }
    case APP_DATA:
        run_failure("unexpected data on the data connection");
        return 0;
    default:
        run_failure("unexpected notification %lu from the session", static_cast<unsigned long>(code));
        return 0;
    }
}
