// While a modal dialog runs there is no message loop yet to take Ctrl-C,
// SIGTERM, SIGHUP or SIGQUIT: they set a flag the dialog polls, and it ends
// as "Exit".
#pragma once
#include <csignal>

struct PfStopSignals {
    struct sigaction old_int;
    struct sigaction old_term;
    struct sigaction old_hup;
    struct sigaction old_quit;
};

extern volatile sig_atomic_t PfStopRequested;

// Clears the flag and routes the four signals to it, keeping the old handlers.
void pf_catch_stop_signals(PfStopSignals* saved);
void pf_release_stop_signals(const PfStopSignals* saved);
