// The walk driver: the sessions' notifications become a breadth-first walk
// over the remote tree, recorded in the reports, with every directory that
// could not be listed (wholly) on record. The walk's cursor is the directory
// being written: its session's entries go straight to the reports, those of
// directories listed ahead of their turn are held until it comes.
#include "app/walk_driver.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <arpa/inet.h>

#include "app/crawl_journal.h"
#include "app/held_listings.h"
#include "app/run.h"
#include "app/run_summary.h"
#include "app/session_pool.h"
#include "app/status_panel.h"
#include "core/run_outcome.h"
#include "index/index_writer.h"
#include "platform/message_loop.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"
#include "walk/dir_tree.h"
#include "walk/reports.h"

namespace {

bool is_head(const Run* run, uint32_t dir) { return run->walk->cursor == dir; }

// With a STAT listing complete, the STATs of the next directories go out
// before this one's lines are taken in, so the server lists (and the network
// carries) while we parse. Only directories already in the tree can go, in
// the order the walk will hand them out.
int prefetch_next_directories(Run* run, int n) {
    RunSlot& slot = run->slots[n];
    CfSession* session = slot.session;
    while (CF_can_prefetch(session) != 0) {
        uint32_t dir = 0;
        if (!pool_peek_fresh(run, &dir)) return 1;
        const char* next = walk_dir_path(run->walk, dir);
        if (next == nullptr) return 1;
        const uint32_t before = CF_ahead_count(session);
        if (CF_prefetch(session, next) == 0) return 0;
        // A directory that is passed over without a command holds back the ones behind it.
        if (CF_ahead_count(session) == before) return 1;
        pool_take_fresh(run, dir);
        slot.dirs.push_back(dir);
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
    crawl_journal_finish(run);
    status_counts(run);
    run->passed_over = report_refused_count(reports);
    if (run->passed_over > 0)
        run_failure(&run->failure, "%u %s could not be listed wholly: see %s", run->passed_over,
                    run->passed_over == 1 ? "directory" : "directories", reports->refused_path.c_str());
    return 0;
}

ListingEnd listing_end(const CfSession* session, intptr_t value) {
    ListingEnd end;
    end.value = value;
    end.description = session->Description;
    end.long_names = session->LongNames;
    end.unreadable = session->Lines.unreadable;
    return end;
}

// Nothing in a listing that went missing may go unrecorded: a refused
// directory and entries whose names were too long to keep both go into the
// .refused report.
void record_end(Run* run, const char* path, const ListingEnd& end) {
    if (end.value >= APP_DONE_REFUSED) {
        report_refused(&run->reports, path, end.description.c_str());
        return;
    }
    if (end.long_names > 0) {
        char reason[96];
        snprintf(reason, sizeof reason, "%u entr%s with a name longer than %zu bytes left out", end.long_names,
                 end.long_names == 1 ? "y" : "ies", NODE_NAME_MAX);
        report_refused(&run->reports, path, reason);
    }
    if (end.unreadable > 0) {
        // Each may have been an entry of a layout no reader knows.
        char reason[96];
        snprintf(reason, sizeof reason, "%u listing line%s no listing format reads", end.unreadable,
                 end.unreadable == 1 ? "" : "s");
        report_refused(&run->reports, path, reason);
    }
}

// The cursor directory's listing is over: 1 on to the next, 2 wait for the
// answer to a CWD, 0 the run ends (without the start directory nothing was walked).
int head_listing_done(Run* run, CfSession* session, intptr_t value) {
    const char* path = walk_current_dir(run->walk);
    if (path == nullptr) path = "";
    const bool root = run->walk->cursor == 0;
    if (value >= APP_DONE_REFUSED && root) {
        run_failure(&run->failure, "the start directory %s cannot be listed: %s", path, session->Description);
        return 0;
    }
    const ListingEnd end = listing_end(session, value);
    record_end(run, path, end);
    // Some servers list a missing directory as an empty one; for the start
    // directory that would report a walk of nothing as complete.
    if (value < APP_DONE_REFUSED && value != APP_DONE_EXISTS && root && run->walk->entries == 0 &&
        end.long_names == 0 && end.unreadable == 0) {
        return CF_check_dir(session, path) == 0 ? 0 : 2;
    }
    return 1;
}

// One entry of the cursor directory into the walk and the reports.
int walk_entry(Run* run, const DirNode* entry) {
    const WalkAdded added = walk_add_entry(run->walk, entry);
    if (added.node == nullptr) {
        run_failure(&run->failure, "out of memory while adding an entry");
        return 0;
    }
    report_entry(&run->reports, added.node, added.path, added.length);
    index_writer_entry(&run->index, added.node, added.path, added.length);
    // A link's size is that of its target's name, no file's.
    if (added.node->is_dir == 0 && (added.node->flags & NODE_LINK) == 0) run->counts.file_bytes += added.node->size;
    ++run->head_taken;
    return 1;
}

// On to the next directory of the walk: what was held of it goes to the
// reports, and as long as its listing was over too, on to the one after.
// Ends with the walk's normal end when no directory is left.
int advance_head(Run* run) {
    DirWalk* walk = run->walk;
    for (;;) {
        run->head_taken = 0;
        crawl_journal_note(run, false);
        if (walk_next_dir(walk) == nullptr) return finish_walk(run);
        status_counts_paced(run);
        const uint32_t dir = walk->cursor;
        if (run->next_fresh <= dir) run->next_fresh = dir + 1;
        auto found = run->held.by_dir.find(dir);
        if (found == run->held.by_dir.end()) {
            if (!pool_has_dir(run, dir)) run->relist.insert(dir);
            return 1;
        }
        DirNode entry;
        size_t at = 0;
        while (held_next(found->second, &at, &entry))
            if (walk_entry(run, &entry) == 0) return 0;
        const bool done = found->second.done;
        const ListingEnd end = found->second.end;
        held_drop(&run->held, dir);
        if (!done) return 1;  // its session goes on, straight to the reports now
        record_end(run, walk_current_dir(walk), end);
        run->dir_retries.erase(dir);
    }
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

// The crawl record of the index: the server as Host names it (the port
// connected to), so that the record is found by the name the user gave.
void begin_index(Run* run, const ReportHeader& header) {
    if (run->index.db == nullptr) return;
    IndexCrawl crawl;
    HostParts parts{};
    crawl.host = settings_split_host(run->host_text, &parts) ? parts.host : run->host_text;
    crawl.port = header.port != 0 ? header.port : parts.port;
    crawl.root = run->reports.run.root.empty() ? MyRootIs : run->reports.run.root;
    crawl.started = run->reports.run.start != 0 ? run->reports.run.start : time(nullptr);
    crawl.resumed = run->resume;
    crawl.entries_before = run->walk->entries;
    index_writer_begin(&run->index, crawl);
}

// The first login of the run: the reports' headers, and the start directory
// (or, going on with an interrupted crawl, the first directory it left).
int start_walk(Run* run, const CfSession* session) {
    const ReportHeader header = login_header(session);
    if (run->resume) {
        const JournalHead& from = run->resumed;
        char why[1024];
        if (report_resume(&run->reports, header, from.text_bytes, from.html_bytes, from.refused_bytes,
                          from.refused_count, why, sizeof why) == 0) {
            run_failure(&run->failure, "cannot go on with the reports: %s", why);
            return 0;
        }
        show_connected(session, header);
        begin_index(run, header);
        if (walk_next_dir(run->walk) == nullptr) return finish_walk(run);
    } else {
        if (report_open(&run->reports, header) != 0) show_connected(session, header);
        begin_index(run, header);
        if (walk_next_dir(run->walk) == nullptr) {
            run_failure(&run->failure, "out of memory for the root directory");
            return 0;
        }
    }
    crawl_journal_note(run, true);
    run->next_fresh = run->walk->cursor + 1;
    run->relist.insert(run->walk->cursor);
    return 1;
}

// Slot n's listing of `dir` is over; it goes on with what it has sent ahead.
int slot_listing_over(Run* run, int n) {
    RunSlot& slot = run->slots[n];
    slot.dirs.pop_front();
    if (!slot.dirs.empty()) return driver_list_front(run, n);
    return pool_feed_all(run);
}

int listing_done(Run* run, int n, intptr_t value) {
    RunSlot& slot = run->slots[n];
    CfSession* session = slot.session;
    if (slot.dirs.empty()) return 1;  // nothing of the walk's
    const uint32_t dir = slot.dirs.front();
    if (session->CheckingLink) {
        // Links are checked only at their turn, as the walk's cursor.
        if (value == APP_DONE_EXISTS) return driver_list_front(run, n);
        session->CheckingLink = 0;
        tracef(TRACE_GENERAL, "Link %s leads to no directory: not followed", walk_current_dir(run->walk));
        slot.dirs.pop_front();
        if (advance_head(run) == 0) return 0;
        return pool_feed_all(run);
    }
    if (!is_head(run, dir)) {
        HeldListing* held = held_listing(&run->held, dir);
        held->done = true;
        held->end = listing_end(session, value);
        return slot_listing_over(run, n);
    }
    const int go_on = head_listing_done(run, session, value);
    if (go_on != 1) return go_on == 0 ? 0 : 1;
    run->dir_retries.erase(dir);
    slot.dirs.pop_front();
    if (advance_head(run) == 0) return 0;
    if (!slot.dirs.empty() && driver_list_front(run, n) == 0) return 0;
    return pool_feed_all(run);
}

int take_lines(Run* run, int n) {
    RunSlot& slot = run->slots[n];
    CfSession* session = slot.session;
    // A send that failed ends the run, but only after the entries that
    // already arrived have reached the reports.
    const int sent = prefetch_next_directories(run, n);
    const bool head = !slot.dirs.empty() && is_head(run, slot.dirs.front());
    // Looked up once for the batch, not per entry.
    HeldListing* held = head || slot.dirs.empty() ? nullptr : held_listing(&run->held, slot.dirs.front());
    // Drain everything queued so far; with the flag clear when the queue
    // runs dry, the next queued line posts a fresh APP_LINES.
    for (;;) {
        CF_lines_taken(session);
        DirNode* entry = CF_next_entry(session);
        if (entry == nullptr) {
            if (CF_over_cap(session)) return 0;
            // A listing's lines are written when the next listing starts;
            // only a listing that takes long is written while it runs.
            report_flush_stale(&run->reports);
            index_writer_flush_stale(&run->index);
            if (head) status_counts_paced(run);
            if (sent == 0) return 0;
            // Directories found: more sessions may take them.
            return head ? pool_feed_all(run) : 1;
        }
        if (head) {
            if (walk_entry(run, entry) == 0) return 0;
        } else if (held != nullptr) {
            held_put(&run->held, held, entry);
        }
    }
}

}  // namespace

int driver_list_front(Run* run, int n) {
    RunSlot& slot = run->slots[n];
    CfSession* session = slot.session;
    const uint32_t dir = slot.dirs.front();
    const char* path = walk_dir_path(run->walk, dir);
    if (path == nullptr) {
        run_failure(&run->failure, "out of memory for a directory's path");
        return 0;
    }
    // A link is listed only once it has shown itself a directory.
    if (walk_dir_is_link(run->walk, dir) && !session->CheckingLink) return CF_check_link(session, path);
    session->CheckingLink = 0;
    // A directory listed again after a lost session: what the walk took of it already is passed over.
    session->SkipEntries = is_head(run, dir) ? run->head_taken : 0;
    // The batch of the listing just over is written only once the next
    // command is on its way, so the disk work overlaps the server's instead
    // of adding to every directory's turn.
    if (CF_list(session, path) != 0) {
        report_flush(&run->reports);
        return 1;
    }
    // The session usually knows the closer cause (the command could not be sent).
    if (run_failure_text(&slot.failure)[0] == '\0') run_failure(&slot.failure, "cannot start listing %s", path);
    return 0;
}

int app_notify(Run* run, int n, uintptr_t code, intptr_t value) {
    RunSlot& slot = run->slots[n];
    CfSession* session = slot.session;
    switch (code) {
    case APP_READY:
        slot.replacement = false;
        slot.failed_tries = 0;
        if (!run->walking) {
            run->walking = true;
            if (start_walk(run, session) == 0) return 0;
        }
        if (pool_feed(run, n) == 0) return 0;
        return pool_feed_all(run);
    case APP_DONE:
        return listing_done(run, n, value);
    case APP_LINES:
        return take_lines(run, n);
    case APP_DATA:
        run_failure(&run->failure, "unexpected data on the data connection");
        return 0;
    default:
        run_failure(&run->failure, "unexpected notification %lu from the session", static_cast<unsigned long>(code));
        return 0;
    }
}
