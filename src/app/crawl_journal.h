// Keeping the crawl's journal while it runs: written at the points where every
// directory before the walk's cursor is in the reports and none after it, at
// most once a second, read back by --resume and removed when the crawl ends
// with its trailer.
#pragma once
#include <cstddef>
#include <cstdint>

struct Run;

// --resume at start-up: the journal beside the reports is read into the run's
// walk and checked against the settings. 0 with why filled when it cannot be
// used (missing, damaged, another crawl's).
int crawl_journal_resume(Run* run, char* why, size_t size);
// A point to go on from: the cursor's directory is done (or, at the start,
// about to be listed) and nothing of the next one is written. Written when
// `now` or a second has passed since the last write.
void crawl_journal_note(Run* run, bool now);
// The crawl ended with its trailer: nothing is left to go on with.
void crawl_journal_finish(Run* run);
