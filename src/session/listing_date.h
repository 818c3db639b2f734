// The year of a listing entry that shows a time of day instead of a year,
// judged against the local date read through listing_clock.
#pragma once

// Writes the four-digit year and a terminator into year: the year of the
// latest date with this month (1-12) and day that is no later than tomorrow.
// Tomorrow, not today: a server whose clock or time zone runs ahead of ours
// lists a file changed minutes ago under a date that is already ours + 1.
void listing_year(int month, int day, char year[5]);
