// One crawl's run: what it was started with, its window, session, walk and
// reports, and how it ended. The app makes one per crawl and hands it down;
// the main window's procedure finds it as the window's context.
#pragma once
#include <cstdint>

#include "core/run_outcome.h"
#include "platform/message_loop.h"
#include "walk/reports.h"

struct CfSession;
struct DirWalk;

struct Run {
    char settings_path[4096] = {};
    char work_dir[4096] = {};  // ends in "/": every file path of the run is built on it
    PfWindow main_window = 0;  // 0 once the run has ended
    uint32_t application_message = 0;
    CfSession* session = nullptr;  // owned: app_shutdown frees it
    DirWalk* walk = nullptr;       // owned: app_shutdown releases it
    Reports reports;

    // Set by the walk driver when the completion trailer has been written,
    // with the number of directories it could not list (wholly).
    bool completed = false;
    unsigned passed_over = 0;
    // Set when the user asked to stop (Ctrl-C, SIGTERM, the window closed).
    bool interrupted = false;
    RunFailure failure = {};

    // Reconnecting (reconnect.cpp): the Host text as given (the resolver
    // cuts its copy), the number the next session takes, the retries spent
    // on the directory being listed and in the whole run, and the entries
    // of that directory the lost session had handed to the walk.
    char host_text[1024] = {};
    char host_copy[1024] = {};  // the new session's, which its resolver cuts
    uint8_t next_instance = 1;
    int retries_here = 0;
    int retries_total = 0;
    bool reconnecting = false;
    uint32_t taken_here = 0;
    char lost_cause[512] = {};  // why the first session of this chain was lost
};
