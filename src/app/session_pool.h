// The run's sessions: opening up to Connections of them while directories
// wait, handing each its next directory, routing their messages, and what
// follows a session's end: a refused extra session leaves the others to go
// on, a lost one is replaced after a short, growing wait.
#pragma once
#include <cstdint>

#include "app/run.h"

// Timers on the main window: RECONNECT_TIMER + n starts slot n's new session.
constexpr uintptr_t RECONNECT_TIMER = 0xC0DE;
// Retries in a whole run, whatever Retries allows per directory.
constexpr int RETRIES_PER_RUN = 10;
// After a refused session the pool does not grow past what it had for this long.
constexpr int64_t REFUSED_HOLD_MS = 60000;

// How many sessions the run may have: Connections, within 1..CONNECTIONS_MAX.
int pool_limit();
// Starts a session in the free slot n; 0 when it cannot start (the slot's
// failure says why).
int pool_open(Run* run, int n);
// Slot n's session is logged in and lists nothing: hands it the next
// directory waiting (listed again or the walk's own turn first), or a new
// one. 0 ends the run.
int pool_feed(Run* run, int n);
// Every idle session gets work, and one more session is opened when
// directories wait that none of them can take.
int pool_feed_all(Run* run);
// The next directory nobody lists yet, ahead of the walk's cursor; false
// when there is none, or when the listings held ahead are at their bound.
// pool_take_fresh hands it out.
bool pool_peek_fresh(Run* run, uint32_t* dir);
void pool_take_fresh(Run* run, uint32_t dir);
// Whether some session lists the directory or has it sent ahead.
bool pool_has_dir(const Run* run, uint32_t dir);
// The slot whose session owns the message, or -1.
int pool_slot_of(const Run* run, uint32_t message, uintptr_t wparam);
// A handler of slot n returned 0: true when the run goes on (a refused extra
// session closed, a lost one to be replaced), false when the run must end.
bool pool_after_failure(Run* run, int n);
// RECONNECT_TIMER + n fired; 0 when the new session cannot start.
int pool_replace(Run* run, int n);
// Frees every session (shutdown).
void pool_free(Run* run);
