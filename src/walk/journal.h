// The crawl journal (DAVIR/<host>.state): the walk, how far it got, the
// reports' lengths and the settings that shape them, for an interrupted crawl
// to go on; replaced whole at every write, so a crash leaves one readable.
#pragma once
#include <cstdint>
#include <string>

#include "walk/dir_tree.h"
#include "walk/reports.h"

// Never a password: whatever the journal holds, any reader of DAVIR may see.
struct JournalHead {
    std::string host;
    std::string root;      // the walk's root_path
    std::string settings;  // the caller's short text of the settings that shape the reports
    uint64_t text_bytes = 0;
    uint64_t html_bytes = 0;
    uint64_t refused_bytes = 0;
    uint32_t refused_count = 0;
    // The JSON report's length and what it had counted (0 without one).
    uint64_t jsonl_bytes = 0;
    JsonlCounts jsonl;
    // The sizes of the files reported so far, for the closing summary.
    uint64_t file_bytes = 0;
    // The first directory in walk->dirs not yet done: the cursor while its
    // listing is not complete, dir_count when none is left. Every one before
    // it must be done (listed, or closed by the depth limit).
    uint32_t next_dir = 0;
};

// Writes the journal to path + ".new" (mode 0600), syncs it and renames it
// over path. A walk in the middle of a listing is written as it stood before
// that listing: the directories and link targets it added are left out, to
// be found again when the directory is listed again (its entries stay
// counted in `entries`). Unique facts carry no mark of the listing that added
// them, so such a walk that holds any is refused; so is a walk whose state
// does not fit head. On failure path is left as it was, why says what went
// wrong ("<file>: <the system's error text>" ...).
bool journal_write(const std::string& path, const JournalHead& head, const DirWalk* walk, std::string* why);
// Reads and checks the journal and restores the walk (which must be zeroed or
// walk_init'd; whatever it held is released) so that the next walk_next_dir
// hands out dirs[next_dir], or the next directory left after it; adding
// entries then works as on the walk that was written. On failure the walk is
// released and why says what is wrong: "<path>: not a crawl journal",
// "<path>: damaged (checksum)" ...
bool journal_read(const std::string& path, JournalHead* head, DirWalk* walk, std::string* why);
// Whether the journal is of the crawl `now` describes (host, root and
// settings text). why is a whole sentence without the journal's path, for the
// caller to put in front.
bool journal_matches(const JournalHead& journal, const JournalHead& now, std::string* why);
// Removes the journal and any ".new" left beside it.
void journal_remove(const std::string& path);
// The text report's path + ".state"; empty before report_prepare or
// report_open has named the reports.
std::string journal_path(const Reports& reports);
