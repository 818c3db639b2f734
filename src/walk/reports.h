// The report files in WorkDir/DAVIR: the text listing of every entry, the
// HTML page of ftp:// links to the entries that match FindWord, and the list
// of directories that could not be listed (wholly), one per line.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>

struct CfSession;
struct DirNode;

// Makes DAVIR and creates the three report files, empty, before anything is
// connected, so a report that cannot be written ends the run at once. Returns
// 0 with "<path>: <the system's error text>" in why on failure.
int report_prepare(char* why, size_t size);
// Writes the headers (at login). Without report_prepare it creates the files
// itself first, failing silently as before.
void report_open(CfSession* session);
// Writes one entry; the tree hands over the full path it has already built
// (terminated at length), so no parent chain is walked per entry.
void report_entry(const DirNode* node, const char* full_path, size_t length);
void report_trailer();
// One line of the .refused report: the directory's full path, a TAB and the
// reason (the server's reply line or a text), LF. Control bytes and "\\" in
// either are written as \xNN and \\\\, so one directory is always one line.
void report_refused(const char* path, const char* reason);
// Lines written by report_refused since report_prepare or report_open.
unsigned report_refused_count();
// Writes the lines collected so far, one write per file. Entries are batched
// in memory: the walk driver flushes as soon as each next listing has been
// asked for, and after a drained batch once the oldest unwritten line is
// report_max_lag_ms old; the trailer and report_close flush as well. So the
// files are at most one listing (or that long) behind while running, and
// whole at any end of a run.
void report_flush();
void report_flush_stale();
extern int report_max_lag_ms;
void report_close();
// Nonzero while the reports are open and every line so far reached them: a
// walk that could not record what it found has not completed.
int report_ok();

// Where the reports are (empty before report_open).
extern std::string TextReportPath;
extern std::string HtmlReportPath;
extern std::string RefusedReportPath;

// The clock used for the trailer; tests replace it.
extern time_t (*report_clock)();
// The fixed 25-character time text, ending in a line feed.
void report_time_text(time_t when, char out[26]);
