// Start-up, the main window's procedure and shutdown.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "settings/url.h"

struct Run;

enum FrontEnd {
    FRONT_AUTO,
    FRONT_GUI,
    FRONT_CONSOLE,
};

enum CommandAction {
    COMMAND_RUN,
    COMMAND_HELP,
    COMMAND_VERSION,
    COMMAND_REFUSED,  // an unknown option, a value missing or unusable
};

// One crawl the command line names: a settings file or a URL.
struct CommandTarget {
    std::string settings;  // the settings file argument as given, "" for a URL
    bool has_url = false;
    FtpUrl url;
    std::string shown;  // the word as given, a URL's password written as "*"
};

// A settings key's value from an option (--set KEY=VALUE, --depth ...).
struct CommandSetting {
    std::string key;  // as the settings spell it
    std::string value;
    std::string origin;  // the option, for the messages
};

struct CommandLine {
    CommandAction action = COMMAND_RUN;
    FrontEnd front_end = FRONT_AUTO;  // the last of --gui and --console given
    bool resume = false;              // --resume: go on from the crawl's journal
    // In the order given; none: the settings editor.
    std::vector<CommandTarget> targets;
    int jobs = 1;  // --jobs: crawls running at once
    std::vector<CommandSetting> sets;  // in the order given: the last one of a key wins
    std::string out_dir;               // -o: the reports, journal and trace go there; "" for DAVIR
    std::string password_file;         // --password-file
    bool quiet = false;                // -q
    bool verbose = false;              // -v
    std::string refusal;              // why, for COMMAND_REFUSED
};

// argv-style entry: answers -h/--help and -V/--version, refuses what
// app_parse_command_line refuses, applies the quote rule to the settings
// file argument and runs. Returns the exit code.
int app_main(int argc, char** argv);
// The options (-h, --help, -V, --version, --gui, --console, --resume, -o DIR,
// --depth N, --find WORD, --stat, --set KEY=VALUE, --password-file FILE,
// --jobs N, -q, -v) anywhere, and any number of crawls: settings files and
// ftp:// URLs. A
// long option takes its value after "=" or as the next word. Anything else
// that starts with "-" is refused, unless it comes after "--". A refusal
// wins over help and version, help over version; the first refusal is told.
CommandLine app_parse_command_line(int argc, char** argv);
// Writes "*" over the password of every URL among the words, once it has
// been read: the process's command line is there for the machine's other
// users to see (ps) for as long as the crawl runs.
void app_hide_url_password(int argc, char** argv);
// The command-line rule: a leading quote is dropped, and a trailing one with it.
std::string app_command_argument(const std::string& command_line);
// A bare name (no "/") is put under work_dir when the two together are shorter
// than size - 1; any other path is left as it is.
void app_complete_path(char* path, int size, const char* work_dir);
// The main window's procedure; it finds its Run as the window's context
// (pf_create_window's third argument) and does nothing for a window without one.
intptr_t app_window_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Frees the run's session and walk, destroys its window and closes its reports.
void app_shutdown(Run* run);
// Makes run the one the program-wide settings and trace are for: the run
// left keeps its values, the one entered gets its own back. Nothing is
// copied when run is the active one already.
void app_enter_run(Run* run);
// A run about to be freed is no longer the active one (its values are not kept).
void app_forget_run(const Run* run);
