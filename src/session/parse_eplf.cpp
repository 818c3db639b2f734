// The reader of EPLF lines: "+" facts each ended by ",", a TAB, the name.
// Only the facts an entry needs are read; the format asks readers to pass
// over the others, so a server may add its own.
#include <cstring>

#include "session/listing_entry.h"
#include "session/listing_formats.h"

namespace {

// 9999-12-31 23:59:59 UTC: a later time has no four-digit year to show.
constexpr uint64_t LAST_SHOWN_SECOND = 253402300799ULL;

// Seconds since 1970 in UTC, shown as they are: the local zone would make the
// same server's report differ from place to place.
bool read_mtime(std::string_view text, EntryFields* f) {
    uint64_t seconds = 0;
    if (!read_decimal(text, &seconds) || seconds > LAST_SHOWN_SECOND) return false;
    // Days since 1 March of year 0, counted in 400-year eras of 146097 days,
    // so that a leap day falls at the end of its year.
    uint64_t days = seconds / 86400 + 719468;
    uint64_t era = days / 146097;
    uint64_t day_of_era = days % 146097;
    uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    uint64_t month_from_march = (5 * day_of_year + 2) / 153;
    f->day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    f->month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    uint64_t year = year_of_era + era * 400 + (f->month <= 2 ? 1 : 0);
    put_two_digits(f->year, static_cast<int>(year / 100));
    put_two_digits(f->year + 2, static_cast<int>(year % 100));
    f->year[4] = '\0';
    uint64_t second_of_day = seconds % 86400;
    put_two_digits(f->time, static_cast<int>(second_of_day / 3600));
    f->time[2] = ':';
    put_two_digits(f->time + 3, static_cast<int>(second_of_day / 60 % 60));
    f->time[5] = '\0';
    f->second = static_cast<int>(second_of_day % 60);
    f->zone = NODE_ZONE_UTC;
    return true;
}

struct Facts {
    bool dir;   // "/": the client may enter it
    bool file;  // "r": the client may retrieve it
    // Null until the fact is found.
    std::string_view size;
    std::string_view mtime;
    std::string_view mode;  // "up644": the Unix permissions in octal
};

// A size or time given twice could say two things, so the line is refused.
bool read_facts(std::string_view facts, Facts* out) {
    size_t p = 0;
    while (p < facts.size()) {
        size_t end = facts.find(',', p);
        if (end == std::string_view::npos) end = facts.size();
        std::string_view fact = facts.substr(p, end - p);
        p = end + 1;
        if (fact == "/") {
            out->dir = true;
        } else if (fact == "r") {
            out->file = true;
        } else if (fact.size() > 2 && fact[0] == 'u' && fact[1] == 'p') {
            if (out->mode.data() != nullptr) return false;
            out->mode = fact.substr(2);
        } else if (!fact.empty() && (fact[0] == 's' || fact[0] == 'm')) {
            std::string_view* value = fact[0] == 's' ? &out->size : &out->mtime;
            if (value->data() != nullptr) return false;
            *value = fact.substr(1);
        }
    }
    return true;
}

}  // namespace

// An entry that is neither to be entered nor retrieved is nothing the walk
// can use. A line without m has no date to show and is BAD_DATE, like one
// whose m does not parse.
ParsedLine parse_eplf_line(std::string_view line, DirNode* entry) {
    if (line.empty() || line[0] != '+') return no_entry(LineVerdict::NOT_AN_ENTRY);
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return no_entry(LineVerdict::NOT_AN_ENTRY);
    Facts facts{};
    if (!read_facts(line.substr(1, tab - 1), &facts) || (!facts.dir && !facts.file))
        return no_entry(LineVerdict::NOT_AN_ENTRY);

    EntryFields f{};
    clear_facts(&f);
    f.perm = facts.mode;
    f.name = line.substr(tab + 1);
    if (LineVerdict verdict = name_verdict(f.name); verdict != LineVerdict::ENTRY) return ParsedLine{verdict, f.name};
    f.type = facts.dir ? 'D' : '-';
    if (facts.size.data() != nullptr && !read_decimal(facts.size, &f.size)) return no_entry(LineVerdict::NOT_AN_ENTRY);
    if (facts.mtime.data() == nullptr || !read_mtime(facts.mtime, &f)) return no_entry(LineVerdict::BAD_DATE);
    return store_entry(f, entry);
}
