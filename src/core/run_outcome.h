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

// Why a run (or a session of it) cannot go on: the latest failure wins, so
// the reason told to the user is the one nearest to where the run stopped.
// The run owns one; each session and the records under it write to the one
// they are pointed at, so several sessions in one process keep their own.
struct RunFailure {
    char text[512];  // "" when none
};

// Remembers why the run cannot go on, printf-style. A null failure (a record
// nobody pointed anywhere) takes nothing.
void run_failure(RunFailure* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* run_failure_text(const RunFailure* f);  // "" when none (or null)
void run_failure_clear(RunFailure* f);
// The one standard-error line (no line end) of a run that ended early:
// "vantrel: " and why, with control bytes of server text escaped.
void run_end_message(const RunFailure* f, char* out, int size);

// Copies text into out (always terminated, cut to fit) with bytes below the
// space, DEL and above, and the backslash written as \xNN or \\.
void escape_control_bytes(const char* text, char* out, int size);
