// A session that loses its control connection after the login is replaced
// by a new one after a short, growing wait, and the directory it was listing
// is listed again from the start, passing over what it already gave.
#pragma once
#include <cstdint>

struct Run;

// The timer (on the main window) that starts the new session.
constexpr uintptr_t RECONNECT_TIMER = 0xC0DE;
// Retries in a whole run, whatever Retries allows per directory.
constexpr int RETRIES_PER_RUN = 10;

// The session has just ended the run's handler: true when it was lost and
// a new one is on its way (the run goes on), false when the run must end.
bool reconnect_after_loss(Run* run);
// RECONNECT_TIMER fired: starts the new session; 0 when it cannot start.
int reconnect_now(Run* run);
// A listing has ended: the next directory gets its own retries.
void reconnect_listing_done(Run* run);
