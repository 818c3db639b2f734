// The local date behind the years of listing entries: the clock hook, the
// cached date of tomorrow, and the four-digit year text arithmetic.
#include "session/listing_date.h"

#include <cstring>
#include <ctime>

#include "session/listing_parser.h"

namespace {

time_t system_now() { return time(nullptr); }

// Tomorrow's local date, recomputed only when the clock shows another second,
// so a listing of thousands of lines converts the time once.
struct CachedTomorrow {
    bool valid;
    time_t at;
    int month;  // 1-12
    int day;
    char year[5];
};
CachedTomorrow tomorrow{};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int month, int year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

void refresh(time_t now) {
    tm local{};
    localtime_r(&now, &local);
    int year = local.tm_year + 1900;
    int month = local.tm_mon + 1;
    int day = local.tm_mday + 1;
    if (day > days_in_month(month, year)) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    int digits = year < 0 ? 0 : year % 10000;
    for (int i = 3; i >= 0; --i) {
        tomorrow.year[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    tomorrow.year[4] = '\0';
    tomorrow.month = month;
    tomorrow.day = day;
    tomorrow.at = now;
    tomorrow.valid = true;
}

}  // namespace

time_t (*listing_clock)() = system_now;

void listing_year(int month, int day, char year[5]) {
    time_t now = listing_clock();
    if (!tomorrow.valid || now != tomorrow.at) refresh(now);
    memcpy(year, tomorrow.year, 5);
    if (month > tomorrow.month || (month == tomorrow.month && day > tomorrow.day)) year_decrement(year);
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
