// Turns one line of a long Unix directory listing into an entry: name, date
// text, time text, directory flag and size.
#pragma once
#include <ctime>

struct CfSession;

// 1 when the line is an entry (now in session->CurrentEntry), 0 when rejected.
int parse_listing_line(CfSession* session, const char* line);
// Subtracts one from a four-digit year text in place.
void year_decrement(char* year);

// The clock used for "today"; tests replace it.
extern time_t (*listing_clock)();
