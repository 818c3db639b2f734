// Turns the session's notifications into a walk over the whole remote tree.
#pragma once
#include <cstdint>

struct Run;

// Handles one ApplicationMessage of the run's session, recording what its walk
// finds in its reports; 0 ends the run.
int app_notify(Run* run, uintptr_t code, intptr_t value);
