// Start-up, the main window's procedure with the one rule that ends a run,
// the message loop with the queue of crawls it runs, and shutdown of a run.
#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/crawl_journal.h"
#include "app/index_cli.h"
#include "app/run.h"
#include "app/session_pool.h"
#include "app/run_summary.h"
#include "app/status_panel.h"
#include "app/walk_driver.h"
#include "core/run_outcome.h"
#include "index/index_writer.h"
#include "platform/gui.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "session/codes.h"
#include "session/session.h"
#include "settings/editor.h"
#include "settings/netrc.h"
#include "settings/settings.h"
#include "trace/trace_log.h"
#include "walk/dir_tree.h"
#include "walk/reports.h"

namespace {

constexpr int TITLE_SIZE = 256;

const char* const USAGE_LINE = "usage: vantrel [OPTIONS] [SETTINGS-FILE | ftp://[USER[:PASSWORD]@]HOST[:PORT][/PATH]]...\n";

const char* const USAGE =
    "usage: vantrel [OPTIONS] SETTINGS-FILE...\n"
    "       vantrel [OPTIONS] ftp://[USER[:PASSWORD]@]HOST[:PORT][/PATH]...\n"
    "       vantrel [--gui | --console]   (the settings editor)\n"
    "       vantrel search [OPTIONS] PATTERN   (entries in the index)\n"
    "       vantrel changes [--index FILE] [--json] HOST[:PORT] [CRAWL_A CRAWL_B]\n"
    "       vantrel index merge INDEX... -o OUTPUT\n"
    "       vantrel -h | --help | -V | --version\n"
    "\n"
    "Walks the whole directory tree of the FTP server named in SETTINGS-FILE, or\n"
    "by the URL, and writes it to DAVIR/ under the current directory. A bare file\n"
    "name is taken from the current directory; a name that holds blanks is given\n"
    "quoted, as one argument. Without either the settings editor opens.\n"
    "Several settings files and URLs are crawled one after another (or N at a\n"
    "time with --jobs N), each with its own reports, journal and trace; one that\n"
    "fails does not stop the others. Two of them may not name the same server.\n"
    "\n"
    "The URL stands for Host, MyRootIs, User and Password, and no settings file is\n"
    "read: ftp://, or ftps:// for implicit TLS (Tls=2, port 990); an IPv6 address\n"
    "in brackets (ftp://[::1]:2121/pub); user, password and path percent-decoded\n"
    "(%40 for \"@\", %3A for \":\"). Anyone on the machine may see a password\n"
    "on a command line: the netrc or --password-file keep it to you.\n"
    "\n"
    "  --gui          show the windows on the X display named by DISPLAY\n"
    "  --console      keep everything on the terminal\n"
    "  --resume       go on with the interrupted crawl from its journal\n"
    "                 (<report name>.state beside the reports) instead of starting over\n"
    "  -o DIR         the reports, the journal and the trace go into DIR (made\n"
    "                 like DAVIR when missing) instead of DAVIR/ and the current\n"
    "                 directory\n"
    "  --depth N      LevelDeep=N: entries down to depth N (0: no limit)\n"
    "  --find WORD    FindWord=WORD: the search word of the HTML page\n"
    "  --stat         FullRFC959=1: list with STAT over the control connection\n"
    "  --set KEY=VALUE  any settings key below, over the file's or the URL's value\n"
    "                 (repeatable; the last one of a key counts)\n"
    "  --password-file FILE  the password is the first line of FILE, which no one\n"
    "                 else may read\n"
    "  --jobs N       crawl N of the servers at once (1 to 64; default 1); above\n"
    "                 1 there is no status panel, and no --gui\n"
    "  -q             quiet: no status panel and no closing summary\n"
    "  -v             the FTP dialogue (the trace's protocol lines) on standard\n"
    "                 error (no status panel then); the password is never shown\n"
    "  -h, --help     print this text and exit\n"
    "  -V, --version  print the version and exit\n"
    "  --             end of options: a settings file whose name starts with \"-\"\n"
    "                 follows\n"
    "A long option takes its value after \"=\" as well (--depth=2). Without --gui\n"
    "or --console, the windows are used when a display is at hand and standard\n"
    "input is not a terminal (a file manager).\n"
    "\n"
    "The index (the key Index) is read by three commands; they take the file\n"
    "from --index FILE, else $VANTREL_INDEX, else ./vantrel.sqlite:\n"
    "  search PATTERN   entries of the latest completed crawl of every server\n"
    "                 whose name holds PATTERN, case ignored, as ftp:// URLs with\n"
    "                 size and date, newest crawl first; --glob: PATTERN is a glob\n"
    "                 (* ? [...]); --path: the whole path is matched (slower);\n"
    "                 --host HOST[:PORT]; --min-size N and --max-size N (4G, 10M,\n"
    "                 1k); --newer DATE and --older DATE (YYYY-MM-DD); --type\n"
    "                 file|dir|link|other; --all-crawls; --limit N; --json: JSON\n"
    "                 Lines. Exit 1 when nothing matched\n"
    "  changes HOST[:PORT] [CRAWL_A CRAWL_B]  the change report's records between\n"
    "                 two crawls (default: the last two completed); --json: as\n"
    "                 the change report has them\n"
    "  index merge INDEX... -o OUTPUT  every crawl of the INDEXes in OUTPUT, once\n"
    "\n"
    "Login: without a User from the settings file, the URL or --set, the netrc\n"
    "($NETRC, else ~/.netrc) gives the login for the host (its machine entry or\n"
    "default: login, password); for a user given without a password it gives the\n"
    "password of that user's entry. A netrc that others may read is refused when\n"
    "it has an entry for the host. Without any, the login is anonymous.\n"
    "Each of these overrides the one before: the defaults, the settings file, the\n"
    "URL, the netrc, --password-file, then --set and the other options.\n"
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
    "  Jsonl=1           1: the JSON Lines report and the change report too\n"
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
    "  Index=            an SQLite file every crawl is added to, for search and\n"
    "                    changes (empty: none; relative to the current directory)\n"
    "  IndexKeep=0       keep only the last N crawls of a server in it (0: all)\n"
    "\n"
    "Exit status (of several crawls, the worst: 2 before 1 before 3 before 0):\n"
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

// The run the program-wide settings and trace belong to now.
Run* Active = nullptr;

void keep_active_values() {
    if (Active == nullptr) return;
    settings_save(&Active->settings);
    trace_save(&Active->trace);
}

// A run about to start: it has no values of its own yet, start-up loads them.
void begin_run(Run* run) {
    keep_active_values();
    Active = run;
}

// One line on standard error, and a box as well on the desktop, where
// nobody reads standard error.
void startup_refused(const Run* run, const char* why) {
    fprintf(stderr, "vantrel: %s%s\n", run->label.c_str(), why);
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

// The URL and the options, over what the settings file says.
void take_command_line(const CommandLine& command, const CommandTarget& target) {
    settings_clear_overrides();
    if (target.has_url) {
        const FtpUrl& url = target.url;
        settings_override("Host", url.host, FROM_URL, "the URL");
        settings_override("MyRootIs", url.path, FROM_URL, "the URL");
        if (url.has_user) settings_override("User", url.user, FROM_URL, "the URL");
        if (url.has_password) settings_override("Password", url.password, FROM_URL, "the URL");
        if (url.implicit_tls) settings_override("Tls", std::to_string(TLS_IMPLICIT), FROM_URL, "the URL");
    }
    for (const CommandSetting& set : command.sets) {
        settings_override(set.key.c_str(), set.value, FROM_COMMAND_LINE, set.origin);
    }
}

// The password file, and the netrc for a login nothing else gives: its
// entry for the host when no user is given, or the password of the given
// user's entry when that user comes without one.
bool take_outside_login(const CommandLine& command, const char* settings_path, char* why, size_t size) {
    std::string trouble;
    if (!command.password_file.empty()) {
        std::string password;
        if (!password_file_read(command.password_file, &password, &trouble)) {
            snprintf(why, size, "--password-file %s", trouble.c_str());
            return false;
        }
        settings_override("Password", password, FROM_PASSWORD_FILE, command.password_file);
    }
    const std::string user = settings_given("User", settings_path);
    if (!user.empty() && !settings_given("Password", settings_path).empty()) return true;
    HostParts parts;
    // A Host that names no server is settings_check's to refuse.
    if (!settings_split_host(settings_given("Host", settings_path).c_str(), &parts)) return true;
    const std::string netrc = netrc_path();
    NetrcLogin entry;
    switch (netrc_lookup(netrc, parts.host, user, &entry, &trouble)) {
    case NETRC_NONE:
        return true;
    case NETRC_REFUSED:
        snprintf(why, size, "the netrc %s", trouble.c_str());
        return false;
    case NETRC_FOUND:
        break;
    }
    // A password alone is no login: anonymous keeps its own.
    if (user.empty() && !entry.has_login) return true;
    if (user.empty()) settings_override("User", entry.login, FROM_NETRC, netrc);
    if (entry.has_password) settings_override("Password", entry.password, FROM_NETRC, netrc);
    return true;
}

// -o's directory as an absolute path without a trailing "/", "" for DAVIR.
std::string output_dir(const Run* run, const std::string& asked) {
    if (asked.empty()) return {};
    std::string dir = asked[0] == '/' ? asked : run->work_dir + asked;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

StartResult start_up(Run* run, const CommandLine& command, const CommandTarget& target) {
    const std::string argument = app_command_argument(target.settings);
    run->quiet = command.quiet;
    run->verbose = command.verbose;
    char* const settings_path = run->settings_path;
    const int path_size = sizeof run->settings_path;
    if (argument.size() >= sizeof run->settings_path) {
        startup_refused(run, "the settings path is too long");
        return START_FAILED;
    }
    memcpy(settings_path, argument.c_str(), argument.size() + 1);

    if (!read_work_dir(run)) {
        startup_refused(run, "the current directory cannot be read");
        return START_FAILED;
    }

    if (settings_path[0] == '\0' && !target.has_url) {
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
    if (!target.has_url) app_complete_path(settings_path, path_size, run->work_dir);

    take_command_line(command, target);
    // Nothing is looked up or connected to before the settings are known to
    // name a server: the built-in host is a placeholder, and a missing or
    // unreadable file must not quietly run on it. The netrc is read only for
    // settings that can run, and what it gives is checked as well.
    char why[1024 + sizeof run->settings_path];
    for (int pass = 0; pass < 2; ++pass) {
        settings_load(settings_path);
        if (!settings_check(settings_path, why, sizeof why) ||
            (pass == 0 && !take_outside_login(command, settings_path, why, sizeof why))) {
            startup_refused(run, why);
            return START_FAILED;
        }
    }
    // With -o the trace goes beside the reports as well.
    const std::string out_dir = output_dir(run, command.out_dir);
    settings_adjust(out_dir.empty() ? run->work_dir : (out_dir + "/").c_str());
    trace_configure(Trace, TraceFile, TraceLen);
    trace_echo_protocol(command.verbose);
    // A report that cannot be written is found now, with its cause, rather
    // than after the login.
    run->reports.work_dir = run->work_dir;
    run->reports.dir = out_dir;
    run->reports.status = status_panel_sink();
    if (!report_prepare(&run->reports, why, sizeof why)) {
        startup_refused(run, why);
        return START_FAILED;
    }

    run->walk = static_cast<DirWalk*>(calloc(1, sizeof(DirWalk)));
    if (run->walk == nullptr) {
        pf_message_box("Memory Error", "Memory");
        return START_FAILED;
    }
    walk_init(run->walk, MyRootIs);
    std::snprintf(run->host_text, sizeof run->host_text, "%s", Host);
    if (command.resume && !crawl_journal_resume(run, why, sizeof why)) {
        startup_refused(run, why);
        return START_FAILED;
    }
    // An index that cannot be opened costs the crawl nothing but the index:
    // the writer keeps the reason for the end of the run.
    if (Index[0] != '\0') {
        run->index.prefix = "vantrel: " + run->label;
        index_writer_open(&run->index, Index, IndexKeep);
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
        startup_refused(run, why_not[0] != '\0' ? why_not : "the session cannot start");
        return START_FAILED;
    }
    return START_RUNNING;
}

// Started from the desktop there is no terminal to read or draw on: the
// windows go on the display. Asked for explicitly, a missing display is an
// error rather than a quiet fall-back.
int start_front_end(FrontEnd asked, int jobs) {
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
        // The desktop shows one crawl's panel: several at once keep to the terminal.
        if (jobs == 1 && !isatty(STDIN_FILENO) && pf_gui_available()) pf_gui_start();
        return 1;
    }
    return 1;
}

// The crawls of the command line: those still to start, those running, and
// the worst exit code of those done.
struct Crawls {
    const CommandLine* command = nullptr;
    std::vector<CommandTarget> targets;  // the editor's run has one without a name
    size_t next = 0;
    std::vector<std::unique_ptr<Run>> running;
    int exit_code = 0;
    bool stopping = false;  // asked to stop: no more crawls start
};

// The order of the exit codes from best to worst: a crawl that could not
// even start outweighs one that ended early, which outweighs refused
// directories.
int exit_rank(int code) {
    switch (code) {
    case 0:
        return 0;
    case 3:
        return 1;
    case 1:
        return 2;
    default:
        return 3;
    }
}

void take_exit_code(Crawls* crawls, RunOutcome outcome) {
    const int code = exit_code_for(outcome);
    if (exit_rank(code) > exit_rank(crawls->exit_code)) crawls->exit_code = code;
}

void print_end_line(const Run* run) {
    char line[1024];
    run_end_message(&run->failure, line, sizeof line);
    static const char PREFIX[] = "vantrel: ";
    const size_t prefix = sizeof PREFIX - 1;
    if (strncmp(line, PREFIX, prefix) == 0) {
        fprintf(stderr, "%s%s%s\n", PREFIX, run->label.c_str(), line + prefix);
    } else {
        fprintf(stderr, "%s\n", line);
    }
}

// Frees a run and says how it ended: its summary line, after the cause when
// it did not walk the whole tree cleanly.
RunOutcome finish_run(Run* run) {
    app_enter_run(run);
    const RunOutcome outcome = !run->completed        ? RUN_ENDED_EARLY
                               : run->passed_over == 0 ? RUN_COMPLETED
                                                       : RUN_COMPLETED_REFUSED;
    index_writer_finish(&run->index,
                        outcome == RUN_COMPLETED ? INDEX_COMPLETED
                        : outcome == RUN_COMPLETED_REFUSED ? INDEX_COMPLETED_REFUSED
                                                           : INDEX_ENDED,
                        report_refused_count(&run->reports), time(nullptr));
    app_shutdown(run);
    index_writer_say_failure(&run->index);
    if (outcome == RUN_COMPLETED) {
        run_summary_print(run);
    } else {
        // The user's request to stop outranks whatever failed on the way out.
        if (run->interrupted) run_failure(&run->failure, "interrupted");
        // Directories passed over are no early end, but the user still learns
        // in one line that the reports are not whole and where the list is.
        print_end_line(run);
        run_summary_print(run);
    }
    app_forget_run(run);
    return outcome;
}

// Starts targets until as many run as --jobs allows; one that fails at
// start-up has said why, and the next one takes its place.
void start_more(Crawls* crawls) {
    const CommandLine& command = *crawls->command;
    while (!crawls->stopping && crawls->next < crawls->targets.size() &&
           crawls->running.size() < static_cast<size_t>(command.jobs)) {
        const CommandTarget& target = crawls->targets[crawls->next++];
        auto run = std::make_unique<Run>();
        if (crawls->targets.size() > 1) run->label = target.shown + ": ";
        run->panel_off = command.jobs > 1;
        begin_run(run.get());
        switch (start_up(run.get(), command, target)) {
        case START_RUNNING:
            crawls->running.push_back(std::move(run));
            continue;
        case START_EDITOR_EXIT:
            app_shutdown(run.get());
            // Left by Ctrl-C rather than by the user's "Exit": an early end.
            if (run_failure_text(&run->failure)[0] != '\0') {
                print_end_line(run.get());
                take_exit_code(crawls, RUN_ENDED_EARLY);
            } else {
                take_exit_code(crawls, RUN_EDITOR_EXIT);
            }
            break;
        case START_FAILED:
            app_shutdown(run.get());
            take_exit_code(crawls, RUN_STARTUP_FAILED);
            break;
        }
        app_forget_run(run.get());
    }
}

// Ends the runs whose window is gone; a run the user stopped stops the queue too.
void finish_ended(Crawls* crawls) {
    auto& running = crawls->running;
    for (size_t i = 0; i < running.size();) {
        Run* run = running[i].get();
        if (run->main_window != 0) {
            ++i;
            continue;
        }
        if (run->interrupted) crawls->stopping = true;
        take_exit_code(crawls, finish_run(run));
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Each run's window posts the quit as it goes: the queue then looks at
// what ended and starts what may follow, until nothing runs.
void run_message_loop(Crawls* crawls) {
    start_more(crawls);
    while (!crawls->running.empty()) {
        PfMsg msg;
        int got;
        while ((got = pf_get_message(&msg)) == 1) {
            pf_dispatch_message(&msg);
        }
        if (got < 0) {
            crawls->stopping = true;
            for (const auto& run : crawls->running) {
                run_failure(&run->failure, "the message loop failed");
                take_exit_code(crawls, finish_run(run.get()));
            }
            crawls->running.clear();
        }
        finish_ended(crawls);
        start_more(crawls);
    }
}

// The host and port a target's settings name, for the check that no two
// crawls write the same reports; false when they name none yet (start-up
// then says why).
bool target_server(const CommandLine& command, const CommandTarget& target, const char* work_dir, HostParts* parts) {
    char path[4096];
    const std::string argument = app_command_argument(target.settings);
    if (argument.size() >= sizeof path) return false;
    memcpy(path, argument.c_str(), argument.size() + 1);
    if (!target.has_url) app_complete_path(path, sizeof path, work_dir);
    take_command_line(command, target);
    settings_load(path);
    return !settings_is_placeholder(Host) && settings_split_host(Host, parts);
}

// Two crawls of one server would write the same files, whether at once or
// one after the other: refused before anything runs.
bool same_server_refused(const CommandLine& command) {
    if (command.targets.size() < 2) return false;
    Run probe;
    if (!read_work_dir(&probe)) return false;
    std::vector<HostParts> servers(command.targets.size());
    std::vector<bool> named(command.targets.size());
    for (size_t i = 0; i < command.targets.size(); ++i) {
        named[i] = target_server(command, command.targets[i], probe.work_dir, &servers[i]);
        for (size_t j = 0; named[i] && j < i; ++j) {
            if (!named[j] || servers[j].port != servers[i].port || strcmp(servers[j].host, servers[i].host) != 0) continue;
            fprintf(stderr, "vantrel: %s and %s name the same server: their reports would be the same files\n",
                    command.targets[j].shown.c_str(), command.targets[i].shown.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace

int app_main(int argc, char** argv) {
    if (argc > 1 && index_cli_is_command(argv[1])) return index_cli_main(argc - 1, argv + 1);
    CommandLine command = app_parse_command_line(argc, argv);
    app_hide_url_password(argc, argv);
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
    if (same_server_refused(command)) {
        return exit_code_for(RUN_STARTUP_FAILED);
    }
    if (!start_front_end(command.front_end, command.jobs)) {
        return exit_code_for(RUN_STARTUP_FAILED);
    }

    Crawls crawls;
    crawls.command = &command;
    crawls.targets = command.targets;
    if (crawls.targets.empty()) crawls.targets.emplace_back();
    run_message_loop(&crawls);
    pf_gui_stop();
    return crawls.exit_code;
}

intptr_t app_window_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    Run* run = static_cast<Run*>(pf_window_context(window));
    if (run == nullptr) {
        return pf_default_window_proc(window, message, wparam, lparam);
    }
    // Whatever a run does comes through here: its sessions' events and
    // timers, its host lookups and the close requests.
    app_enter_run(run);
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
    index_writer_close(&run->index);
    if (run->walk != nullptr) {
        // The closing line's figures, taken before the walk they come from goes.
        run_counts_take(run);
        walk_release(run->walk);
        free(run->walk);
        run->walk = nullptr;
    }
    pf_screen_flush();
}

void app_enter_run(Run* run) {
    if (run == Active) return;
    keep_active_values();
    if (run != nullptr) {
        settings_restore(&run->settings);
        trace_restore(&run->trace);
    }
    Active = run;
}

void app_forget_run(const Run* run) {
    if (run == Active) Active = nullptr;
}
