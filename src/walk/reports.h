// One run's report files in its work directory's DAVIR, held in a Reports
// record: the text listing of every entry, the HTML page of links to the ones
// that match FindWord, the directories that could not be listed (wholly), and
// (Jsonl) every entry as JSON with the changes since the last crawl.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "walk/changes.h"
#include "walk/jsonl_report.h"

struct DirNode;
struct StatusSink;

// What the headers say about the server and the login, filled by whoever holds
// the session: the reports never see one.
struct ReportHeader {
    std::string host_name;  // as looked up
    std::string host_address;
    uint16_t port = 0;  // connected to; links carry it unless it is 21 (0: not known)
    std::string user;
    std::string system;  // the server's system, as the headers name it
};

// One report file and its lines not yet written. Destroying it writes them
// and closes the file, so no end of a run loses what it collected.
struct ReportFile {
    int fd = -1;
    std::unique_ptr<char[]> data;
    size_t used = 0;
    size_t capacity = 0;

    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile();
};

struct Reports {
    // Set by the owner before report_prepare or report_open.
    std::string work_dir;  // ends in "/"; DAVIR is made in it
    // Where the reports go instead of work_dir's DAVIR (-o); "" for DAVIR.
    std::string dir;
    // How old the oldest unwritten line may grow before report_flush_stale writes it.
    int max_lag_ms = 100;
    // The trailer's clock; nullptr: the system's.
    time_t (*clock)() = nullptr;
    // Where each entry's path is shown while it is reported (nullptr: nowhere).
    const StatusSink* status = nullptr;

    // Where the reports are (empty before report_prepare or report_open).
    std::string text_path;
    std::string html_path;
    std::string refused_path;
    // With Jsonl: the JSON Lines report, the last crawl's kept beside it
    // and the changes between the two (empty without Jsonl).
    std::string jsonl_path;
    std::string previous_path;
    std::string changes_path;

    // Set by the owner before report_resume: how far the interrupted run's
    // JSON Lines report had come, and what it had counted by then.
    uint64_t resume_jsonl_bytes = 0;
    JsonlCounts resume_jsonl_counts;

    // The rest belongs to the functions below.
    ReportFile text;
    ReportFile html;
    ReportFile refused;
    ReportFile jsonl;
    bool with_jsonl = false;  // Jsonl when the reports were named
    // The JSON report's closing object: what it says of the run, and whether
    // it is written (by the trailer, or by report_close for a run that
    // ended early).
    JsonlRun run;
    bool run_written = false;
    ChangeCounts changes;
    unsigned refused_count = 0;
    bool write_failed = false;
    // When the oldest line not yet written was collected (coarse monotonic
    // milliseconds), or -1 when every line is written.
    int64_t pending_since = -1;
    // Set by a successful report_prepare: report_open then finds the files made.
    bool prepared = false;
    // What report_prepare made (text, HTML, refused, JSON), so a run that
    // ends before the login takes it away again and leaves an earlier run's
    // reports as they were.
    bool made_davir = false;
    bool made[4] = {false, false, false, false};
    // The host as the links give it (with the port when it is not FTP's
    // own), escaped for the page once at open.
    std::string link_host_name;
    std::string link_host_address;
    // Reused for the header lines: no allocation per line once it has grown.
    std::string line;
};

// Makes DAVIR and creates the report files, empty, before anything is
// connected, so a report that cannot be written ends the run at once. Returns
// 0 with "<path>: <the system's error text>" in why on failure.
int report_prepare(Reports* reports, char* why, size_t size);
// Writes the headers (at login). Without report_prepare it creates the files
// itself first, failing silently as before. The JSON report found there is
// kept as the previous crawl's (previous_path), and a change report left
// from an earlier run is taken away. Nonzero when the headers were written,
// that is when the text and HTML reports are open.
int report_open(Reports* reports, const ReportHeader& header);
// Goes on with an interrupted run's reports instead of report_open: the files
// must be there (after report_prepare or not); each is cut back to the length
// the run had written when it last took stock (what lies past it comes
// again) and written on from there, with no header. From then on the reports
// take entries, the trailer and report_close as after report_open, and never
// take the files away. Returns 0 with "<path>: <why>" when a file is missing
// or shorter than its length (the reports were changed since).
int report_resume(Reports* reports, const ReportHeader& header, uint64_t text_bytes, uint64_t html_bytes,
                  uint64_t refused_bytes, uint32_t refused_count, char* why, size_t size);
// Writes what is collected and gives each file's length on disk (0 for one
// not open): a point report_resume can go on from while report_ok holds.
void report_lengths(Reports* reports, uint64_t* text, uint64_t* html, uint64_t* refused);
// Likewise the JSON report's length and what it has counted (for
// resume_jsonl_bytes and resume_jsonl_counts).
void report_jsonl_state(Reports* reports, uint64_t* bytes, JsonlCounts* counts);
// Writes one entry under its full path (terminated at length).
void report_entry(Reports* reports, const DirNode* node, const char* full_path, size_t length);
// The completion trailer; the JSON report's closing object says the run
// completed, and the change report is written when the previous crawl's
// completed too.
void report_trailer(Reports* reports);
// What the change report found, or why there is none (for the summary).
const ChangeCounts& report_changes(const Reports* reports);
// One line of the .refused report: the directory's full path, a TAB and the
// reason (the server's reply line or a text), LF. Control bytes and "\\" in
// either are written as \xNN and \\\\, so one directory is always one line.
void report_refused(Reports* reports, const char* path, const char* reason);
// Lines written by report_refused since report_prepare or report_open.
unsigned report_refused_count(const Reports* reports);
// Writes the lines collected so far, one write per file. Entries are batched
// in memory: the walk driver flushes as soon as each next listing has been
// asked for, and after a drained batch once the oldest unwritten line is
// max_lag_ms old; the trailer and report_close flush as well. So the files
// are at most one listing (or that long) behind while running, and whole at
// any end of a run.
void report_flush(Reports* reports);
void report_flush_stale(Reports* reports);
// Ends the run's reports: the HTML footer and, without a trailer, the JSON
// report's closing object saying the run did not complete, after a login;
// or taking away what report_prepare made when the run ended before it.
// Safe to repeat.
void report_close(Reports* reports);
// Nonzero while the reports are open and every line so far reached them: a
// walk that could not record what it found has not completed.
int report_ok(Reports* reports);

// The fixed 25-character time text, ending in a line feed.
void report_time_text(time_t when, char out[26]);
