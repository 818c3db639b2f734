// The figures of a run as people read them (counts with thousands
// separators, sizes in binary units, durations, paths from the current
// directory) and the one line on standard error a walked run ends with.
#pragma once
#include <cstdint>
#include <string>

struct Run;

// 1001 -> "1,001".
std::string summary_count(uint64_t n);
// B below 1 KiB ("1,023 B"), then KiB, MiB, GiB and TiB with one decimal
// ("1.0 KiB", "12.3 GiB"); a figure that would round to 1024.0 goes up a unit.
std::string summary_bytes(uint64_t bytes);
// Two decimals under 10 s ("0.41 s"), one under a minute ("12.3 s"), then
// whole seconds ("1 min 05 s") and past an hour minutes ("2 h 03 min").
std::string summary_duration(int64_t ms);
// A path under work_dir (which ends in "/") from there, any other as given.
std::string summary_path(const std::string& path, const std::string& work_dir);

// Copies the walk's figures into the run's counts. Directories closed by the
// depth limit count as done (there is nothing to list in them); known ones
// include those still to come. A resumed crawl's walk counts the whole crawl.
void run_counts_take(Run* run);

// What the walk has come to, as last taken; bytes and time are this run's.
struct RunTotals {
    uint64_t dirs_done = 0;
    uint64_t dirs_known = 0;
    uint64_t entries = 0;
    uint64_t entries_this_run = 0;
    uint64_t bytes = 0;
    unsigned refused = 0;
    int64_t elapsed_ms = 0;
};
RunTotals run_totals(const Run* run, int64_t now_ms);

// "vantrel: 1,001 directories, 101,000 entries, 12.3 GiB in 0.41 s; reports
// in DAVIR/127.0.0.1; 0 refused", with "; ended early" behind it when the
// walk did not come to its end. No line end.
std::string run_summary_line(const Run* run, int64_t now_ms);
// Writes that line to standard error unless the run is quiet or never got as
// far as a login (then there are no reports to point at, and the cause of
// the end is all there is to say).
void run_summary_print(const Run* run);
