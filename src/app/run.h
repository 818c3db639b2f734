// One crawl's run: what it was started with, its window, its sessions, walk
// and reports, and how it ended. The app makes one per crawl and hands it
// down; the main window's procedure finds it as the window's context.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "app/held_listings.h"
#include "core/run_outcome.h"
#include "index/index_writer.h"
#include "platform/message_loop.h"
#include "settings/settings.h"
#include "trace/trace_log.h"
#include "walk/journal.h"
#include "walk/reports.h"

struct CfSession;
struct DirWalk;

// Connections never goes past this many sessions.
constexpr int CONNECTIONS_MAX = 16;

// One of the run's sessions and the directories handed to it.
struct RunSlot {
    CfSession* session = nullptr;  // owned; nullptr while the slot is free
    uint32_t message = 0;          // its application message
    RunFailure failure = {};       // where its session says why it stopped
    // The directories (indexes in the walk) it lists, in the order their
    // commands went out: the one in progress first, then STATs sent ahead.
    std::deque<uint32_t> dirs;
    // A new session replaces a lost one when the slot's timer fires; the
    // chain's first loss is kept for the message should every try fail.
    bool replacing = false;
    bool replacement = false;  // the session is such a replacement
    int failed_tries = 0;
    char lost_cause[512] = {};
    char host[1024] = {};  // the session's copy of Host, which its resolver cuts
};

// What the panel's counts line and the closing summary read (run_summary.h).
// The walk's figures are copied as they change: the walk is released before
// the closing line is written.
struct RunCounts {
    uint64_t dirs_done = 0;
    uint64_t dirs_known = 0;
    uint64_t entries = 0;
    int64_t started_ms = 0;       // the panel was made (monotonic milliseconds)
    uint64_t entries_before = 0;  // the resumed walk's, left out of the rate
    uint64_t file_bytes = 0;      // sizes of the files this run reported
    int64_t shown_ms = -1;        // the counts line was last set (coarse clock)
};

struct Run {
    char settings_path[4096] = {};
    char work_dir[4096] = {};  // ends in "/": every file path of the run is built on it
    PfWindow main_window = 0;  // 0 once the run has ended
    RunSlot slots[CONNECTIONS_MAX];
    DirWalk* walk = nullptr;  // owned: app_shutdown releases it
    Reports reports;

    // Set by the walk driver when the completion trailer has been written,
    // with the number of directories it could not list (wholly).
    bool completed = false;
    unsigned passed_over = 0;
    // Set when the user asked to stop (Ctrl-C, SIGTERM, the window closed).
    bool interrupted = false;
    // -q: no panel and no closing summary; -v: the trace's protocol lines
    // on standard error.
    bool quiet = false;
    bool verbose = false;
    // Several crawls at once share the terminal: none of them draws a panel.
    bool panel_off = false;
    // With several crawls, what its lines on standard error start with after
    // "vantrel: " (the crawl as given and ": "); "" for one crawl.
    std::string label;
    // Its values of the program-wide settings and trace, kept while another
    // crawl of the process runs (app_enter_run).
    SettingsSnapshot settings;
    TraceSetup trace;
    RunFailure failure = {};
    RunCounts counts;

    // The walk's cursor directory is the one being written to the reports:
    // the entries of it written so far, and the next directory not yet
    // handed out (session_pool.cpp).
    bool walking = false;  // since the first login
    uint32_t head_taken = 0;
    uint32_t next_fresh = 0;
    // Listings taken in ahead of their turn, and directories whose session
    // was lost, to be listed again by the next free session.
    HeldListings held;
    std::set<uint32_t> relist;
    std::map<uint32_t, int> dir_retries;
    int retries_total = 0;

    // The Host text as given, the number the next session takes, and how
    // far the server lets the pool grow: after a refused session no more
    // than `allowed` sessions are opened until `allowed_until` (coarse
    // monotonic milliseconds).
    char host_text[1024] = {};
    uint8_t next_instance = 1;
    // The journal (crawl_journal.cpp): whether this run goes on from one and
    // what it said, when it was last written, and whether it cannot be.
    bool resume = false;
    JournalHead resumed;
    int64_t journal_at = 0;
    bool journal_failed = false;
    // The crawl's part in the index (Index): closed and idle without one.
    IndexWriter index;
    int allowed = CONNECTIONS_MAX;
    int64_t allowed_until = 0;
};
