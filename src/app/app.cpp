// Start-up, the main window's procedure with the one rule that ends a run,
// the message loop and shutdown of one run.
#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/crawl_journal.h"
#include "app/run.h"
#include "app/session_pool.h"
#include "app/status_panel.h"
#include "app/walk_driver.h"
#include "core/run_outcome.h"
#include "platform/gui.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "session/codes.h"
#include "session/session.h"
#include "settings/editor.h"
#include "settings/settings.h"
#include "trace/trace_log.h"
#include "walk/dir_tree.h"
#include "walk/reports.h"

namespace {

constexpr int TITLE_SIZE = 256;

const char* const USAGE_LINE = "usage: vantrel [--gui | --console] [--resume] [SETTINGS-FILE]\n";

const char* const USAGE =
    "usage: vantrel [--gui | --console] [--resume] SETTINGS-FILE\n"
    "       vantrel [--gui | --console]   (the settings editor)\n"
    "       vantrel -h | --help | -V | --version\n"
    "\n"
    "Walks the whole directory tree of the FTP server named in SETTINGS-FILE and\n"
    "writes it to DAVIR/ under the current directory. A bare file name is taken\n"
    "from the current directory; a name that holds blanks is given quoted, as\n"
    "one argument. Without SETTINGS-FILE the settings editor opens.\n"
    "\n"
    "  --gui          show the windows on the X display named by DISPLAY\n"
    "  --console      keep everything on the terminal\n"
    "  --resume       go on with the interrupted crawl of SETTINGS-FILE from its\n"
    "                 journal (DAVIR/<report name>.state) instead of starting over\n"
    "  -h, --help     print this text and exit\n"
    "  -V, --version  print the version and exit\n"
    "  --             end of options: a settings file whose name starts with \"-\"\n"
    "                 follows\n"
    "Without --gui or --console, the windows are used when a display is at hand\n"
    "and standard input is not a terminal (a file manager).\n"
    "\n"
    "Settings keys (section [General]; the default after \"=\"):\n"
    "  Host=             (required) the server: name, IPv4 or [IPv6] address, :port\n"
    "  MyRootIs=/        where the walk starts\n"
    "  User=anonymous    Password=vantrel@example.org (never shown or traced)\n"
    "  FindWord=         the search word of the HTML page (empty: every path)\n"
    "  LevelDeep=0       depth limit (0: none)\n"
    "  DirInHtm=0        1: matching directories in the HTML page too\n"
    "  IWantName=0       1: links name the server by host name, 0 by address\n"
    "  LaunchBrowser=0   1: open the HTML page at the end\n"
    "  FullRFC959=0      1: list with STAT over the control connection\n"
    "  Passive=1         1 passive mode (EPSV, PASV), 0 active mode (PORT, EPRT)\n"
    "  Mlsd=1            1: MLSD where the server offers it\n"
    "  FollowLinks=0     1: walk links that lead outside the start directory\n"
    "  Connections=4     sessions listing at once (1 to 16)\n"
    "  Retries=3         new sessions after a lost one, per directory (10 a run)\n"
    "  ListAhead=8       commands sent ahead of the reply before them (0: none)\n"
    "  Timeout=60        seconds of silence before giving up (0: never)\n"
    "  MaxEntries=1000000  most entries of one listing (0: no cap)\n"
    "  Tls=3             0 plain, 1 AUTH TLS required, 2 implicit, 3 TLS if offered\n"
    "  TlsVerify=1       TlsFingerprint=  (SHA-256 of the one certificate to trust)\n"
    "  Trace=0           trace bits: 1 general, 2 protocol, 4 states, 8 replies,\n"
    "                    16 sockets, 64 line queue; the log is <report name>.DBG\n"
    "  TraceLen=80       trace size limit, thousands of bytes\n"
    "\n"
    "Exit status:\n"
    "  0  every directory was listed and the trailer written (or the editor was\n"
    "     left with \"Exit\")\n"
    "  1  the run ended early; one line on standard error says why\n"
    "  2  start-up failure: an unusable command line or settings file\n"
    "  3  the walk went through the whole tree and wrote the trailer, but some\n"
    "     directories could not be listed: they are in DAVIR/<report name>.refused\n";

enum StartResult {
    START_RUNNING,
    START_EDITOR_EXIT,
    START_FAILED,
};

// There is no socket library to start on this platform; the step stays so
// that start-up keeps its order and its message should that ever change.
int start_sockets() { return 1; }

int read_work_dir(Run* run) {
    char* work_dir = run->work_dir;
    // One byte is kept for the "/" every file path of the run is built on.
    if (getcwd(work_dir, sizeof run->work_dir - 1) == nullptr) {
        work_dir[0] = '\0';
        return 0;
    }
    size_t length = strlen(work_dir);
    work_dir[length] = '/';
    work_dir[length + 1] = '\0';
    return 1;
}

// One line on standard error, and a box as well on the desktop, where
// nobody reads standard error.
void startup_refused(const char* why) {
    fprintf(stderr, "vantrel: %s\n", why);
    if (pf_gui_active()) pf_gui_message_box(why, "Error");
}

void end_run(Run* run) {
    if (run->main_window == 0) {
        return;
    }
    PfWindow window = run->main_window;
    run->main_window = 0;
    pf_destroy_window(window);
}

StartResult start_up(Run* run, const std::string& argument, bool resume) {
    char* const settings_path = run->settings_path;
    const int path_size = sizeof run->settings_path;
    if (argument.size() >= sizeof run->settings_path) {
        fprintf(stderr, "vantrel: the settings path is too long\n");
        return START_FAILED;
    }
    memcpy(settings_path, argument.c_str(), argument.size() + 1);

    if (!read_work_dir(run)) {
        fprintf(stderr, "vantrel: the current directory cannot be read\n");
        return START_FAILED;
    }

    if (settings_path[0] == '\0') {
        // The editor needs a terminal on both ends (or the desktop); without
        // one there is nothing to run.
        if (!pf_gui_active() && (!isatty(STDIN_FILENO) || !editor_available())) {
            fputs(USAGE, stderr);
            return START_FAILED;
        }
        editor_set_folder(run->work_dir);
        if (!editor_run(&run->failure)) {
            return START_EDITOR_EXIT;
        }
        snprintf(settings_path, path_size, "%s", editor_saved_path());
    }
    app_complete_path(settings_path, path_size, run->work_dir);

    settings_load(settings_path);
    // Nothing is looked up or connected to before the settings are known to
    // name a server: the built-in host is a placeholder, and a missing or
    // unreadable file must not quietly run on it.
    char why[1024 + sizeof run->settings_path];
    if (!settings_check(settings_path, why, sizeof why)) {
        startup_refused(why);
        return START_FAILED;
    }
    settings_adjust(run->work_dir);
    trace_configure(Trace, TraceFile, TraceLen);
    // A report that cannot be written is found now, with its cause, rather
    // than after the login.
    run->reports.work_dir = run->work_dir;
    run->reports.status = status_panel_sink();
    if (!report_prepare(&run->reports, why, sizeof why)) {
        startup_refused(why);
        return START_FAILED;
    }

    run->walk = static_cast<DirWalk*>(calloc(1, sizeof(DirWalk)));
    if (run->walk == nullptr) {
        pf_message_box("Memory Error", "Memory");
        return START_FAILED;
    }
    walk_init(run->walk, MyRootIs);
    std::snprintf(run->host_text, sizeof run->host_text, "%s", Host);
    if (resume && !crawl_journal_resume(run, why, sizeof why)) {
        startup_refused(why);
        return START_FAILED;
    }

    if (!start_sockets()) {
        pf_message_box("No WinSock Enabled", "Error");
        return START_FAILED;
    }

    PfWindow window = pf_create_window("Vantrel", app_window_proc, run);
    if (window == 0) {
        return START_FAILED;
    }
    run->main_window = window;
    // Ctrl-C, SIGTERM, SIGHUP and SIGQUIT close the window, so they end the run as the user would.
    pf_close_on_signals(window);
    // Its close button too.
    pf_gui_set_main_window(window);

    status_create(window, run);

    char title[TITLE_SIZE];
    // A title longer than the buffer is cut at 255 characters.
    static const char TITLE_PREFIX[] = "Searching ";
    memcpy(title, TITLE_PREFIX, sizeof TITLE_PREFIX);
    size_t used = sizeof TITLE_PREFIX - 1;
    for (const char* c = Host; *c != '\0' && used < sizeof title - 1; ++c) {
        title[used++] = *c;
    }
    title[used] = '\0';
    pf_set_window_title(window, title);
    pf_screen_flush();

    if (!pool_open(run, 0)) {
        const char* why_not = run_failure_text(&run->slots[0].failure);
        startup_refused(why_not[0] != '\0' ? why_not : "the session cannot start");
        return START_FAILED;
    }
    return START_RUNNING;
}

// Started from the desktop there is no terminal to read or draw on: the
// windows go on the display. Asked for explicitly, a missing display is an
// error rather than a quiet fall-back.
int start_front_end(FrontEnd asked) {
    switch (asked) {
    case FRONT_CONSOLE:
        return 1;
    case FRONT_GUI:
        if (pf_gui_start()) return 1;
        if (pf_gui_available()) {
            fprintf(stderr, "vantrel: --gui: the display \"%s\" cannot be opened\n", getenv("DISPLAY"));
        } else {
            fputs("vantrel: --gui needs a graphical display, and DISPLAY is not set\n", stderr);
        }
        return 0;
    case FRONT_AUTO:
        if (!isatty(STDIN_FILENO) && pf_gui_available()) pf_gui_start();
        return 1;
    }
    return 1;
}

void run_message_loop(Run* run) {
    PfMsg msg;
    int got;
    while ((got = pf_get_message(&msg)) == 1) {
        pf_dispatch_message(&msg);
    }
    if (got < 0) {
        run_failure(&run->failure, "the message loop failed");
    }
}

}  // namespace

int app_main(int argc, char** argv) {
    CommandLine command = app_parse_command_line(argc, argv);
    switch (command.action) {
    case COMMAND_HELP:
        fputs(USAGE, stdout);
        return exit_code_for(RUN_COMPLETED);
    case COMMAND_VERSION:
        printf("vantrel %s\n", VANTREL_VERSION);
        return exit_code_for(RUN_COMPLETED);
    case COMMAND_REFUSED:
        fprintf(stderr, "vantrel: %s\n%s", command.refusal.c_str(), USAGE_LINE);
        return exit_code_for(RUN_STARTUP_FAILED);
    case COMMAND_RUN:
        break;
    }
    if (!start_front_end(command.front_end)) {
        return exit_code_for(RUN_STARTUP_FAILED);
    }

    Run run;
    StartResult started = start_up(&run, app_command_argument(command.settings), command.resume);
    switch (started) {
    case START_RUNNING:
        break;
    case START_EDITOR_EXIT:
        app_shutdown(&run);
        pf_gui_stop();
        return exit_code_for(RUN_EDITOR_EXIT);
    case START_FAILED:
        app_shutdown(&run);
        pf_gui_stop();
        return exit_code_for(RUN_STARTUP_FAILED);
    }

    run_message_loop(&run);
    app_shutdown(&run);
    pf_gui_stop();

    if (run.completed && run.passed_over == 0) {
        run_summary_print(&run);
        return exit_code_for(RUN_COMPLETED);
    }
    // The user's request to stop outranks whatever failed on the way out.
    if (run.interrupted) run_failure(&run.failure, "interrupted");
    // Directories passed over are no early end, but the user still learns
    // in one line that the reports are not whole and where the list is.
    char line[1024];
    run_end_message(&run.failure, line, sizeof line);
    fprintf(stderr, "%s\n", line);
    run_summary_print(&run);
    return exit_code_for(run.completed ? RUN_COMPLETED_REFUSED : RUN_ENDED_EARLY);
}

intptr_t app_window_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    Run* run = static_cast<Run*>(pf_window_context(window));
    if (run == nullptr) {
        return pf_default_window_proc(window, message, wparam, lparam);
    }
    int result;
    // The slot whose session (or whose replacement's timer) the message is for.
    int n = pool_slot_of(run, message, wparam);
    if (n >= 0) {
        CfSession* session = run->slots[n].session;
        if (message == run->slots[n].message) {
            result = app_notify(run, n, wparam, lparam);
        } else if (message == PF_WM_TIMER) {
            result = CF_timeout(session);
        } else {
            result = CF_event(session, message, wparam, lparam);
        }
    } else if (message == PF_WM_TIMER && wparam >= RECONNECT_TIMER && wparam < RECONNECT_TIMER + CONNECTIONS_MAX) {
        n = static_cast<int>(wparam - RECONNECT_TIMER);
        result = pool_replace(run, n);
    } else {
        switch (message) {
        case PF_WM_CREATE:
            run->main_window = window;
            return 0;
        case PF_WM_DESTROY:
            if (window == run->main_window) {
                run->main_window = 0;
            }
            pf_post_quit(0);
            return 0;
        case PF_WM_CLOSE:
            run->interrupted = true;
            return pf_default_window_proc(window, message, wparam, lparam);
        default:
            return pf_default_window_proc(window, message, wparam, lparam);
        }
    }
    // A handler that cannot go on ends the run, whatever the reason (unless
    // it was a session the others can do without, or one lost that a new one
    // replaces): this is the only way a run ends.
    if (result == 0 && !pool_after_failure(run, n)) {
        if (run_failure_text(&run->failure)[0] == '\0') run->failure = run->slots[n].failure;
        end_run(run);
    }
    return 0;
}

void app_shutdown(Run* run) {
    pool_free(run);
    if (run->main_window != 0) {
        PfWindow window = run->main_window;
        run->main_window = 0;
        if (pf_window_exists(window)) {
            pf_destroy_window(window);
        }
    }
    report_close(&run->reports);
    if (run->walk != nullptr) {
        walk_release(run->walk);
        free(run->walk);
        run->walk = nullptr;
    }
    pf_screen_flush();
}
