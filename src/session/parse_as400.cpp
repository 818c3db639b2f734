// The reader of OS/400 (IBM i) listing lines in the server's own format:
// owner, size, date, time, object type and name ("QSYS  77824 02/23/00
// 15:09:55 *DIR  QOpenSys/").
#include <cstring>

#include "session/listing_entry.h"
#include "session/listing_formats.h"

namespace {

// Owner, size, date and time at the most before the object type.
constexpr size_t MOST_BEFORE_TYPE = 4;
// A user profile and an object type are at most ten characters ("*" and
// nine for the type).
constexpr size_t NAME_MOST = 10;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// A user profile: a letter or @ # $ first, then those, digits and '_'.
bool is_profile(std::string_view text) {
    if (text.empty() || text.size() > NAME_MOST || is_digit(text[0])) return false;
    for (char c : text) {
        if (!is_upper(c) && !is_digit(c) && c != '@' && c != '#' && c != '$' && c != '_') return false;
    }
    return true;
}

bool is_object_type(std::string_view text) {
    if (text.size() < 2 || text.size() > NAME_MOST || text[0] != '*') return false;
    for (char c : text.substr(1)) {
        if (!is_upper(c) && !is_digit(c)) return false;
    }
    return true;
}

bool is_directory_type(std::string_view type) {
    return type == "*DIR" || type == "*DDIR" || type == "*LIB" || type == "*FLR";
}

// Two digits at text[at]: -1 when they are not.
int pair_at(std::string_view text, size_t at) {
    if (!is_digit(text[at]) || !is_digit(text[at + 1])) return -1;
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

enum class Shape { NONE, BAD, GOOD };

// Eight characters, three pairs of digits parted by one separator twice.
// With '.' the job's format is day first, as it is where that separator is
// used; with '/' or '-' month first, or day first where the first pair is no
// month but the second is one (a *DMY job: days up to the 12th cannot be
// told from months and are read month first). Two-digit years are read in
// the system's own window, 1940 to 2039, so the epoch the server shows for
// objects without a date ("12/31/69") stays in 1969.
Shape read_date(std::string_view date, EntryFields* f) {
    if (date.size() != 8 || date[5] != date[2] || (date[2] != '/' && date[2] != '-' && date[2] != '.'))
        return Shape::NONE;
    int first = pair_at(date, 0), second = pair_at(date, 3), year = pair_at(date, 6);
    if (first < 0 || second < 0 || year < 0) return Shape::NONE;
    bool day_first = date[2] == '.' || (first > 12 && second >= 1 && second <= 12);
    year += year < 40 ? 2000 : 1900;
    return set_date(f, year, day_first ? second : first, day_first ? first : second) ? Shape::GOOD : Shape::BAD;
}

// HH:MM:SS with ':' or '.' between the pairs; the entry keeps HH:MM.
Shape read_time(std::string_view time, EntryFields* f) {
    if (time.size() != 8 || time[5] != time[2] || (time[2] != ':' && time[2] != '.')) return Shape::NONE;
    int hour = pair_at(time, 0), minute = pair_at(time, 3), second = pair_at(time, 6);
    if (hour < 0 || minute < 0 || second < 0) return Shape::NONE;
    if (hour > 23 || minute > 59 || second > 59) return Shape::BAD;
    set_time(f, hour, minute);
    f->second = second;
    return Shape::GOOD;
}

}  // namespace

// The owner is blank in anonymous sessions and the size for objects that
// have none. Directories are the types that hold other objects by name
// (*DIR, *DDIR, *LIB, *FLR) and whatever the server marks with a trailing
// '/'. A *FILE is a file: its size counts its members, which come as *MEM
// lines without a date, so walking into one would find no entry. Lines
// without a date are no entries (the record needs one) and NOT_AN_ENTRY, so
// they are counted as unread; a line of the right shape with a month 13 or
// an hour 30 is BAD_DATE.
ParsedLine parse_as400_line(std::string_view line, DirNode* entry) {
    std::string_view before[MOST_BEFORE_TYPE];
    size_t count = 0;
    size_t p = 0;
    std::string_view type;
    while (type.empty()) {
        while (p < line.size() && line[p] == ' ') ++p;
        size_t start = p;
        while (p < line.size() && line[p] != ' ') ++p;
        std::string_view field = line.substr(start, p - start);
        if (field.empty()) return no_entry(LineVerdict::NOT_AN_ENTRY);
        if (field[0] == '*') {
            if (!is_object_type(field)) return no_entry(LineVerdict::NOT_AN_ENTRY);
            type = field;
        } else if (count == MOST_BEFORE_TYPE) {
            return no_entry(LineVerdict::NOT_AN_ENTRY);
        } else {
            before[count++] = field;
        }
    }

    // The fields before the type, from the right: time and date, then a
    // size of digits, then the owner. No date, no entry.
    if (count < 2) return no_entry(LineVerdict::NOT_AN_ENTRY);
    EntryFields f{};
    clear_facts(&f);
    Shape time_shape = read_time(before[count - 1], &f);
    Shape date_shape = read_date(before[count - 2], &f);
    if (date_shape == Shape::NONE || time_shape == Shape::NONE) return no_entry(LineVerdict::NOT_AN_ENTRY);
    size_t rest = count - 2;
    if (rest > 0 && read_decimal(before[rest - 1], &f.size)) --rest;
    if (rest > 1 || (rest == 1 && !is_profile(before[0]))) return no_entry(LineVerdict::NOT_AN_ENTRY);

    // The name may hold blanks; a '/' at its end (blanks past it are
    // padding) marks a directory, and a path before its last '/' names the
    // library or directory listed ("AS400/CONFIG" in the listing of AS400),
    // which the entry is in.
    while (p < line.size() && line[p] == ' ') ++p;
    std::string_view name = line.substr(p);
    f.type = is_directory_type(type) ? 'D' : '-';
    const size_t last = name.find_last_not_of(' ');
    if (last != std::string_view::npos && name[last] == '/') {
        f.type = 'D';
        name = name.substr(0, last);
    }
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.find_first_not_of(' ') == std::string_view::npos) return no_entry(LineVerdict::NO_NAME);
    f.name = name;
    if (LineVerdict verdict = name_verdict(f.name); verdict != LineVerdict::ENTRY) return ParsedLine{verdict, f.name};
    if (date_shape == Shape::BAD || time_shape == Shape::BAD) return no_entry(LineVerdict::BAD_DATE);
    return store_entry(f, entry);
}
