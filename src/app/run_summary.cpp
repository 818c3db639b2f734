// How a run's figures read on the panel and in its closing line.
#include "app/run_summary.h"

#include <cinttypes>
#include <cstdio>

#include "app/run.h"
#include "platform/clock.h"
#include "walk/changes.h"
#include "walk/dir_tree.h"
#include "walk/reports.h"

// Writes the number in decimal, then copies it digit by digit with a comma between groups of
// three: 1234567 becomes "1,234,567". The longest uint64_t has 20 digits, so it fits the buffer
// with its terminator.
std::string summary_count(uint64_t n) {
    char digits[24];
    const int length = snprintf(digits, sizeof digits, "%" PRIu64, n);
    std::string out;
    out.reserve(static_cast<size_t>(length) + static_cast<size_t>(length) / 3);
    for (int i = 0; i < length; ++i) {
        // A comma goes in where the digits still to copy are a multiple of three; i > 0 keeps
        // "123" from starting with one.
        if (i > 0 && (length - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string summary_bytes(uint64_t bytes) {
    static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
    constexpr int UNIT_COUNT = sizeof UNITS / sizeof UNITS[0];
    if (bytes < 1024) return summary_count(bytes) + " B";
    // Tenths of the unit, rounded, in integers: a double would misround
    // figures past 2^53 bytes, and 1023.95 KiB must read 1.0 MiB, not 1024.0 KiB.
    int unit = 0;
    uint64_t divisor = 1024;
    uint64_t tenths = 0;
    for (;; ++unit, divisor *= 1024) {
        // Whole units and remainder are scaled apart because bytes * 10 could overflow. 1536 bytes
        // give 10 + (5120 + 512) / 1024 = 15 tenths, shown as "1.5 KiB".
        tenths = bytes / divisor * 10 + (bytes % divisor * 10 + divisor / 2) / divisor;
        // 10240 tenths would read 1024.0, so the next unit is tried. TiB is the last one and takes
        // whatever is left, however large.
        if (tenths < 10240 || unit == UNIT_COUNT - 1) break;
    }
    return summary_count(tenths / 10) + "." + static_cast<char>('0' + tenths % 10) + " " + UNITS[unit];
}

std::string summary_duration(int64_t ms) {
    if (ms < 0) ms = 0;
    char text[48];
    // Each form rounds first and moves on when the rounding reaches the next
    // form's range, so 9.996 s reads "10.0 s", never "10.00 s".
    const int64_t centis = (ms + 5) / 10;
    const int64_t tenths = (ms + 50) / 100;
    const int64_t seconds = (ms + 500) / 1000;
    // The tests use the rounded values, so 59950 ms makes 600 tenths and falls through to "1 min
    // 00 s".
    if (centis < 1000) {
        snprintf(text, sizeof text, "%" PRId64 ".%02" PRId64 " s", centis / 100, centis % 100);
    } else if (tenths < 600) {
        snprintf(text, sizeof text, "%" PRId64 ".%" PRId64 " s", tenths / 10, tenths % 10);
    } else if (seconds < 3600) {
        snprintf(text, sizeof text, "%" PRId64 " min %02" PRId64 " s", seconds / 60, seconds % 60);
    } else {
        // Rounded from the milliseconds, not from seconds, which would round twice: 3629500 ms is
        // 60 min here, but 61 by way of 3630 s.
        const int64_t minutes = (ms + 30000) / 60000;
        snprintf(text, sizeof text, "%" PRId64 " h %02" PRId64 " min", minutes / 60, minutes % 60);
    }
    return text;
}

std::string summary_path(const std::string& path, const std::string& work_dir) {
    // The size test is strict, so a path equal to work_dir is returned whole instead of empty.
    if (!work_dir.empty() && path.size() > work_dir.size() && path.compare(0, work_dir.size(), work_dir) == 0)
        return path.substr(work_dir.size());
    return path;
}

// Without a walk the figures last copied stay as they are, so the final call has to come before
// the walk is released.
void run_counts_take(Run* run) {
    const DirWalk* walk = run->walk;
    if (walk == nullptr) return;
    RunCounts& counts = run->counts;
    counts.dirs_known = walk->dir_count;
    switch (walk->state) {
    case WALK_NOT_STARTED:
        counts.dirs_done = 0;
        break;
    case WALK_LISTING:
        // Every directory before the cursor is written; closed ones are skipped over.
        counts.dirs_done = walk->cursor;
        break;
    case WALK_FINISHED:
        counts.dirs_done = walk->dir_count;
        break;
    }
    counts.entries = walk->entries;
}

RunTotals run_totals(const Run* run, int64_t now_ms) {
    const RunCounts& counts = run->counts;
    RunTotals totals;
    totals.dirs_done = counts.dirs_done;
    totals.dirs_known = counts.dirs_known;
    totals.entries = counts.entries;
    // The guard keeps the unsigned subtraction from wrapping when the count is still below the
    // resumed walk's.
    if (counts.entries > counts.entries_before) totals.entries_this_run = counts.entries - counts.entries_before;
    totals.bytes = counts.file_bytes;
    totals.refused = report_refused_count(&run->reports);
    // now_ms must come from the same monotonic clock as started_ms; a start of 0 means none was
    // recorded.
    if (counts.started_ms > 0 && now_ms > counts.started_ms) totals.elapsed_ms = now_ms - counts.started_ms;
    return totals;
}

// The entry count includes those of a resumed walk, while the bytes cover only files this run
// reported.
std::string run_summary_line(const Run* run, int64_t now_ms) {
    const RunTotals totals = run_totals(run, now_ms);
    std::string line = "vantrel: ";
    line += summary_count(totals.dirs_done) + (totals.dirs_done == 1 ? " directory, " : " directories, ");
    line += summary_count(totals.entries) + (totals.entries == 1 ? " entry, " : " entries, ");
    line += summary_bytes(totals.bytes) + " in " + summary_duration(totals.elapsed_ms);
    line += "; reports in " + summary_path(run->reports.text_path, run->work_dir);
    line += "; " + summary_count(totals.refused) + " refused";
    if (!run->completed) line += "; ended early";
    const std::string changes = changes_summary(report_changes(&run->reports));
    if (!changes.empty()) line += "; " + changes;
    return line;
}

void run_summary_print(const Run* run) {
    // A run that never got through a login has nothing to sum up.
    if (run->quiet || !run->walking) return;
    const std::string line = run_summary_line(run, pf_now_ms());
    fprintf(stderr, "%s\n", line.c_str());
}
