// The change report: two JSON Lines reports of the same tree compared
// directory by directory, streaming, into one object per entry added, removed
// or changed, and the counts the run's summary gives.
#pragma once
#include <cstdint>
#include <string>

enum class ChangesOutcome : uint8_t {
    NOT_RUN,         // no completed crawl yet, or no JSON report
    NO_PREVIOUS,     // no previous JSON report
    PREVIOUS_ENDED,  // the previous crawl did not complete: nothing to compare with
    PREVIOUS_OTHER,  // the previous crawl was of another server or root
    COMPARED,
    FAILED,  // a report could not be read or the change report written
};

struct ChangeCounts {
    ChangesOutcome outcome = ChangesOutcome::NOT_RUN;
    uint64_t added = 0;
    uint64_t removed = 0;
    uint64_t changed = 0;
    // The most entries one directory had in either crawl, and the directories
    // indexed: what the comparison held in memory at once.
    uint64_t largest_directory = 0;
    uint64_t directories = 0;
};

// Compares the completed crawl in `current` with the one in `previous` and
// writes the changes to `out` (replaced; taken away when there is nothing
// to compare with). Memory: one index record per directory of each crawl
// and the entries of one directory of each at a time. why says what failed.
ChangeCounts changes_write(const std::string& previous, const std::string& current, const std::string& out,
                           std::string* why);

// One sentence for the run's closing summary: "3 added, 1 removed, 2 changed
// since the last crawl", "no previous completed crawl to compare with" ...;
// empty for NOT_RUN.
std::string changes_summary(const ChangeCounts& counts);
