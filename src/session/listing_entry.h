// What every listing format's reader shares: the fields a line yields, their
// one way into the entry record, and the verdicts on a name found.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/entry.h"
#include "session/listing_parser.h"

// Everything the entry needs once a line's fields are located.
struct EntryFields {
    char type;  // 'D' directory, 'L' link, anything else a file (upper case)
    uint64_t size;
    int month;     // 1-12
    int day;       // 1-31
    char year[5];  // "2003"
    char time[6];  // "08:15", or "  :  " when the line gives none
    int second;    // 0-60 with the time, -1 when the line gives none
    uint8_t zone;  // NODE_ZONE_LOCAL, NODE_ZONE_UTC or NODE_ZONE_OFFSET
    int16_t zone_minutes;  // east of UTC, with NODE_ZONE_OFFSET
    bool other;    // a device, pipe, socket...: a file to the walk, none to the JSON report
    std::string_view name;
    std::string_view target;  // a link's target, when the line names it
    std::string_view unique;  // a directory's MLSD unique fact, when given
    std::string_view perm;    // the listing's permission text, when it has one
};

// Why a name found in a line is still no entry ("." and "..", too long);
// ENTRY when it is one.
LineVerdict name_verdict(std::string_view name);
void put_two_digits(char* out, int value);
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Digits only, at least one, within 64 bits: a size or time that saturated
// would be a wrong one.
bool read_decimal(std::string_view text, uint64_t* value);
// 28 to 31, leap years counted (month 1-12).
int days_in_month(int year, int month);
// The date into f (the year as four digits); false, and f untouched, when
// no calendar has it.
bool set_date(EntryFields* f, int year, int month, int day);
// "HH:MM" into f, with no seconds; the caller has checked the clock.
void set_time(EntryFields* f, int hour, int minute);
// No time of day (nor seconds, nor a zone); and besides, not of another
// kind and no permission text: what a line says of none of these.
void clear_time(EntryFields* f);
void clear_facts(EntryFields* f);
// Exactly `count` digits at text[at], their value in *value.
bool digits_at(std::string_view text, size_t at, size_t count, int* value);
// The next run of non-blanks from *pos on ("" at the line's end): listings
// separate their fields by blanks only.
std::string_view next_field(std::string_view line, size_t* pos);
// Writes the entry whole (chain links cleared, NODE_LINK for a link) and
// returns ENTRY.
ParsedLine store_entry(const EntryFields& f, DirNode* entry);
ParsedLine no_entry(LineVerdict verdict);
// A link's name without the " -> target" a long listing shows after it, and
// the target ("" when the line shows none).
std::string_view link_name(std::string_view name);
std::string_view link_target(std::string_view name);
