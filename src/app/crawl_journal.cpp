// The journal is a convenience on top of the reports: one that cannot be
// written is said in the trace once and the crawl goes on without it.
#include "app/crawl_journal.h"

#include <cstdio>
#include <string>

#include "app/run.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "trace/trace_log.h"
#include "walk/dir_tree.h"
#include "walk/journal.h"
#include "walk/reports.h"

namespace {

constexpr int64_t JOURNAL_EVERY_MS = 1000;

// What shapes the reports besides the host and the root: a journal written
// under other values would give other reports when resumed.
std::string settings_text() {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "User=%s FindWord=%s LevelDeep=%u DirInHtm=%u IWantName=%u FollowLinks=%u MaxEntries=%d "
                  "FullRFC959=%u Mlsd=%u Jsonl=%u",
                  User, FindWord, static_cast<unsigned>(LevelDeep), static_cast<unsigned>(DirInHtm),
                  static_cast<unsigned>(IWantName), static_cast<unsigned>(FollowLinks), static_cast<int>(MaxEntries),
                  static_cast<unsigned>(FullRFC959), static_cast<unsigned>(Mlsd), static_cast<unsigned>(Jsonl));
    return text;
}

JournalHead run_head(const Run* run) {
    JournalHead head;
    head.host = run->host_text;
    head.root = run->walk->root_path;
    head.settings = settings_text();
    return head;
}

}  // namespace

int crawl_journal_resume(Run* run, char* why, size_t size) {
    const std::string path = journal_path(run->reports);
    const JournalHead now = run_head(run);
    JournalHead journal;
    std::string reason;
    if (!journal_read(path, &journal, run->walk, &reason)) {
        std::snprintf(why, size, "no crawl to go on with: %s", reason.c_str());
        return 0;
    }
    if (!journal_matches(journal, now, &reason)) {
        std::snprintf(why, size, "%s: %s", path.c_str(), reason.c_str());
        return 0;
    }
    run->resumed = journal;
    run->resume = true;
    // The reports take these when they go on (report_resume).
    run->reports.resume_jsonl_bytes = journal.jsonl_bytes;
    run->reports.resume_jsonl_counts = journal.jsonl;
    run->counts.file_bytes = journal.file_bytes;
    tracef(TRACE_GENERAL, "Resuming the crawl of %s from %s: %u of its %u directories found so far are done",
           now.host.c_str(), path.c_str(), journal.next_dir, run->walk->dir_count);
    return 1;
}

void crawl_journal_note(Run* run, bool now) {
    if (run->journal_failed || report_ok(&run->reports) == 0) return;
    const int64_t at = pf_coarse_now_ms();
    if (!now && at - run->journal_at < JOURNAL_EVERY_MS) return;
    run->journal_at = at;
    DirWalk* walk = run->walk;
    JournalHead head = run_head(run);
    // At the start the cursor's listing is to come; otherwise it is done and
    // the next directory left is where a resumed crawl begins.
    head.next_dir = now ? walk->cursor : walk_pending_from(walk, walk->cursor + 1);
    report_lengths(&run->reports, &head.text_bytes, &head.html_bytes, &head.refused_bytes);
    head.refused_count = report_refused_count(&run->reports);
    report_jsonl_state(&run->reports, &head.jsonl_bytes, &head.jsonl);
    head.file_bytes = run->counts.file_bytes;
    std::string why;
    if (!journal_write(journal_path(run->reports), head, walk, &why)) {
        tracef(TRACE_GENERAL, "No journal for this crawl: %s", why.c_str());
        run->journal_failed = true;
    }
}

void crawl_journal_finish(Run* run) {
    const std::string path = journal_path(run->reports);
    if (!path.empty()) journal_remove(path);
}
