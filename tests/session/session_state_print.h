// Session states in test failure messages by their names, not their numbers.
#pragma once
#include <ostream>
#include "session/codes.h"

inline void PrintTo(SessionState state, std::ostream* out) { *out << session_state_name(state); }
