// The stop flag of modal dialogs and the signal handlers that set it.
#include "platform/stop_signals.h"

// Set inside a signal handler and polled by ordinary code: sig_atomic_t keeps the store whole, and
// volatile makes each poll read it afresh.
volatile sig_atomic_t PfStopRequested = 0;

namespace {

void on_stop_signal(int) { PfStopRequested = 1; }

}  // namespace

void pf_catch_stop_signals(PfStopSignals* saved) {
    // Cleared before the handlers go in, so a signal caught during setup is not wiped out.
    PfStopRequested = 0;
    struct sigaction stop = {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, &saved->old_int);
    sigaction(SIGTERM, &stop, &saved->old_term);
    sigaction(SIGHUP, &stop, &saved->old_hup);
    sigaction(SIGQUIT, &stop, &saved->old_quit);
}

// Needs the struct that pf_catch_stop_signals filled; the flag keeps its value.
void pf_release_stop_signals(const PfStopSignals* saved) {
    sigaction(SIGINT, &saved->old_int, nullptr);
    sigaction(SIGTERM, &saved->old_term, nullptr);
    sigaction(SIGHUP, &saved->old_hup, nullptr);
    sigaction(SIGQUIT, &saved->old_quit, nullptr);
}
