// The local date listing lines are read against: the record the caller takes
// once per listing, and the year it gives an entry shown with a time of day.
#pragma once
#include <ctime>

// Holds tomorrow, not today: a server whose clock or time zone runs ahead of
// ours lists a file changed minutes ago under a date that is already ours + 1,
// so an entry is dated in the latest year that puts it no later than this.
struct ListingDate {
    int month;  // 1-12; 0 in a zeroed record, which no listing has taken yet
    int day;
    char year[5];  // four digits: the year 10000 wraps to "0000"
};

// The local date now, for a listing read from now on.
ListingDate listing_today();
// The local date at `now`; at a time the C library cannot convert, tomorrow
// is 1 January 1900.
ListingDate listing_date_at(time_t now);
// For today given as a calendar date (month 1-12, day 1-31).
ListingDate listing_date_of(int year, int month, int day);

// Writes the four-digit year of an entry dated month (1-12) and day with a
// time of day, and a terminator, into year.
void listing_year(const ListingDate& date, int month, int day, char year[5]);
// Subtracts one from a four-digit year text in place.
void year_decrement(char* year);
