// How a run ended, mapped to the process exit code in one place, and the text
// of the last failure, printed on standard error when a run ends early.
#pragma once

enum RunOutcome {
    RUN_COMPLETED = 0,      // the walk wrote its completion trailer and listed every directory
    RUN_COMPLETED_REFUSED,  // the trailer is written, but some directories could not be listed
    RUN_EDITOR_EXIT,        // the editor was left with "Exit"
    RUN_ENDED_EARLY,        // a handler returned 0 or the user interrupted the run
    RUN_STARTUP_FAILED,     // a message box case, an unusable command line
};

int exit_code_for(RunOutcome outcome);

// Remembers why the run cannot go on (the latest call wins). printf-style.
void run_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* run_failure_text();  // "" when none
void run_failure_clear();
// The one standard-error line (no line end) of a run that ended early:
// "vantrel: " and why, with control bytes of server text escaped.
void run_end_message(char* out, int size);
// Copies text into out (always terminated, cut to fit) with bytes below the
// space, DEL and above, and the backslash written as \xNN or \\.
void escape_control_bytes(const char* text, char* out, int size);

// Set by the walk driver when the completion trailer has been written, with
// the number of directories it could not list (wholly).
extern bool RunCompleted;
extern unsigned RunPassedOver;
// Set when the user asked to stop (Ctrl-C, SIGTERM, the window closed).
extern bool RunInterrupted;
