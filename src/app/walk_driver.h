// Turns the session's notifications into a walk over the whole remote tree.
#pragma once
#include <cstdint>

struct Reports;

// Handles one ApplicationMessage, recording what the walk finds in reports;
// 0 ends the run.
int app_notify(Reports* reports, uintptr_t code, intptr_t value);
