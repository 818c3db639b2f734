// Today's local date as a listing takes it, moved on to tomorrow once, so the
// lines of a listing compare against it without any clock or calendar work.
#include "session/listing_date.h"

#include <cstring>

namespace {

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int month, int year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

}  // namespace

ListingDate listing_today() { return listing_date_at(time(nullptr)); }

ListingDate listing_date_at(time_t now) {
    tm local{};
    // What a failed conversion leaves behind is no date; the epoch of tm is one.
    if (localtime_r(&now, &local) == nullptr) local = tm{};
    return listing_date_of(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

ListingDate listing_date_of(int year, int month, int day) {
    ListingDate date{};
    ++day;
    if (day > days_in_month(month, year)) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    int digits = year < 0 ? 0 : year % 10000;
    for (int i = 3; i >= 0; --i) {
        date.year[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    date.year[4] = '\0';
    date.month = month;
    date.day = day;
    return date;
}

void listing_year(const ListingDate& date, int month, int day, char year[5]) {
    memcpy(year, date.year, 5);
    if (month > date.month || (month == date.month && day > date.day)) year_decrement(year);
}

void year_decrement(char* year) {
    for (int i = 3; i >= 0; --i) {
        if (year[i] != '0') {
            --year[i];
            return;
        }
        year[i] = '9';
    }
}
