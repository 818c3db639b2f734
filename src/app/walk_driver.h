// Turns the sessions' notifications into one breadth-first walk over the
// remote tree, recorded in the reports in the walk's order however many
// sessions list it.
#pragma once
#include <cstdint>

struct Run;

// Handles one ApplicationMessage of slot n's session, recording what the walk
// finds in its reports; 0 ends the run.
int app_notify(Run* run, int n, uintptr_t code, intptr_t value);
// Starts the listing of the first directory slot n has been handed; 0 ends the run.
int driver_list_front(Run* run, int n);
