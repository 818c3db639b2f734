// Turns the session's notifications into a walk over the whole remote tree.
#pragma once
#include <cstdint>

// Handles one ApplicationMessage; 0 ends the run.
int app_notify(uintptr_t code, intptr_t value);
